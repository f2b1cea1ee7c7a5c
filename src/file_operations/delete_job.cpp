/*
 * Runs a delete list as a cancellable job and shapes its finished payload. start_delete_job
 * collapses the paths and hands start_job two closures: one runs run_delete_job and turns its
 * outcome into a record, the other builds the record for a body that did not complete. The
 * registry named in delete_job_kind is the one cancel_delete_job looks in, and the body reads the
 * resulting flag between items.
 */
#include "src/file_operations/delete_job.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "src/file_operations/delete.hpp"

namespace nolvo::file_operations {
namespace {

const JobKind& delete_job_kind() {
  static const JobKind kind{kDeleteJobProgressEvent, kDeleteJobFinishedEvent, &delete_job_registry()};
  return kind;
}

// total must not be zero; the calls sit inside the loop over the paths, where it is at least 1.
// Multiplying first keeps the fraction: 1 of 3 gives 100 / 3 = 33.
uint32_t percent_of(uint64_t processed, uint64_t total, uint32_t cap) {
  return static_cast<uint32_t>(std::min<uint64_t>(processed * 100 / total, cap));
}

}  // namespace

void to_json(OrderedJson& j, const DeleteJobResult& r) {
  j = OrderedJson::object();
  j["jobId"] = unicode::lossy_utf8(r.job_id);
  j["success"] = r.success;
  j["cancelled"] = r.cancelled;
  j["useTrash"] = r.use_trash;
  // Without an error the key is still written, as null, so the payload keeps the same keys.
  j["error"] = r.error ? OrderedJson(unicode::lossy_utf8(*r.error)) : OrderedJson(nullptr);
  OrderedJson deleted = OrderedJson::array();
  for (const std::string& p : r.deleted_paths) deleted.push_back(unicode::lossy_utf8(p));
  j["deletedPaths"] = std::move(deleted);
}

DeleteJobOutcome run_delete_job(const std::vector<std::string>& paths, bool use_trash, const CancelFlag& cancel,
                                const ProgressSender& progress) {
  // Paths are used as given: on this system '\' is an ordinary character of a name.
  DeleteJobOutcome outcome;
  const uint64_t total = paths.size();
  uint64_t processed = 0;
  for (const std::string& path : paths) {
    // An item under way is finished before the flag is read again. A flag set during the last item
    // is not seen, and the outcome is then not marked cancelled.
    if (is_cancelled(cancel)) {
      progress.send({100, "", std::nullopt, std::nullopt});
      // Only the error text is dropped; the paths deleted so far stay in the outcome and reach the
      // finished record.
      outcome.last_error.reset();
      outcome.cancelled = true;
      return outcome;
    }
    std::optional<std::string_view> name = file_name(path);
    std::string detail = unicode::lossy_utf8(name ? *name : std::string_view(path));
    progress.send({percent_of(processed, total, 99), detail, processed, total});
    // Counted before the result is known, so failed items advance the progress too and the last
    // message reaches 100.
    ++processed;
    Result<void> done = delete_item(path, use_trash);
    if (done) {
      outcome.deleted_paths.push_back(path);
    } else {
      ++outcome.failure_count;
      outcome.last_error = std::move(done.error().message);
    }
    progress.send({percent_of(processed, total, 100), std::move(detail), processed, total});
  }
  return outcome;
}

DeleteJobResult delete_job_result(std::string job_id, bool use_trash, DeleteJobOutcome outcome) {
  DeleteJobResult r;
  r.job_id = std::move(job_id);
  r.use_trash = use_trash;
  r.cancelled = outcome.cancelled;
  // Cancellation outranks failures: a cancelled job is no success but carries no error text
  // either.
  r.success = !outcome.cancelled && outcome.failure_count == 0;
  if (!outcome.cancelled && outcome.failure_count == 1) r.error = std::move(outcome.last_error);
  if (!outcome.cancelled && outcome.failure_count > 1)
    r.error = fmt::format("{} paths failed. Last error: {}", outcome.failure_count, outcome.last_error.value_or(""));
  r.deleted_paths = std::move(outcome.deleted_paths);
  return r;
}

DeleteJobResult delete_job_failed(std::string job_id, bool use_trash, std::string_view failure) {
  DeleteJobResult r;
  r.job_id = std::move(job_id);
  r.use_trash = use_trash;
  r.error = fmt::format("Delete task failed: {}", failure);
  return r;
}

Result<void> start_delete_job(const std::vector<std::string>& paths, bool use_trash, std::string job_id,
                              JobEventSink sink) {
  std::vector<std::string> items = collapse_nested_paths(paths);
  if (items.empty()) return fail("No paths to delete");
  JobWork work;
  // The closures own copies of what they need, since the job outlives this call. They must copy
  // job_id before it is moved into start_job below.
  work.body = [items = std::move(items), use_trash, job_id](const CancelFlag& cancel, ProgressSender progress) {
    DeleteJobOutcome outcome = run_delete_job(items, use_trash, cancel, progress);
    return OrderedJson(delete_job_result(job_id, use_trash, std::move(outcome)));
  };
  work.failed = [use_trash, job_id](std::string_view failure) {
    return OrderedJson(delete_job_failed(job_id, use_trash, failure));
  };
  start_job(delete_job_kind(), std::move(job_id), std::move(work), std::move(sink));
  return {};
}

bool cancel_delete_job(std::string_view job_id) { return delete_job_registry().cancel(job_id); }

}  // namespace nolvo::file_operations
