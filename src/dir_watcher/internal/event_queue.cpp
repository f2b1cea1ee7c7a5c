/*
 * Carries directory events from the notification side to one waiting thread. Sender pushes into
 * the queue and marks it disconnected when destroyed, which tells the reader that nothing more
 * will come.
 */
#include "src/dir_watcher/internal/event_queue.hpp"

#include <utility>

#include "base/mutex.hpp"

namespace nolvo::dir_watcher {
namespace {

// The sending side; disconnects the queue when destroyed.
class Sender {
 public:
  explicit Sender(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
  ~Sender() { queue_->disconnect(); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  void send(platform::DirEvent event) { queue_->push(std::move(event)); }

 private:
  std::shared_ptr<EventQueue> queue_;
};

}  // namespace

platform::DirEventHandler EventQueue::sender(std::shared_ptr<EventQueue> queue) {
  // A Sender can't be copied, so copies of the handler share one; the queue is therefore
  // disconnected once, not at each copy's end.
  auto sending = std::make_shared<Sender>(std::move(queue));
  return [sending](platform::DirEvent event) { sending->send(std::move(event)); };
}

void EventQueue::push(platform::DirEvent event) {
  {
    MutexLock lock(&mutex_);
    events_.push_back(std::move(event));
  }
  ready_.notify_one();
}

void EventQueue::disconnect() {
  {
    MutexLock lock(&mutex_);
    disconnected_ = true;
  }
  ready_.notify_all();
}

EventQueue::Wait EventQueue::pop_for(std::chrono::steady_clock::duration timeout, platform::DirEvent& out) {
  MutexLock lock(&mutex_);
  // A fixed deadline keeps spurious wake-ups from lengthening the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (events_.empty() && !disconnected_) {
    if (ready_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  // Checked even after a timeout, since an event may have been pushed just then.
  if (!events_.empty()) {
    out = std::move(events_.front());
    events_.pop_front();
    return Wait::kEvent;
  }
  return disconnected_ ? Wait::kDisconnected : Wait::kTimedOut;
}

}  // namespace nolvo::dir_watcher
