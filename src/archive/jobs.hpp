#pragma once
// Archive jobs: a process-wide registry of cancel flags, a runner on the blocking pool, progress
// and finished events. A job emits its progress events while its work runs and then exactly one
// "archive-job-finished".

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "src/file_operations/resolution.hpp"

namespace nolvo::archive {

inline constexpr std::string_view kProgressEvent = "archive-job-progress";
inline constexpr std::string_view kFinishedEvent = "archive-job-finished";
inline constexpr std::string_view kWrongPassword = "__ARCHIVE_WRONG_PASSWORD__";
inline constexpr std::string_view kOutputAlreadyExists = "__ARCHIVE_OUTPUT_ALREADY_EXISTS__";

enum class ArchiveJobKind { Compress, ExtractHere, ExtractToNamedFolder };

struct ArchiveJobRequest {
  ArchiveJobKind kind = ArchiveJobKind::Compress;
  // Compress.
  std::vector<std::string> source_paths;
  std::string destination_zip_path;
  // ExtractHere and ExtractToNamedFolder.
  std::string archive_path;
  std::string destination_dir;  // ExtractHere only
  std::optional<std::string> password;
  std::optional<std::string> encoding;
  std::optional<std::vector<file_operations::PathResolution>> per_path_resolutions;  // absent differs from empty
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What the work receives: its cancel flag and where to report progress.
struct ArchiveJobContext {
  CancelFlag cancel;
  std::function<void(uint32_t percent, std::string_view detail)> progress;
};

// Emits one event to the interface; failures are the sink's own business.
using JobEventSink = std::function<void(std::string_view event, const OrderedJson& payload)>;

// A fresh id "archive-{ms since 1970}-{process-wide counter from 0}".
std::string make_job_id();

// Registers `job_id` (replacing an entry under the same id), starts the runner on the runtime
// and returns the id; fails only with "Archive job registry lock failed".
Result<std::string> start_archive_job(ArchiveJobRequest request, std::string job_id, JobEventSink sink);

// Sets the flag of the registered job `job_id`; false when no such job is registered.
bool cancel_archive_job(std::string_view job_id);

// Whether a job is registered under `job_id`.
bool archive_job_registered(std::string_view job_id);

// The blocking body of a job: the result path (compression) or none, or the failure text.
Result<std::optional<std::string>> run_archive_job(const ArchiveJobRequest& request, const ArchiveJobContext& context);

// `path` with '\' turned into '/' under the Windows policy; on Posix '\' belongs to a name.
std::string native_separators(std::string path);

// The folder an "extractToNamedFolder" job extracts into: the archive's parent joined with its
// file stem (".zip" keeps its leading dot). Fails with "Invalid archive path" (no parent) or
// "Invalid archive name" (no stem).
Result<std::string> validate_archive_path(std::string_view archive_path);

// The finished record of a job whose blocking body gave `outcome`; `task_failure` is set when the
// body itself ended abnormally.
OrderedJson finished_record(std::string_view job_id, const Result<std::optional<std::string>>& outcome,
                            const std::optional<std::string>& task_failure);

}  // namespace nolvo::archive
