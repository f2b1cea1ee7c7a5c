#pragma once
// Running blocking work from a task: the job runs on the blocking pool while the task waits
// suspended, holding no worker thread.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "runtime/asio.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/wake.hpp"

namespace nolvo::runtime {

// Runs `job` (callable without arguments) on the blocking pool of the runtime that runs the
// calling task and waits for it. Gives the job's value, or the runtime's text for a job that
// ended abnormally: it threw ("blocking job failed: ...") or the runtime shut down before it ran
// ("blocking job cancelled: the runtime is shutting down").
// A job that captures by copy anything with a destructor must be a named local moved in, never
// a lambda written inside the co_await (a g++ 12 fault, see runtime/asio.hpp).
template <class F>
Task<Result<std::invoke_result_t<F&>>> run_blocking(F job);

// run_blocking on the compute pool (one thread per processor) of the calling runtime: for jobs
// that keep a processor busy, so a burst of them waits there and not in the blocking pool.
template <class F>
Task<Result<std::invoke_result_t<F&>>> run_compute(F job);

// run_blocking on `pool` (one of the calling runtime's pools, such as its file-read pool).
template <class F>
Task<Result<std::invoke_result_t<F&>>> run_blocking_on(BlockingPool& pool, F job);

namespace detail {

// The blocking pool of the runtime running the calling thread, else the process-wide one.
BlockingPool& current_blocking_pool();
// Its pool for short reads of open files, likewise.
BlockingPool& current_file_read_pool();
// Its compute pool, likewise.
BlockingPool& current_compute_pool();

std::string job_failed_text(std::string_view what);
std::string job_cancelled_text();

// Calls `job`, turning an escaping exception into the runtime's text.
template <class F>
Result<std::invoke_result_t<F&>> call_job(F& job) noexcept {
  using R = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<R>) {
      job();
      return {};
    } else {
      return Result<R>(std::in_place, job());
    }
  } catch (const std::exception& e) {
    return fail(job_failed_text(e.what()));
  } catch (...) {
    return fail(job_failed_text("unknown exception"));
  }
}

// The outcome of a job the pool called with `run` (false: cancelled by shutdown).
template <class F>
Result<std::invoke_result_t<F&>> job_outcome(F& job, bool run) noexcept {
  if (!run) return fail(job_cancelled_text());
  return call_job(job);
}

}  // namespace detail

template <class F>
Task<Result<std::invoke_result_t<F&>>> run_blocking(F job) {
  co_return co_await run_blocking_on(detail::current_blocking_pool(), std::move(job));
}

template <class F>
Task<Result<std::invoke_result_t<F&>>> run_compute(F job) {
  co_return co_await run_blocking_on(detail::current_compute_pool(), std::move(job));
}

template <class F>
Task<Result<std::invoke_result_t<F&>>> run_blocking_on(BlockingPool& pool, F job) {
  using R = std::invoke_result_t<F&>;
  // The job reaches into this frame; the frame stays suspended until the job has woken it.
  std::optional<Result<R>> outcome;
  co_await suspend_until_woken([&pool, &job, &outcome](Waker wake) {
    pool.submit(
        [&job, &outcome, wake = std::move(wake)](bool run) mutable {
          outcome.emplace(detail::job_outcome(job, run));
          wake();
        });
  });
  co_return std::move(*outcome);
}

}  // namespace nolvo::runtime
