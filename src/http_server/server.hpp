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

// What a peer may hold of the server. Idle connections (waiting for a request's header or the
// TLS handshake) give way to new ones when a cap is reached; without one to close, a new
// connection is refused (503 on plain HTTP, closed on TLS).
struct ServerLimits {
  std::chrono::milliseconds handshake_timeout{20000};  // TLS: from accept to the end of the handshake
  std::chrono::milliseconds header_timeout{30000};     // the first request's header, from accept
  std::chrono::milliseconds idle_timeout{60000};       // a later request's header (keep-alive)
  std::chrono::milliseconds stall_timeout{60000};      // no byte of a body or response moves
  size_t max_connections = 0;                          // 0: a quarter of the descriptor limit, 64 to 4096
  size_t max_per_peer = 64;                            // connections from one address
  std::chrono::milliseconds accept_pause{250};         // after accept found no descriptor left
};

class Server {
 public:
  static constexpr std::chrono::milliseconds kStopDeadline{2000};

  // Binds `address` (an IPv4 or IPv6 literal) at `port` (0: any free port) and serves `router`
  // on `runtime` until stopped. Fails with the system's text when binding fails.
  // With `tls`, every connection is a TLS server stream over that context, handshake first.
  static Result<std::unique_ptr<Server>> start(runtime::Runtime& runtime, std::string_view address, uint16_t port,
                                               std::shared_ptr<const Router> router,
                                               std::shared_ptr<boost::asio::ssl::context> tls = nullptr,
                                               ServerLimits limits = {});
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
