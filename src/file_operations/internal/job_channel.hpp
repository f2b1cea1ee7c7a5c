#pragma once
// The progress channel of one job: unbounded, one sender (the blocking body) and one receiver
// (the forwarder task). Sending never blocks, so a slow interface delays events, not file work.

#include <memory>
#include <vector>

#include "runtime/asio.hpp"
#include "src/file_operations/internal/job_progress.hpp"

namespace nolvo::file_operations {

namespace detail {
struct ChannelState;
}

class ProgressSender {
 public:
  ProgressSender() = default;  // sends nowhere
  ProgressSender(ProgressSender&&) noexcept = default;
  ProgressSender& operator=(ProgressSender&& other) noexcept;
  // Closes the channel: the receiver gets what is queued, then the end.
  ~ProgressSender();

  // Queues `message` for the receiver; discarded once the receiver is gone. Never blocks.
  void send(ProgressMessage message) const;

 private:
  friend struct ProgressChannel;
  explicit ProgressSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  void close();
  std::shared_ptr<detail::ChannelState> state_;
};

class ProgressReceiver {
 public:
  ProgressReceiver(ProgressReceiver&&) noexcept = default;
  ProgressReceiver& operator=(ProgressReceiver&&) noexcept = delete;
  // Later messages are discarded by the sender.
  ~ProgressReceiver();

  // Waits, suspended, for messages and gives all that are queued, in the order sent; an empty
  // list once the channel is closed and every message has been received.
  runtime::Task<std::vector<ProgressMessage>> receive();

 private:
  friend struct ProgressChannel;
  explicit ProgressReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState> state_;
};

struct ProgressChannel {
  ProgressSender sender;
  ProgressReceiver receiver;

  static ProgressChannel make();
};

}  // namespace nolvo::file_operations
