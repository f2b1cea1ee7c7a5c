#pragma once
// A task queue run by one thread: the event loop of a host without a toolkit loop of its own.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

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
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::optional<int> exit_code_;
};

}  // namespace nolvo::host
