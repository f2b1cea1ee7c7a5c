/*
 * Awaits the blocking drive listing as a separate job and answers its list, or turns a failed run
 * into one error text that ends with the failure's message.
 */
#include "src/drives/commands.hpp"

#include <fmt/core.h>

#include "runtime/run_blocking.hpp"

namespace nolvo::drives {
namespace {

struct ListDrivesJob {
  std::vector<DriveInfo> operator()() const { return list_system_drives(); }
};

}  // namespace

runtime::Task<Result<std::vector<DriveInfo>>> get_system_drives() {
  ListDrivesJob job;
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return fail(fmt::format("Failed to enumerate system drives: {}", outcome.error().message));
  co_return std::move(*outcome);
}

}  // namespace nolvo::drives
