#pragma once
// Copy/move jobs: copy_items or move_items run in the background with the job's cancel flag and
// a progress callback that feeds the job's progress events.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "src/file_operations/internal/job_channel.hpp"
#include "src/file_operations/internal/job_runner.hpp"
#include "src/file_operations/resolution.hpp"
#include "src/file_operations/result.hpp"

namespace nolvo::file_operations {

inline constexpr std::string_view kCopyMoveJobProgressEvent = "copy-move-job-progress";
inline constexpr std::string_view kCopyMoveJobFinishedEvent = "copy-move-job-finished";

// The job inputs, passed on to the transfer unchanged.
struct CopyMoveJobInputs {
  std::string kind;  // "copy" or "move", compared exactly when the job runs
  std::vector<std::string> source_paths;
  std::string destination_path;
  std::optional<std::string> conflict_resolution;
  std::optional<std::vector<PathResolution>> per_path_resolutions;  // empty differs from none
};

// The payload of "copy-move-job-finished".
struct CopyMoveJobResult {
  std::string job_id;
  bool cancelled = false;
  FileOperationResult outcome;
};

// jobId, cancelled, success, error, copiedCount, failedCount, skippedCount, movedPaths; every
// key present, absent counts null.
void to_json(OrderedJson& j, const CopyMoveJobResult& r);

// The blocking body: the transfer's result with its cancelled mark. Any kind other than "copy"
// and "move" gives "Invalid operation kind" without touching a file or sending progress.
FileOperationResult run_copy_move_job(const CopyMoveJobInputs& inputs, const CancelFlag& cancel,
                                      ProgressSender progress);

// The finished record of a body that did not complete: "Copy/move task failed: {failure}".
CopyMoveJobResult copy_move_job_failed(std::string job_id, std::string_view failure);

// Registers the job under `job_id` and starts it. Fails with "No source paths" (nothing
// registered) when there is no source; nothing else is checked here.
Result<void> start_copy_move_job(CopyMoveJobInputs inputs, std::string job_id, JobEventSink sink);

// Sets the cancel flag of the copy/move job `job_id`; false when no such job is registered.
bool cancel_copy_move_job(std::string_view job_id);

}  // namespace nolvo::file_operations
