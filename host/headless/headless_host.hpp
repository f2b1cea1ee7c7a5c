#pragma once
// The headless host: the IPC as JSON lines on standard input and output. See host/README.md.

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "host/core/app.hpp"
#include "host/core/builder.hpp"
#include "host/core/event_loop.hpp"

namespace nolvo::host::headless {

struct Options {
  int in_fd = 0;
  std::FILE* out = stdout;
  // How long the host waits for outstanding answers once its input has ended.
  int drain_ms = 30000;
};

class HeadlessHost final : public Host, public Frontend {
 public:
  explicit HeadlessHost(Options options);

  int run(config::AppContext context, AppBuilder builder) override;

  void send_event(std::string_view target, std::string_view event, const OrderedJson& payload) override;
  void post(std::function<void()> task) override;
  void exit(int code) override;

 private:
  void read_input();
  void handle_line(std::string_view line);
  void handle_invoke(OrderedJson message);
  void write_line(const OrderedJson& line);

  Options options_;
  EventLoop loop_;
  std::shared_ptr<App> app_;

  std::mutex write_mutex_;  // keeps each output line whole

  std::mutex pending_mutex_;  // guards pending_
  std::condition_variable pending_done_;
  size_t pending_ = 0;  // calls read but not answered yet
};

}  // namespace nolvo::host::headless
