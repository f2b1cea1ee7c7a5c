/*
 * Starts and cancels copy/move and delete jobs on behalf of IPC callers. A start body reads its
 * arguments, gives the job a sink that emits events through the app handle, and answers null once
 * the job is accepted; progress and outcome come later as events. A refused start is answered with
 * its error, and a cancel with a boolean.
 */
#include "src/ipc/internal/job_commands.hpp"

#include "src/file_operations/copy_move_job.hpp"
#include "src/file_operations/delete_job.hpp"
#include "src/ipc/internal/records.hpp"

namespace nolvo::ipc {
namespace {

// Job events go to every window. The sink holds the program open until the job's last copy of
// it goes, after its finished event.
file_operations::JobEventSink emit_to_all(host::AppHandle app) {
  // Captures are initialised in the order written, so the hold must come first: it is taken from
  // app before app is moved into the sink.
  return [hold = app.hold_open_work(), app = std::move(app)](std::string_view event, const OrderedJson& payload) {
    app.emit(event, payload);
  };
}

}  // namespace

runtime::Task<host::IpcReply> start_copy_move_job_command(Args args) {
  records::CopyMoveJobRequest request = read_record(args, "request", ArgKind::kRecord, records::copy_move_job_request());
  host::AppHandle app = args.app();
  // The release comes after the last read from args, with the app handle already taken out.
  args.release();
  std::string job_id = std::move(request.job_id);
  file_operations::CopyMoveJobInputs inputs = std::move(request);
  auto started = file_operations::start_copy_move_job(std::move(inputs), std::move(job_id), emit_to_all(std::move(app)));
  if (!started) co_return host::IpcReply(forward_error(std::move(started)));
  co_return OrderedJson(nullptr);
}

runtime::Task<host::IpcReply> start_delete_job_command(Args args) {
  std::vector<std::string> paths = args.texts("paths");
  bool use_trash = args.boolean("useTrash");
  std::string job_id = args.text("jobId");
  host::AppHandle app = args.app();
  args.release();
  auto started = file_operations::start_delete_job(paths, use_trash, std::move(job_id), emit_to_all(std::move(app)));
  if (!started) co_return host::IpcReply(forward_error(std::move(started)));
  co_return OrderedJson(nullptr);
}

host::IpcReply cancel_delete_job_command(Args& args) {
  return OrderedJson(file_operations::cancel_delete_job(args.text("jobId")));
}

host::IpcReply cancel_copy_move_job_command(Args& args) {
  return OrderedJson(file_operations::cancel_copy_move_job(args.text("jobId")));
}

}  // namespace nolvo::ipc
