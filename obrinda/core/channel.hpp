#pragma once
// A bounded multi-producer multi-consumer channel. Senders and receivers are handles on one
// shared queue; copies count as further senders or receivers. A send blocks while the queue is
// full and fails (handing the value back) once every receiver is gone, also when it was already
// blocked. A receive blocks while the queue is empty and ends once every sender is gone and the
// queue is drained. Blocked senders are woken once the queue is down to half its capacity, not
// after every receive, so a fast sender and a slow receiver do not trade a wake-up per value.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace obrinda::core {

namespace channel_detail {

template <class T>
struct Shared {
  explicit Shared(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;  // guards everything below
  std::condition_variable not_full;   // senders wait here
  std::condition_variable not_empty;  // receivers wait here
  std::deque<T> queue;
  const std::size_t capacity;
  std::size_t waiting_senders = 0;
  std::size_t senders = 1;
  std::size_t receivers = 1;
};

}  // namespace channel_detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(const Sender& other) : shared_(other.shared_) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues `value`, waiting for room. Every receiver gone: the value comes back as the error.
  std::expected<void, T> send(T value) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->receivers != 0 && shared_->queue.size() >= shared_->capacity) {
      ++shared_->waiting_senders;
      shared_->not_full.wait(lock, [&] {
        return shared_->receivers == 0 || shared_->queue.size() < shared_->capacity;
      });
      --shared_->waiting_senders;
    }
    if (shared_->receivers == 0) return std::unexpected(std::move(value));
    shared_->queue.push_back(std::move(value));
    lock.unlock();
    shared_->not_empty.notify_one();
    return {};
  }

  // Drops this handle now (the same as destroying it).
  void reset() {
    if (!shared_) return;
    bool last;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->not_empty.notify_all();
    shared_.reset();
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}
  Receiver(const Receiver& other) : shared_(other.shared_) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->receivers;
  }
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Receiver() { reset(); }

  // The next value, waiting for one; nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mutex);
    shared_->not_empty.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop(lock);
  }

  // The next value if one is queued, without waiting.
  std::optional<T> try_recv() {
    std::unique_lock lock(shared_->mutex);
    return pop(lock);
  }

  void reset() {
    if (!shared_) return;
    bool last;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->receivers == 0;
      // Nobody will read what is queued: drop it so the values' resources are released.
      if (last) shared_->queue.clear();
    }
    if (last) shared_->not_full.notify_all();
    shared_.reset();
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (shared_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(shared_->queue.front()));
    shared_->queue.pop_front();
    const bool wake = shared_->waiting_senders != 0 && shared_->queue.size() <= shared_->capacity / 2;
    lock.unlock();
    if (wake) shared_->not_full.notify_all();
    return value;
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A channel holding at most `capacity` (at least 1) queued values.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto shared = std::make_shared<channel_detail::Shared<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

// A channel whose sends never wait.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return bounded_channel<T>(std::numeric_limits<std::size_t>::max());
}

}  // namespace obrinda::core
