#pragma once
// Suspending a coroutine until something else wakes it: the building block of the runtime's
// waiting primitives (blocking jobs, the semaphore, the once-cell). A suspended coroutine holds
// no thread.

#include <functional>
#include <utility>

#include "runtime/asio.hpp"

namespace nolvo::runtime {

// Resumes one suspended coroutine on its own executor. Call it at most once, from any thread.
// Dropping it uncalled ends the coroutine without resuming it (its frame is destroyed on its
// executor), so it must not outlive the runtime that ran the coroutine.
using Waker = std::move_only_function<void()>;

// Suspends the calling coroutine and hands `park` (callable as park(Waker)) the waker for it.
// `park` runs once the coroutine is suspended, on the calling thread: it may store the waker
// under a lock, hand it to another thread or call it at once. The coroutine goes on after the
// waker is called.
template <class Park>
Task<void> suspend_until_woken(Park park) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [park = std::move(park)](auto handler) mutable {
        auto executor = asio::get_associated_executor(handler);
        park(Waker([executor, handler = std::move(handler)]() mutable {
          asio::post(executor, std::move(handler));
        }));
      },
      asio::use_awaitable);
}

}  // namespace nolvo::runtime
