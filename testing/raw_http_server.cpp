/*
 * Serves HTTP/1.1 over plain sockets for tests, sending the handler's bytes unaltered. The
 * constructor binds and listens before it starts the acceptor thread, which gives each accepted
 * connection its own worker thread. A worker loops over requests: it reads the head and body,
 * records the request under the mutex, calls the handler and sends its reply. The destructor makes
 * the stop eventfd readable, which ends the waits for input in these threads, and joins them
 * before closing the shared descriptors.
 */
#include "testing/raw_http_server.hpp"

#include "base/unicode.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace nolvo::testing {
namespace {

// Waits for `fd` to be readable; false once `stop_fd` is.
bool wait_readable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return false;
    // Checked first, so a stop wins even when `fd` has input waiting too.
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

}  // namespace

std::string RawRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (unicode::iequals(n, name)) return v;
  }
  return {};
}

bool RawRequest::has_header(std::string_view name) const {
  for (const auto& h : headers) {
    if (unicode::iequals(h.first, name)) return true;
  }
  return false;
}

RawHttpServer::RawHttpServer(Handler handler, const std::string& address, int port)
    : handler_(std::move(handler)), address_(address) {
  if (!address.starts_with("127.")) throw std::invalid_argument("loopback addresses only");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("cannot listen on " + address);
  }
  // With port 0 the kernel picks the port at bind, so the real number has to be read back.
  socklen_t len = sizeof sa;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because the loop uses both descriptors at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawHttpServer::~RawHttpServer() {
  // Nothing reads the eventfd, so this one write keeps it readable for the acceptor and all
  // workers.
  uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  // Joined before the workers, since the acceptor adds to `workers_` and the loop below needs that
  // list to stand still.
  acceptor_.join();
  for (std::thread& t : workers_) t.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

std::string RawHttpServer::url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<RawRequest> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string RawHttpServer::reply(int status, const std::string& reason, const std::string& body,
                                 const std::string& extra) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

void RawHttpServer::accept_loop() {
  while (wait_readable(listen_fd_, stop_fd_)) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void RawHttpServer::serve(int fd) {
  std::string data;
  while (serve_one(fd, data)) {
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

bool RawHttpServer::serve_one(int fd, std::string& data) {
  size_t head_end = std::string::npos;
  char buffer[4096];
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos && data.size() < 65536) {
    if (!wait_readable(fd, stop_fd_)) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  // The client closed, the server stopped or 65536 bytes came without a blank line: no reply is
  // sent and nothing is recorded.
  if (head_end == std::string::npos) return false;
  RawRequest request;
  std::string_view head(data.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4,
  // "/a".
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  request.method = std::string(first.substr(0, sp1));
  request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  while (line_end != std::string_view::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // Without the header this is strtoul of an empty string, 0, so no body is awaited.
  size_t length = std::strtoul(request.header("content-length").c_str(), nullptr, 10);
  request.body = data.substr(head_end + 4);
  data.clear();
  while (request.body.size() < length && wait_readable(fd, stop_fd_)) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  {
    // Recorded before the handler runs, so a client that has its reply also finds its request in
    // requests(). The lock ends here, so a slow handler holds up no other connection.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  RawReply reply = handler_(request);
  size_t sent = 0;
  while (sent < reply.bytes.size()) {
    // MSG_NOSIGNAL makes a vanished client an error return rather than a SIGPIPE, which would by
    // default end the test process.
    ssize_t n = ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (reply.stall) {
    // Watches only the stop eventfd, so a client hanging up does not end the stall; `keep_alive`
    // is ignored here.
    pollfd p{stop_fd_, POLLIN, 0};
    ::poll(&p, 1, -1);
    return false;
  }
  return reply.keep_alive;
}

}  // namespace nolvo::testing
