#pragma once
// The race of a blocking job against a caller's time-out. The job is never interrupted: when
// the time-out wins, the job keeps its blocking-pool thread until it returns and its value is
// dropped.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/asio.hpp"
#include "runtime/run_blocking.hpp"

namespace nolvo::runtime {

enum class RaceStatus { kFinished, kFailed, kTimedOut };

template <class T>
struct BlockingRaceOutcome {
  RaceStatus status = RaceStatus::kTimedOut;
  std::optional<T> value;  // the job's value when finished
  std::string error;       // the runtime's text when failed (see run_blocking)
};

// Hands `job` (callable without arguments, returning a value) to the blocking pool and waits at
// most `timeout_ms` milliseconds, counted from the hand-over, so time spent waiting for a free
// pool thread counts. Each time the task wakes it looks at the job first, then at the clock: a
// job that has ended is taken even when the deadline has passed too. With 0 ms the answer is
// timed out unless the job has already ended at the first look. Time-outs beyond ten years are
// cut to ten years. As with run_blocking, pass a job that owns anything as a named local.
template <class F>
Task<BlockingRaceOutcome<std::invoke_result_t<F&>>> run_blocking_with_timeout(
    F job, uint64_t timeout_ms);

namespace detail {

inline constexpr uint64_t kMaxRaceTimeoutMs = 10ull * 366 * 24 * 3600 * 1000;

// What the job and the waiting task share; it lives until the later of the two lets go.
template <class T>
struct RaceState {
  explicit RaceState(const asio::any_io_executor& strand) : wake_up(strand) {}

  asio::steady_timer wake_up;       // the task waits on it; touched only on the strand
  std::atomic<bool> ended = false;  // set by the job once `result` is written
  std::optional<Result<T>> result;
};

// Runs on a strand of its own, so the job's cancelling of the timer never overlaps the task's
// use of it.
template <class T, class F>
Task<BlockingRaceOutcome<T>> race_on_strand(F job, uint64_t timeout_ms) {
  auto state = std::make_shared<RaceState<T>>(co_await asio::this_coro::executor);
  current_blocking_pool().submit([job = std::move(job), state](bool run) mutable {
    state->result.emplace(job_outcome(job, run));
    state->ended.store(true, std::memory_order_release);
    asio::post(state->wake_up.get_executor(), [state] { state->wake_up.cancel(); });
  });
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::min(timeout_ms, kMaxRaceTimeoutMs));
  state->wake_up.expires_at(deadline);

  BlockingRaceOutcome<T> outcome;
  for (;;) {
    if (state->ended.load(std::memory_order_acquire)) {
      Result<T>& result = *state->result;
      if (result) {
        outcome.status = RaceStatus::kFinished;
        outcome.value.emplace(std::move(*result));
      } else {
        outcome.status = RaceStatus::kFailed;
        outcome.error = std::move(result.error().message);
      }
      co_return outcome;
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return outcome;  // timed out
    boost::system::error_code ignored;  // cancelled: the job has ended
    co_await state->wake_up.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace detail

template <class F>
Task<BlockingRaceOutcome<std::invoke_result_t<F&>>> run_blocking_with_timeout(
    F job, uint64_t timeout_ms) {
  using T = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<T>, "the job must return a value");
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, detail::race_on_strand<T>(std::move(job), timeout_ms), asio::use_awaitable);
}

}  // namespace nolvo::runtime
