/*
 * Runs directory listings as blocking jobs and turns the ways they can end into one result. Two
 * job types carry the arguments and differ in the listing they produce. Two coroutine templates
 * run either type, one waiting for the end and one racing it against a time-out. The public
 * functions only pair a job with a template.
 */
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

// The listing job that leaves its records in enumeration order, for writing their text.
struct SortedListingJob {
  std::string path;
  ReadDirOptions options;
  Result<SortedListing> operator()() const { return read_dir_sorted_job(path, options); }
};

std::string failed_text(const std::string& runtime_text) {
  return fmt::format("Failed to read directory: {}", runtime_text);
}

// The value type is taken from the job's own return type: a job returning Result<ReadDirResult>
// makes a task of Result<ReadDirResult>.
template <class Job>
runtime::Task<Result<typename std::invoke_result_t<Job&>::value_type>> run_listing(Job job) {
  auto outcome = co_await runtime::run_blocking(std::move(job));
  // There are two layers of failure. An outer error means the job did not end normally and gets
  // the prefix; the job's own error is inside the outcome and passes on unchanged below.
  if (!outcome) co_return fail(failed_text(outcome.error().message));
  co_return std::move(*outcome);
}

template <class Job>
runtime::Task<Result<typename std::invoke_result_t<Job&>::value_type>> run_listing_with_timeout(
    Job job, std::optional<uint64_t> timeout_ms) {
  // Only an absent time-out takes the default; an explicit 0 stays 0.
  const uint64_t timeout = timeout_ms.value_or(kDefaultReadDirTimeoutMs);
  auto outcome = co_await runtime::run_blocking_with_timeout(std::move(job), timeout);
  switch (outcome.status) {
    case runtime::RaceStatus::kFinished: co_return std::move(*outcome.value);
    case runtime::RaceStatus::kFailed: co_return fail(failed_text(outcome.error));
    // Leaves the switch for the time-out message, which names the limit in force, the default
    // included.
    case runtime::RaceStatus::kTimedOut: break;
  }
  co_return fail(fmt::format("Reading directory timed out after {} ms", timeout));
}

}  // namespace

runtime::Task<Result<ReadDirResult>> read_dir(std::string path, ReadDirOptions options) {
  // The job is passed by value into the coroutine, so the path lives in its frame and not in this
  // function, which returns at once.
  return run_listing(ListingJob{std::move(path), options});
}

runtime::Task<Result<ReadDirResult>> read_dir_with_timeout(std::string path, std::optional<uint64_t> timeout_ms,
                                                           ReadDirOptions options) {
  return run_listing_with_timeout(ListingJob{std::move(path), options}, timeout_ms);
}

runtime::Task<Result<SortedListing>> read_dir_sorted(std::string path, ReadDirOptions options) {
  return run_listing(SortedListingJob{std::move(path), options});
}

runtime::Task<Result<SortedListing>> read_dir_sorted_with_timeout(std::string path, std::optional<uint64_t> timeout_ms,
                                                                  ReadDirOptions options) {
  return run_listing_with_timeout(SortedListingJob{std::move(path), options}, timeout_ms);
}

}  // namespace nolvo::dir_reader
