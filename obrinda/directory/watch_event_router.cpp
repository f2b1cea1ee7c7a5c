/*
 * Delivers a broadcast to the callbacks whose handles are still held. broadcast() turns weak
 * references into strong ones under the mutex, then a detached thread runs them and reports
 * through a one-shot channel. The receiving end goes back to the caller as a BroadcastResult,
 * whose wait() reads success only from a sent true.
 */
#include "obrinda/directory/watch_event_router.hpp"

#include <string>
#include <thread>

#include "obrinda/core/log.hpp"
#include "obrinda/core/thread_name.hpp"

namespace obrinda::directory {

core::EngineResult<void> BroadcastResult::wait() {
  // No value arrives when the sender was dropped unsent, which counts as false and so as a
  // failure.
  if (receiver_.recv().value_or(false)) return {};
  return std::unexpected(core::IndexEngineError::system_error(std::string(kCallbackPanickedText)));
}

WatchHandle WatchCallbackList::subscribe(WatchCallback callback) {
  auto record = std::make_shared<const WatchCallbackRecord>(WatchCallbackRecord{std::move(callback)});
  std::lock_guard lock(mutex_);
  callbacks_.push_back(record);
  return record;
}

std::size_t WatchCallbackList::size() const {
  std::lock_guard lock(mutex_);
  std::size_t alive = 0;
  for (const auto& weak : callbacks_) alive += weak.expired() ? 0 : 1;
  return alive;
}

BroadcastResult WatchCallbackList::broadcast() {
  std::vector<WatchHandle> live;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < callbacks_.size();) {
      if (WatchHandle strong = callbacks_[i].lock()) {
        live.push_back(std::move(strong));
        ++i;
      } else {
        // Fills the gap with the last entry instead of shifting, so order can change: A, dead, C,
        // D becomes A, D, C. The index stays put because the moved entry is still unchecked.
        callbacks_[i] = std::move(callbacks_.back());
        callbacks_.pop_back();
      }
    }
  }
  auto [sender, receiver] = core::one_shot<bool>();
  BroadcastResult result(std::move(receiver));
  if (live.empty()) {
    // With nothing to call, success is sent at once and no thread is started.
    sender.send(true);
    return result;
  }
  auto shared_sender = std::make_shared<core::OneShotSender<bool>>(std::move(sender));
  auto thread = core::spawn_named_thread("watch-callbacks", [live = std::move(live), shared_sender]() mutable {
    bool completed = true;
    try {
      for (const auto& record : live) record->callback();
    } catch (...) {
      completed = false;  // the sender goes unanswered: the waiter sees the failure
    }
    // Released before the waiter wakes, so a handle dropped after the broadcast ends the
    // registration at once.
    live.clear();
    if (completed) shared_sender->send(true);
    shared_sender.reset();
  });
  if (!thread) {
    core::log(core::LogLevel::kError, "obrinda::directory::watch_event_router",
              "Failed to spawn thread to call watch callbacks. Cause: " + thread.error().message);
    // The sender goes unused, so wait() reports an error here too.
    return result;
  }
  thread->detach();
  return result;
}

}  // namespace obrinda::directory
