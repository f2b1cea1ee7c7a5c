#include "src/file_operations/internal/job_channel.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wake.hpp"

namespace nolvo::file_operations {
namespace detail {

struct ChannelState {
  std::mutex mutex;  // guards the members below
  std::vector<ProgressMessage> queue;
  bool closed = false;          // the sender is gone
  bool receiver_gone = false;
  std::optional<runtime::Waker> waiting;  // the receiver, suspended on an empty open channel
};

}  // namespace detail

namespace {

// Wakes the suspended receiver, if any, outside the lock.
void wake_receiver(std::unique_lock<std::mutex>& lock, detail::ChannelState& state) {
  std::optional<runtime::Waker> waker = std::exchange(state.waiting, std::nullopt);
  lock.unlock();
  if (waker) (*waker)();
}

}  // namespace

ProgressSender& ProgressSender::operator=(ProgressSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ProgressSender::~ProgressSender() { close(); }

void ProgressSender::close() {
  if (!state_) return;
  std::shared_ptr<detail::ChannelState> state = std::move(state_);
  std::unique_lock lock(state->mutex);
  state->closed = true;
  wake_receiver(lock, *state);
}

void ProgressSender::send(ProgressMessage message) const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  if (state_->receiver_gone) return;
  state_->queue.push_back(std::move(message));
  wake_receiver(lock, *state_);
}

ProgressReceiver::~ProgressReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->queue.clear();
}

runtime::Task<std::vector<ProgressMessage>> ProgressReceiver::receive() {
  detail::ChannelState* state = state_.get();  // kept alive by this receiver
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (!state->queue.empty() || state->closed) break;
    }
    co_await runtime::suspend_until_woken([state](runtime::Waker wake) {
      std::unique_lock lock(state->mutex);
      if (!state->queue.empty() || state->closed) {
        // Something came between the look above and now.
        lock.unlock();
        wake();
        return;
      }
      state->waiting = std::move(wake);
    });
  }
  std::vector<ProgressMessage> out;
  {
    std::lock_guard lock(state->mutex);
    out.swap(state->queue);
  }
  co_return out;
}

ProgressChannel ProgressChannel::make() {
  auto state = std::make_shared<detail::ChannelState>();
  return ProgressChannel{ProgressSender(state), ProgressReceiver(state)};
}

}  // namespace nolvo::file_operations
