#pragma once
// A one-shot result slot between two threads. The sender answers at most once and never
// waits; the receiver waits for the answer, or learns that the sender went away without one.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace obrinda::core {

namespace one_shot_detail {

template <class T>
struct Slot {
  std::mutex mutex;  // guards value, sender_gone, receiver_gone
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

}  // namespace one_shot_detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<one_shot_detail::Slot<T>> slot) : slot_(std::move(slot)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Hands over the answer and gives the sender up. False when the receiver is already gone
  // (the value is then dropped).
  bool send(T value) {
    if (!slot_) return false;
    bool delivered;
    {
      std::lock_guard lock(slot_->mutex);
      delivered = !slot_->receiver_gone;
      if (delivered) slot_->value.emplace(std::move(value));
      slot_->sender_gone = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
    return delivered;
  }

 private:
  void close() {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->sender_gone = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
  }

  std::shared_ptr<one_shot_detail::Slot<T>> slot_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<one_shot_detail::Slot<T>> slot)
      : slot_(std::move(slot)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->receiver_gone = true;
  }

  // Waits for the answer; nothing when the sender went away without one. Called at most once.
  std::optional<T> recv() {
    std::unique_lock lock(slot_->mutex);
    slot_->ready.wait(lock, [&] { return slot_->sender_gone; });
    return std::move(slot_->value);
  }

 private:
  std::shared_ptr<one_shot_detail::Slot<T>> slot_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto slot = std::make_shared<one_shot_detail::Slot<T>>();
  return {OneShotSender<T>(slot), OneShotReceiver<T>(slot)};
}

}  // namespace obrinda::core
