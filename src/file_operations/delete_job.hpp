#pragma once
// Delete jobs: a list of items removed in the background, to the Recycle Bin or for good, with a
// progress report before and after each item and cancellation between items.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "src/file_operations/internal/job_channel.hpp"
#include "src/file_operations/internal/job_runner.hpp"

namespace nolvo::file_operations {

inline constexpr std::string_view kDeleteJobProgressEvent = "delete-job-progress";
inline constexpr std::string_view kDeleteJobFinishedEvent = "delete-job-finished";

// What the blocking body answers.
struct DeleteJobOutcome {
  std::vector<std::string> deleted_paths;  // in processing order
  std::optional<std::string> last_error;
  uint32_t failure_count = 0;
  bool cancelled = false;
};

// The payload of "delete-job-finished".
struct DeleteJobResult {
  std::string job_id;
  bool success = false;
  bool cancelled = false;
  bool use_trash = false;
  std::optional<std::string> error;
  std::vector<std::string> deleted_paths;
};

// jobId, success, cancelled, useTrash, error, deletedPaths; texts made valid UTF-8.
void to_json(OrderedJson& j, const DeleteJobResult& r);

// The blocking body: handles `paths` one by one, reading `cancel` before each, and sends two
// progress messages per path (one before, one after). A failing path never stops the job.
DeleteJobOutcome run_delete_job(const std::vector<std::string>& paths, bool use_trash, const CancelFlag& cancel,
                                const ProgressSender& progress);

// The finished record of a body that gave `outcome`.
DeleteJobResult delete_job_result(std::string job_id, bool use_trash, DeleteJobOutcome outcome);
// The finished record of a body that did not complete: "Delete task failed: {failure}".
DeleteJobResult delete_job_failed(std::string job_id, bool use_trash, std::string_view failure);

// Reduces `paths` to the top-most items, longest first, then registers the job under `job_id`
// and starts it. Fails with "No paths to delete" (nothing registered) when none remains.
Result<void> start_delete_job(const std::vector<std::string>& paths, bool use_trash, std::string job_id,
                              JobEventSink sink);

// Sets the cancel flag of the delete job `job_id`; false when no such job is registered.
bool cancel_delete_job(std::string_view job_id);

}  // namespace nolvo::file_operations
