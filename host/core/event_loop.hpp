#pragma once
// A task queue run by one thread: the event loop of a host without a toolkit loop of its own.

#include <deque>
#include <functional>
#include <optional>

#include "base/mutex.hpp"

namespace nolvo::host {

class EventLoop {
 public:
  using Task = std::function<void()>;

  // Queues `task`; callable from any thread. Tasks posted after quit() are dropped.
  void post(Task task);

  // Runs queued tasks on the calling thread until quit(); returns the exit code given to quit().
  int run();

  // Ends run() after the task that is running now; the first code given wins.
  void quit(int code);

 private:
  Mutex mutex_;  // guards everything below
  CondVar wake_;
  std::deque<Task> tasks_ NOLVO_GUARDED_BY(mutex_);
  std::optional<int> exit_code_ NOLVO_GUARDED_BY(mutex_);
};

}  // namespace nolvo::host
