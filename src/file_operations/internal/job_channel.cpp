/*
 * Carries progress messages from a sender to a receiver through one shared state guarded by a
 * mutex. A send appends to the queue and takes out the stored waker; the receiver stores one only
 * on finding the queue empty and the channel open, and later takes the whole queue at once.
 * Closing wakes it too, so an empty result marks the end.
 */
#include "src/file_operations/internal/job_channel.hpp"

#include <optional>
#include <utility>

#include "base/mutex.hpp"
#include "runtime/wake.hpp"

namespace nolvo::file_operations {
namespace detail {

struct ChannelState {
  Mutex mutex;  // guards the members below
  std::vector<ProgressMessage> queue NOLVO_GUARDED_BY(mutex);
  bool closed NOLVO_GUARDED_BY(mutex) = false;          // the sender is gone
  bool receiver_gone NOLVO_GUARDED_BY(mutex) = false;
  std::optional<runtime::Waker> waiting NOLVO_GUARDED_BY(mutex);  // the receiver, suspended on an empty open channel
};

}  // namespace detail

namespace {

// The suspended receiver, if any, to wake once the lock is let go.
std::optional<runtime::Waker> take_channel_receiver(detail::ChannelState& state) NOLVO_REQUIRES(state.mutex) {
  // Emptying the slot under the lock lets one stored waker be called only once, even when several
  // sends come before the receiver runs again.
  return std::exchange(state.waiting, std::nullopt);
}

void wake_channel_receiver(std::optional<runtime::Waker> waker) {
  if (waker) (*waker)();
}

}  // namespace

ProgressSender& ProgressSender::operator=(ProgressSender&& other) noexcept {
  if (this != &other) {
    // The old channel must be closed before its state is replaced, or its receiver would wait for
    // an end that never comes.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ProgressSender::~ProgressSender() { close(); }

void ProgressSender::close() {
  if (!state_) return;
  // Moving the pointer out makes a repeated close() return early, and the local, declared before
  // the lock, keeps the mutex alive until it is released.
  std::shared_ptr<detail::ChannelState> state = std::move(state_);
  MutexLock lock(&state->mutex);
  state->closed = true;
  std::optional<runtime::Waker> waker = take_channel_receiver(*state);
  lock.unlock();
  wake_channel_receiver(std::move(waker));
}

void ProgressSender::send(ProgressMessage message) const {
  if (!state_) return;
  MutexLock lock(&state_->mutex);
  if (state_->receiver_gone) return;
  state_->queue.push_back(std::move(message));
  std::optional<runtime::Waker> waker = take_channel_receiver(*state_);
  lock.unlock();
  wake_channel_receiver(std::move(waker));
}

ProgressReceiver::~ProgressReceiver() {
  if (!state_) return;
  MutexLock lock(&state_->mutex);
  state_->receiver_gone = true;
  state_->queue.clear();
}

runtime::Task<std::vector<ProgressMessage>> ProgressReceiver::receive() {
  detail::ChannelState* state = state_.get();  // kept alive by this receiver
  for (;;) {
    {
      MutexLock lock(&state->mutex);
      if (!state->queue.empty() || state->closed) break;
    }
    co_await runtime::suspend_until_woken([state](runtime::Waker wake) {
      MutexLock lock(&state->mutex);
      if (!state->queue.empty() || state->closed) {
        // Something came between the look above and now.
        lock.unlock();
        wake();
        return;
      }
      // Stored under the same lock as the check, so a later send or close is sure to find it.
      state->waiting = std::move(wake);
    });
  }
  std::vector<ProgressMessage> out;
  {
    MutexLock lock(&state->mutex);
    // With two messages queued at closing, this call returns both and the next returns none.
    out.swap(state->queue);
  }
  co_return out;
}

ProgressChannel ProgressChannel::make() {
  auto state = std::make_shared<detail::ChannelState>();
  return ProgressChannel{ProgressSender(state), ProgressReceiver(state)};
}

}  // namespace nolvo::file_operations
