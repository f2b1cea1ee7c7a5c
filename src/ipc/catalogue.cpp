/*
 * Holds the table of commands the interface can call, with the arguments each one takes, and finds
 * a command by name. The table is built on first use, sorted, and then shared read-only by the
 * listing and the search. Decoding walks an entry's arguments in their listed order, so the first
 * bad one decides the error.
 */
#include "src/ipc/catalogue.hpp"

#include <algorithm>

#include "src/app_identity.hpp"
#include "src/startup_storage_bootstrap.hpp"

namespace nolvo::ipc {
namespace {

using K = ArgKind;
constexpr int kShell = 1, kNavigation = 3;

const ArgSpec kApp{kInjectApp, K::Any};
const ArgSpec kWindow{kInjectWindow, K::Any};
const ArgSpec kState{kInjectState, K::Any};

host::IpcReply get_app_dirs_body(Args& args) { return get_app_dirs(args.app()); }
host::IpcReply get_platform_info_body(Args&) { return get_platform_info(); }

std::vector<CommandEntry> make_catalogue() {
  std::vector<CommandEntry> c = {
      {"get_app_dirs", CommandKind::Sync, false, kShell, {kApp}, get_app_dirs_body},
      {"get_platform_info", CommandKind::Sync, false, kShell, {}, get_platform_info_body},
      {"get_startup_storage_bootstrap", CommandKind::Async, false, kShell, {kApp, kState}},
      {"path_exists", CommandKind::Sync, false, kNavigation, {{"path", K::Text}}},
      {"read_dir", CommandKind::Async, true, kNavigation, {{"path", K::Text}, {"options", K::OptAny}}},
  };
  // The binary search in find_command relies on this order, so rows may be written above in any
  // order.
  std::sort(c.begin(), c.end(), [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return c;
}

const std::vector<CommandEntry>& table() {
  static const std::vector<CommandEntry> entries = make_catalogue();
  return entries;
}

}  // namespace

std::span<const CommandEntry> catalogue() { return table(); }

const CommandEntry* find_command(std::string_view name) {
  const auto& entries = table();
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  // The search stops at the first name not less than the one asked for, so equality must still be
  // checked. "path" lands on "path_exists" and gives null.
  return it != entries.end() && it->name == name ? &*it : nullptr;
}

std::string not_available(std::string_view command) {
  return std::string(command) + " is not available in this build";
}

// Decodes only for the errors: values are dropped, and a bad or missing argument leaves by the
// exception that Args throws.
void decode_all(const CommandEntry& entry, Args& args) {
  for (const ArgSpec& spec : entry.args) {
    if (spec.key == kInjectApp) continue;
    if (spec.key == kInjectWindow) {
      args.window();
    } else if (spec.key == kInjectState) {
      args.state<startup_storage_bootstrap::StartupStorageBootstrapState>("state");
    } else {
      args.value(spec);
    }
  }
}

}  // namespace nolvo::ipc
