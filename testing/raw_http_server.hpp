#pragma once
// A byte-exact HTTP/1.1 server on a loopback address at an ephemeral port: the test's handler
// writes the whole reply itself (its own reason phrase, odd headers, a lying length), and may
// stall or drop the connection. It records every request and counts connections, so a server
// on 127.0.0.2 serves as a canary that must never be reached.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nolvo::testing {

struct RawRequest {
  std::string method;
  std::string target;  // as sent: a path, or an absolute URL through a proxy
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of `name` (ASCII case-insensitive), or empty.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct RawReply {
  std::string bytes;  // written as they are
  // After the bytes: close the connection, or hold it open until the server stops.
  bool stall = false;
  // After the bytes: read the next request on the same connection.
  bool keep_alive = false;
};

class RawHttpServer {
 public:
  using Handler = std::function<RawReply(const RawRequest&)>;

  // Listens on `address` (127.x.y.z only) at `port` (0: any free one); answers every request
  // with `handler`.
  explicit RawHttpServer(Handler handler, const std::string& address = "127.0.0.1", int port = 0);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  const std::string& address() const { return address_; }
  // "http://{address}:{port}{path}"
  std::string url(const std::string& path) const;
  int connections() const { return connections_; }
  std::vector<RawRequest> requests() const;

  // A complete reply: status line with `reason`, Content-Length, Connection: close, `extra`
  // header lines (each ending in CRLF), then `body`.
  static std::string reply(int status, const std::string& reason, const std::string& body,
                           const std::string& extra = "");

 private:
  void accept_loop();
  void serve(int fd);
  // Reads one request from `fd` and answers it; true when the connection stays for another.
  bool serve_one(int fd, std::string& data);

  Handler handler_;
  std::string address_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd, readable once the server stops
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace nolvo::testing
