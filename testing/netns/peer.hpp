#pragma once
// The LAN peer of run_in_netns.sh, for tests inside it: commands run in the peer's network
// namespace, and a listener there on the mDNS group.

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/lan_share/dns_message.hpp"

namespace nolvo::testing::netns {

inline std::string peer_pid() {
  const char* pid = std::getenv("NOLVO_NETNS_PEER_PID");
  return pid == nullptr ? "" : pid;
}

// The standard output of `command` (run by sh) inside the peer's network namespace.
inline std::string run_in_peer(const std::string& command) {
  const std::string line = "nsenter -t " + peer_pid() + " -n " + command + " 2>&1";
  std::string out;
  if (FILE* p = popen(line.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
    pclose(p);
  }
  return out;
}

// `text` with every run of blanks and tabs made one space (dig aligns its columns).
inline std::string squeeze_blanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// A socket made inside the peer's network namespace (by a thread that enters it), usable here.
inline int peer_socket(int type) {
  int fd = -1;
  std::thread([&] {
    const int ns = open(("/proc/" + peer_pid() + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0) fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (ns >= 0) close(ns);
  }).join();
  return fd;
}

// Member of 224.0.0.251 at port 5353 on the peer's address 192.168.77.1.
class GroupListener {
 public:
  GroupListener() : fd_(peer_socket(SOCK_DGRAM)) {
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5353);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(0xE00000FB);
    m.imr_interface.s_addr = htonl(0xC0A84D01);
    setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
  }
  ~GroupListener() { close(fd_); }
  GroupListener(const GroupListener&) = delete;
  GroupListener& operator=(const GroupListener&) = delete;

  int fd() const { return fd_; }

  // The next mDNS response seen on the group (queries are skipped), or nothing within `wait`.
  std::optional<lan_share::dns::Message> next_response(std::chrono::milliseconds wait = std::chrono::seconds(3)) const {
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<uint8_t> buffer(9000);
    while (true) {
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
      if (n < 0) return std::nullopt;
      auto m = lan_share::dns::parse_message(std::span(buffer.data(), static_cast<size_t>(n)));
      if (m && (m->flags & lan_share::dns::kFlagResponse)) return std::move(*m);
    }
  }

 private:
  int fd_;
};

}  // namespace nolvo::testing::netns
