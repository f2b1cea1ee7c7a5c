#include "src/terminals/mod.hpp"

#include "runtime/run_blocking.hpp"
#include "src/terminals/icons.hpp"
#include "src/terminals/windows.hpp"

namespace nolvo::terminals {
namespace {

struct DetectJob {
  const TerminalSystem* system;
  std::vector<TerminalInfo> operator()() const { return detect_terminals(*system); }
};

struct IconsJob {
  const TerminalSystem* system;
  TerminalIconMap operator()() const { return collect_terminal_icons(*system); }
};

}  // namespace

runtime::Task<TerminalListResult> get_available_terminals(const TerminalSystem& system) {
  DetectJob job{&system};
  auto outcome = co_await runtime::run_blocking(job);
  if (!outcome) co_return TerminalListResult{false, {}, "Failed to detect terminals: " + outcome.error().message};
  co_return TerminalListResult{true, std::move(*outcome), std::nullopt};
}

runtime::Task<TerminalIconMap> get_terminal_icons(const TerminalSystem& system) {
  IconsJob job{&system};
  auto outcome = co_await runtime::run_blocking(job);
  if (!outcome) co_return TerminalIconMap();
  co_return std::move(*outcome);
}

}  // namespace nolvo::terminals
