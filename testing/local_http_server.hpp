#pragma once
// An HTTP server on 127.0.0.1 at an ephemeral port, for tests of outgoing requests. Routes are
// added on server() before the first request; it counts the requests it answers.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace nolvo::testing {

class LocalHttpServer {
 public:
  LocalHttpServer() {
    // Counted on arrival, so a client that has its answer also sees its request counted.
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++hits_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
  }
  ~LocalHttpServer() { stop(); }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  httplib::Server& server() { return server_; }

  // Starts answering; call after the routes are set.
  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 1000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  // "http://127.0.0.1:{port}{path}"
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Requests received so far.
  int hits() const { return hits_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::atomic<int> hits_{0};
};

}  // namespace nolvo::testing
