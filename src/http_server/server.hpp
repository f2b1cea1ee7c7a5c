#pragma once
// An HTTP/1.1 server on a runtime: one listener on its workers, one task per connection on one
// of its lanes (Runtime::lane, taken in turn), keep-alive, and a graceful stop with a deadline.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "runtime/asio.hpp"
#include "src/http_server/router.hpp"

namespace nolvo::runtime {
class Runtime;
}

namespace boost::asio::ssl {
class context;
}

namespace nolvo::http_server {

class Server {
 public:
  static constexpr std::chrono::milliseconds kStopDeadline{2000};

  // Binds `address` (an IPv4 or IPv6 literal) at `port` (0: any free port) and serves `router`
  // on `runtime` until stopped. Fails with the system's text when binding fails.
  // With `tls`, every connection is a TLS server stream over that context, handshake first.
  static Result<std::unique_ptr<Server>> start(runtime::Runtime& runtime, std::string_view address, uint16_t port,
                                               std::shared_ptr<const Router> router,
                                               std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  // stop(kStopDeadline).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;

  // Stops accepting and closes the listener, closes idle keep-alive connections at once, lets
  // responses in progress finish until `deadline`, then closes their connections. Returns when
  // every connection task has ended. Must not run on a worker or lane of the server's runtime.
  // Idempotent.
  void stop(std::chrono::milliseconds deadline = kStopDeadline);

  // stop() for a task: runs it on the blocking pool and waits suspended.
  runtime::Task<void> shutdown(std::chrono::milliseconds deadline = kStopDeadline);

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace nolvo::http_server
