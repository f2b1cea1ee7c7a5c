#include "src/dir_reader/commands.hpp"

#include <fmt/format.h>

#include "runtime/blocking_timeout.hpp"
#include "runtime/run_blocking.hpp"
#include "src/dir_reader/read.hpp"

namespace nolvo::dir_reader {
namespace {

// The job owns its arguments: after a time-out it outlives the command.
struct ListingJob {
  std::string path;
  ReadDirOptions options;
  Result<ReadDirResult> operator()() const { return read_dir_entries_job(path, options); }
};

std::string failed_text(const std::string& runtime_text) {
  return fmt::format("Failed to read directory: {}", runtime_text);
}

}  // namespace

runtime::Task<Result<ReadDirResult>> read_dir(std::string path, ReadDirOptions options) {
  ListingJob job{std::move(path), options};
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return fail(failed_text(outcome.error().message));
  co_return std::move(*outcome);
}

runtime::Task<Result<ReadDirResult>> read_dir_with_timeout(std::string path, std::optional<uint64_t> timeout_ms,
                                                           ReadDirOptions options) {
  const uint64_t timeout = timeout_ms.value_or(kDefaultReadDirTimeoutMs);
  ListingJob job{std::move(path), options};
  auto outcome = co_await runtime::run_blocking_with_timeout(std::move(job), timeout);
  switch (outcome.status) {
    case runtime::RaceStatus::finished: co_return std::move(*outcome.value);
    case runtime::RaceStatus::failed: co_return fail(failed_text(outcome.error));
    case runtime::RaceStatus::timed_out: break;
  }
  co_return fail(fmt::format("Reading directory timed out after {} ms", timeout));
}

}  // namespace nolvo::dir_reader
