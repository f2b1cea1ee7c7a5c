#pragma once
// An HTTP or HTTPS server on 127.0.0.1 at an ephemeral port, for tests of outgoing requests.
// Routes are added on server() before the first request; it counts the requests it answers.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "testing/test_ca.hpp"

namespace nolvo::testing {

class LocalHttpServer {
 public:
  LocalHttpServer() : server_(std::make_unique<httplib::Server>()) { bind(); }
  // HTTPS with `certificate` (see TestCa).
  explicit LocalHttpServer(const TestCertificate& certificate) : server_(make_tls_server(certificate)), tls_(true) {
    bind();
  }
  ~LocalHttpServer() { stop(); }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  httplib::Server& server() { return *server_; }

  // Starts answering; call after the routes are set.
  void start() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  // "http://127.0.0.1:{port}{path}"
  std::string url(const std::string& path) const { return url_for("127.0.0.1", path); }
  // "{scheme}://{host}:{port}{path}"
  std::string url_for(const std::string& host, const std::string& path) const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
  }
  // Requests received so far.
  int hits() const { return hits_; }

 private:
  void bind() {
    // Counted on arrival, so a client that has its answer also sees its request counted.
    server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++hits_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // One request per connection: a client's idle pooled connection would hold stop() up.
    server_->set_keep_alive_max_count(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
  }

  static std::unique_ptr<httplib::Server> make_tls_server(const TestCertificate& certificate) {
    BIO* cert_bio = BIO_new_mem_buf(certificate.cert_pem.data(), static_cast<int>(certificate.cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    auto server = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    return server;
  }

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::thread thread_;
  int port_ = -1;
  std::atomic<int> hits_{0};
};

}  // namespace nolvo::testing
