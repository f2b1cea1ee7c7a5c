#include "host/core/event_loop.hpp"

#include "base/mutex.hpp"

namespace nolvo::host {

// Both notify under the lock: once run() has returned, its owner may destroy the loop, so a
// poster must not touch the condition variable after the lock is released.
void EventLoop::post(Task task) {
  MutexLock lock(&mutex_);
  if (exit_code_) return;
  tasks_.push_back(std::move(task));
  wake_.notify_one();
}

int EventLoop::run() {
  MutexLock lock(&mutex_);
  for (;;) {
    while (!exit_code_ && tasks_.empty()) wake_.wait(lock);
    if (exit_code_) return *exit_code_;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

void EventLoop::quit(int code) {
  std::deque<Task> dropped;  // destroyed after the lock is released: a task's destructor may post
  MutexLock lock(&mutex_);
  if (exit_code_) return;
  exit_code_ = code;
  dropped.swap(tasks_);
  wake_.notify_all();
}

}  // namespace nolvo::host
