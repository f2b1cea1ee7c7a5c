/*
 * Runs archive jobs in the background and reports them as JSON events. start_archive_job()
 * registers a cancel flag under the job's id and spawns run_job(), which hands the work to
 * run_blocking() and sends progress events, then one finished event. run_archive_job() is the
 * blocking part, compressing or extracting according to the kind of the request. The registry
 * links a running job to cancel_archive_job(), which knows only the id.
 */
#include "src/archive/jobs.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/no_destructor.hpp"
#include "platform/fs.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/runtime.hpp"
#include "src/archive/internal/compress.hpp"
#include "src/archive/extract.hpp"
#include "src/file_operations/free_name.hpp"
#include "src/file_operations/job_registry.hpp"
#include "src/file_operations/paths.hpp"
#include "src/file_operations/resolution.hpp"

namespace nolvo::archive {
namespace {

// Never destroyed: detached runners outlive main.
file_operations::JobRegistry& registry() {
  static NoDestructor<file_operations::JobRegistry> instance;
  return instance.get();
}

// The blocking body with everything it needs; owns its request.
struct BlockingJob {
  ArchiveJobRequest request;
  ArchiveJobContext context;
  Result<std::optional<std::string>> operator()() const { return run_archive_job(request, context); }
};

// The parameters are taken by value because the coroutine outlives the call that spawned it;
// references could dangle after the first suspension.
runtime::Task<void> run_job(std::string job_id, ArchiveJobRequest request, CancelFlag flag, JobEventSink sink) {
  // The callback captures copies of the sink and the id, since it moves into the job with the
  // context while this coroutine still needs both for the finished event.
  ArchiveJobContext context{flag, [sink, job_id](uint32_t percent, std::string_view detail) {
                              OrderedJson payload;
                              payload["jobId"] = job_id;
                              payload["percent"] = percent;
                              payload["detail"] = std::string(detail);
                              sink(kProgressEvent, payload);
                            }};
  BlockingJob job{std::move(request), std::move(context)};
  auto outcome = co_await runtime::run_blocking(std::move(job));
  // There are two layers of failure. The outer result tells whether the blocking task ran at all,
  // the inner one is the job's own outcome; only the outer one is passed on as a task failure.
  OrderedJson record = outcome ? finished_record(job_id, *outcome, std::nullopt)
                               : finished_record(job_id, {}, outcome.error().message);
  sink(kFinishedEvent, record);
  // Comes after the finished event, so the job still counts as registered while the sink handles
  // it.
  registry().remove(job_id, flag);
}

Result<std::optional<std::string>> run_extract_job(const ArchiveJobRequest& request, const ArchiveJobContext& context) {
  ExtractOptions options;
  options.password = request.password;
  options.encoding = request.encoding;
  if (request.per_path_resolutions) {
    options.resolutions = file_operations::build_path_resolution_map(*request.per_path_resolutions);
  }
  // Only borrowed: the context belongs to the caller and outlives the extraction call below.
  options.context = &context;
  std::string archive = request.archive_path;
  std::string destination;
  if (request.kind == ArchiveJobKind::ExtractHere) {
    destination = native_separators(request.destination_dir);
  } else {
    archive = native_separators(std::move(archive));
    auto folder = validate_archive_path(archive);
    if (!folder) return fail(std::move(folder.error().message));
    auto meta = platform::fs().metadata(*folder, platform::Follow::kYes);
    // An existing folder is accepted, and so is a path whose metadata cannot be read, such as one
    // that does not exist yet. Only something that exists and is not a folder stops the job here.
    if (meta && !meta->is_dir()) return fail(fmt::format("Cannot create folder: {} already exists as a file", *folder));
    destination = std::move(*folder);
    options.strip_single_root = true;
  }
  auto done = extract_zip_archive(archive, destination, options);
  if (!done) return forward_error(std::move(done));
  // Extraction reports success without a path, so its finished record has no resultPath.
  return std::optional<std::string>();
}

}  // namespace

std::string native_separators(std::string path) {
  return file_operations::relative_path_text(path);
}

// Derives the folder an archive is extracted into: the archive's parent joined with its stem.
// "photos.zip" gives "photos", "a.tar.gz" gives "a.tar" and ".zip" stays ".zip".
Result<std::string> validate_archive_path(std::string_view archive_path) {
  auto parent = file_operations::parent_path(archive_path);
  if (!parent) return fail("Invalid archive path");
  auto name = file_operations::file_name(archive_path);
  if (!name) return fail("Invalid archive name");
  // The stem drops the last extension; a name whose only dot leads is kept whole.
  size_t dot = name->rfind('.');
  std::string_view stem = dot == std::string_view::npos || dot == 0 ? *name : name->substr(0, dot);
  // "..zip" and "...zip" would name the archive's own folder or the one above it.
  if (stem == "." || stem == "..") return fail("Invalid archive name");
  return file_operations::join_name(*parent, stem);
}

// The counter keeps ids apart when jobs start in the same millisecond, and a clock set before 1970
// is clamped to 0. A first job could be "archive-1700000000000-0".
std::string make_job_id() {
  static std::atomic<uint64_t> counter{0};
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return fmt::format("archive-{}-{}", std::max<int64_t>(ms, 0), counter.fetch_add(1));
}

Result<std::string> start_archive_job(ArchiveJobRequest request, std::string job_id, JobEventSink sink) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Registered before the task is spawned, so the id can be cancelled from the start and a fast
  // job cannot try to remove itself before it was added.
  registry().insert(job_id, flag);
  runtime::spawn_detached(run_job(job_id, std::move(request), flag, std::move(sink)));
  // Returns without waiting for the job. What goes wrong inside it is reported through the
  // finished event, not through this result.
  return job_id;
}

bool cancel_archive_job(std::string_view job_id) { return registry().cancel(job_id); }

bool archive_job_registered(std::string_view job_id) { return registry().contains(job_id); }

Result<std::optional<std::string>> run_archive_job(const ArchiveJobRequest& request, const ArchiveJobContext& context) {
  if (request.kind != ArchiveJobKind::Compress) return run_extract_job(request, context);
  std::string destination =
      file_operations::next_available_path(request.destination_zip_path, 1, "archive", "zip", false, 0);
  CompressRequest compress{request.source_paths, destination};
  auto done = compress_to_zip(compress, context.progress, context.cancel.get());
  if (!done) return fail(std::move(done.error().message));
  // Reports the path that was actually chosen, which can differ from the requested one.
  return std::optional<std::string>(file_operations::relative_path_text(destination));
}

// A task failure outranks the outcome, which is then ignored. A cancelled job has success false
// and a null error, so a receiver must look at the cancelled field to tell it from a failure.
OrderedJson finished_record(std::string_view job_id, const Result<std::optional<std::string>>& outcome,
                            const std::optional<std::string>& task_failure) {
  OrderedJson record;
  record["jobId"] = std::string(job_id);
  bool success = !task_failure && outcome.has_value();
  bool cancelled = !task_failure && !outcome && outcome.error().is(ErrorKind::kCancelled);
  record["success"] = success;
  record["cancelled"] = cancelled;
  if (task_failure) {
    record["error"] = fmt::format("Archive task failed: {}", *task_failure);
  } else if (!outcome && !cancelled) {
    record["error"] = outcome.error().message;
  } else {
    record["error"] = nullptr;
  }
  if (success && *outcome) record["resultPath"] = **outcome;
  return record;
}

}  // namespace nolvo::archive
