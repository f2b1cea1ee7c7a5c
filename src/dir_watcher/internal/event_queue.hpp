#pragma once
// The unbounded queue between a watcher's event handler (the sending side, on the notification
// dispatcher) and its watch thread (the receiving side). It is disconnected once the sending
// side is gone.

#include <chrono>
#include <deque>
#include <memory>

#include "base/mutex.hpp"
#include "platform/inotify.hpp"

namespace nolvo::dir_watcher {

class EventQueue {
 public:
  enum class Wait { kEvent, kTimedOut, kDisconnected };

  // An event handler that pushes into `queue` and disconnects it when the last copy goes.
  static platform::DirEventHandler sender(std::shared_ptr<EventQueue> queue);

  void push(platform::DirEvent event);
  void disconnect();

  // The next event, waiting at most `timeout`. Queued events are handed out before a
  // disconnection is reported.
  Wait pop_for(std::chrono::steady_clock::duration timeout, platform::DirEvent& out);

 private:
  Mutex mutex_;  // guards events_ and disconnected_
  CondVar ready_;
  std::deque<platform::DirEvent> events_ NOLVO_GUARDED_BY(mutex_);
  bool disconnected_ NOLVO_GUARDED_BY(mutex_) = false;
};

}  // namespace nolvo::dir_watcher
