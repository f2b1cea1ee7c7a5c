/*
 * Starts delete jobs and cancels delete jobs and copy or move jobs, each named by the caller's
 * jobId. A start answers null on success, and the job's events travel separately through a sink
 * that emits them on the app. Both cancel commands answer with the result of the cancel call.
 */
#include "src/ipc/job_commands.hpp"

#include "src/file_operations/delete_job.hpp"
#include "src/file_operations/job_registry.hpp"

namespace nolvo::ipc {
namespace {

// Job events go to every window.
file_operations::JobEventSink emit_to_all(host::AppHandle app) {
  // The sink owns its app handle, so it does not depend on the command's frame, which ends once
  // the job is started.
  return [app = std::move(app)](std::string_view event, const OrderedJson& payload) { app.emit(event, payload); };
}

}  // namespace

runtime::Task<host::IpcReply> start_delete_job_command(Args args) {
  std::vector<std::string> paths = args.texts("paths");
  bool use_trash = args.boolean("useTrash");
  std::string job_id = args.text("jobId");
  host::AppHandle app = args.app();
  args.release();
  auto started = file_operations::start_delete_job(paths, use_trash, std::move(job_id), emit_to_all(std::move(app)));
  if (!started) co_return host::IpcReply(fail(std::move(started.error().message)));
  co_return OrderedJson(nullptr);
}

host::IpcReply cancel_delete_job_command(Args& args) {
  return OrderedJson(file_operations::cancel_delete_job(args.text("jobId")));
}

host::IpcReply cancel_copy_move_job_command(Args& args) {
  return OrderedJson(file_operations::copy_move_job_registry().cancel(args.text("jobId")));
}

}  // namespace nolvo::ipc
