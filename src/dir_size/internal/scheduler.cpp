/*
 * Answers size requests in two steps: preparing looks in the cache and then registers the folder,
 * and awaiting blocks on the result slot that registration handed out. A started calculation
 * becomes a job on a pool, which ends by passing its result and slot to remove_active_calculation;
 * a joined request waits on the same slot. A request that may not join observes the running
 * calculation and, once it ends or the wait runs out, starts over or answers with what is known so
 * far.
 */
#include "src/dir_size/internal/scheduler.hpp"

#include <chrono>

#include "src/dir_size/cache.hpp"
#include "src/dir_size/internal/network_path.hpp"
#include "src/dir_size/internal/path_key.hpp"
#include "src/dir_size/internal/pool.hpp"
#include "src/dir_size/walk.hpp"

namespace nolvo::dir_size {
namespace {

constexpr std::string_view kTaskFailed = "Task failed";

// Owns copies of what the walk needs, since the request may be gone before the pool gets to it.
struct DirSizeJob {
  std::string path;  // the caller's path
  std::string key;
  Timeout timeout;
  bool use_cache = false;
  CancelFlag cancel;
  std::shared_ptr<DirSizeResultSlot> slot;
  uint64_t id = 0;
  std::shared_ptr<DirSizeProgressCounters> progress;
  std::shared_ptr<const CompletionCallback> on_complete;
};

FinishingCalculation finishing(const DirSizeJob& job) {
  return FinishingCalculation{job.path, job.id, job.cancel, job.slot, job.on_complete};
}

DirSizeResult task_failed(const DirSizeJob& job) { return dir_size_error_result(job.key, std::string(kTaskFailed)); }

// Ends the calculation once on either path: an exception becomes an error result, so the waiters
// are still answered.
void run_dir_size_job(const DirSizeJob& job) {
  DirSizeResult result;
  try {
    std::optional<DirSizeResult> cached;
    // Looked up again because the job may have queued while another calculation filled the cache.
    if (job.use_cache) cached = lookup_dir_size_cache(job.path, job.timeout);
    result = cached ? std::move(*cached) : walk_dir_size(job.path, job.timeout, job.cancel, job.progress);
  } catch (...) {
    result = task_failed(job);
  }
  remove_active_calculation(finishing(job), std::move(result));
}

// The network test comes first, so a remote folder goes to its own pool with or without a
// time-out.
runtime::BlockingPool& choose_pool(const std::string& key, const Timeout& timeout) {
  if (is_network_path(key)) return dir_size_network_pool();
  return timeout ? dir_size_pool() : dir_size_full_pool();
}

DirSizeRequest ready(DirSizeResult result) {
  DirSizeRequest r;
  r.kind = DirSizeRequest::Kind::kReady;
  r.ready = std::move(result);
  return r;
}

// Clearing the flag keeps the Joined branch from restarting a second time.
DirSizeResult start_over(const std::string& path, DirSizeOptions options) {
  options.restart_allowed = false;
  return await_dir_size_request(prepare_dir_size_request(path, options));
}

}  // namespace

DirSizeRequest prepare_dir_size_request(std::string_view path, const DirSizeOptions& options) {
  if (options.use_cache) {
    if (std::optional<DirSizeResult> hit = lookup_dir_size_cache(path, options.timeout)) return ready(std::move(*hit));
  }
  std::string key = normalize_dir_size_path(path);
  DirSizeRegistration reg = register_dir_size_calculation(key, options.timeout, options.use_cache,
                                                          options.require_pin, options.track_progress);
  DirSizeRequest request;
  request.options = options;
  request.slot = reg.slot;
  request.id = reg.id;
  switch (reg.kind) {
    case DirSizeRegistration::Kind::kNotPinned:
      return ready(empty_result(key, DirSizeStatus::kCancelled));
    case DirSizeRegistration::Kind::kObserving:
      request.kind = DirSizeRequest::Kind::kObserving;
      request.path = std::string(path);
      return request;
    case DirSizeRegistration::Kind::kJoined:
      request.kind = DirSizeRequest::Kind::kJoined;
      request.path = key;
      return request;
    case DirSizeRegistration::Kind::kStarted:
      break;
  }
  // The request that starts a calculation waits on its slot like one that joined it.
  request.kind = DirSizeRequest::Kind::kJoined;
  request.path = key;

  auto job = std::make_shared<DirSizeJob>();
  job->path = std::string(path);
  job->key = key;
  job->timeout = options.timeout;
  job->use_cache = options.use_cache;
  job->cancel = reg.cancel;
  job->slot = reg.slot;
  job->id = reg.id;
  job->progress = reg.progress;
  job->on_complete = options.on_complete;
  choose_pool(key, options.timeout).submit([job](bool run) {
    if (run) {
      run_dir_size_job(*job);
    } else {
      // No pool thread will ever run the job: end the calculation so no waiter hangs.
      remove_active_calculation(finishing(*job), task_failed(*job));
    }
  });
  return request;
}

DirSizeResult await_dir_size_request(DirSizeRequest request) {
  switch (request.kind) {
    case DirSizeRequest::Kind::kReady:
      return std::move(request.ready);

    case DirSizeRequest::Kind::kJoined: {
      DirSizeResult result = request.slot->wait();
      if (request.options.restart_allowed && result.status == DirSizeStatus::kCancelled &&
          request.options.require_pin && is_dir_size_pinned(request.path)) {
        std::string key = std::move(request.path);
        DirSizeOptions options = std::move(request.options);
        // Drops the old slot before the new calculation is awaited.
        request = {};
        return start_over(key, std::move(options));
      }
      return result;
    }

    case DirSizeRequest::Kind::kObserving: {
      std::string path = std::move(request.path);
      DirSizeOptions options = std::move(request.options);
      std::shared_ptr<DirSizeResultSlot> slot = std::move(request.slot);
      if (!options.use_cache) {
        // If a cancelled calculation could be removed there is nothing to wait for; otherwise wait
        // only while one is still active.
        if (!remove_cancelled_calculation(path) && is_dir_size_active(path)) slot->wait();
        slot.reset();
        return start_over(path, std::move(options));
      }
      std::optional<DirSizeResult> result;
      // No deadline also covers a time-out beyond the clock's range, so both cases wait without
      // limit.
      if (auto deadline = deadline_from_now(options.timeout)) {
        result = slot->wait_until(*deadline);
      } else {
        result = slot->wait();
      }
      slot.reset();
      if (result) {
        // A Complete or Error result holds whatever the time-out; a Partial or Cancelled one
        // reflects the other calculation's limit or fate, so this request starts anew.
        if (result->status == DirSizeStatus::kComplete || result->status == DirSizeStatus::kError) return *result;
        return start_over(path, std::move(options));
      }
      // The wait ran out. If the calculation ended or was cancelled meanwhile, start over; if it
      // still runs, prefer a fitting cache entry to its progress so far.
      if (remove_cancelled_calculation(path) || !is_dir_size_active(path)) return start_over(path, std::move(options));
      if (std::optional<DirSizeResult> hit = lookup_dir_size_cache(path, options.timeout)) return *hit;
      return partial_dir_size_result(path);
    }
  }
  return dir_size_error_result(request.path, std::string(kTaskFailed));
}

DirSizeResult schedule_dir_size(std::string_view path, const DirSizeOptions& options) {
  return await_dir_size_request(prepare_dir_size_request(path, options));
}

}  // namespace nolvo::dir_size
