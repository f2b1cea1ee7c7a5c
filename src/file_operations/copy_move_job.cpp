/*
 * Carries a copy or a move as a background job and turns its outcome into the JSON of the finished
 * event. The start function packs the inputs into a work body and a failure handler and hands both
 * to the job runner; the body picks the copy or the move by the kind text and forwards each
 * progress report to the channel. Starting and cancelling go through one registry, so a job is
 * cancelled by the id it was started with.
 */
#include "src/file_operations/copy_move_job.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "src/file_operations/copy_move.hpp"

namespace nolvo::file_operations {
namespace {

// Built once, on the first call, even when several threads start jobs at the same moment; later
// jobs share it.
const JobKind& copy_move_job_kind() {
  static const JobKind kind{kCopyMoveJobProgressEvent, kCopyMoveJobFinishedEvent, &copy_move_job_registry()};
  return kind;
}

OrderedJson count_or_null(const std::optional<uint32_t>& count) {
  return count ? OrderedJson(*count) : OrderedJson(nullptr);
}

}  // namespace

void to_json(OrderedJson& j, const CopyMoveJobResult& r) {
  const FileOperationResult& o = r.outcome;
  j = OrderedJson::object();
  j["jobId"] = unicode::lossy_utf8(r.job_id);
  j["cancelled"] = r.cancelled;
  j["success"] = o.success;
  j["error"] = o.error ? OrderedJson(unicode::lossy_utf8(*o.error)) : OrderedJson(nullptr);
  j["copiedCount"] = count_or_null(o.copied_count);
  j["failedCount"] = count_or_null(o.failed_count);
  j["skippedCount"] = count_or_null(o.skipped_count);
  OrderedJson moved = OrderedJson::array();
  for (const MovedPath& p : o.moved_paths) moved.push_back(p);
  j["movedPaths"] = std::move(moved);
}

FileOperationResult run_copy_move_job(const CopyMoveJobInputs& inputs, const CancelFlag& cancel,
                                      ProgressSender progress) {
  // The callback lives no longer than this call; the channel closes when `progress` goes.
  TransferProgress report = [&progress](uint32_t percent, std::string_view detail, std::optional<uint64_t> processed,
                                        std::optional<uint64_t> total) {
    progress.send({percent, std::string(detail), processed, total});
  };
  std::optional<ConflictChoice> choice = general_conflict_choice(inputs.conflict_resolution);
  if (inputs.kind == "copy")
    return copy_items(inputs.source_paths, inputs.destination_path, choice, inputs.per_path_resolutions, cancel, report);
  if (inputs.kind == "move")
    return move_items(inputs.source_paths, inputs.destination_path, choice, inputs.per_path_resolutions, cancel, report);
  return FileOperationResult::refused("Invalid operation kind");
}

CopyMoveJobResult copy_move_job_failed(std::string job_id, std::string_view failure) {
  CopyMoveJobResult r;
  r.job_id = std::move(job_id);
  r.outcome = FileOperationResult::refused(fmt::format("Copy/move task failed: {}", failure));
  return r;
}

Result<void> start_copy_move_job(CopyMoveJobInputs inputs, std::string job_id, JobEventSink sink) {
  if (inputs.source_paths.empty()) return fail("No source paths");
  JobWork work;
  // The body and the failure handler keep their own copies of the id, since the original is moved
  // into start_job below.
  work.body = [inputs = std::move(inputs), job_id](const CancelFlag& cancel, ProgressSender progress) {
    CopyMoveJobResult r{job_id, false, run_copy_move_job(inputs, cancel, std::move(progress))};
    // Taken from the outcome and not from the flag: a destination refused while the flag is set
    // stays a refusal.
    r.cancelled = r.outcome.cancelled;
    return OrderedJson(r);
  };
  work.failed = [job_id](std::string_view failure) { return OrderedJson(copy_move_job_failed(job_id, failure)); };
  start_job(copy_move_job_kind(), std::move(job_id), std::move(work), std::move(sink));
  return {};
}

bool cancel_copy_move_job(std::string_view job_id) { return copy_move_job_registry().cancel(job_id); }

}  // namespace nolvo::file_operations
