/*
 * Lets one process per folder own a Unix socket and passes the arguments of later starts to it.
 * claim_single_instance takes a file lock, tries hand_off as a client, and binds the socket anew
 * when no acknowledgement comes. The server's thread reads one JSON message per connection up to
 * the end of the stream, runs the callback and answers kAck. hand_off_mutex_ and released_ order
 * this against release(): a message is either acknowledged before it or left unanswered, so that
 * its sender takes over.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/json.hpp"
#include "base/mutex.hpp"
#include "platform/private_dir.hpp"
#include "platform/thread.hpp"
#include "platform/unique_fd.hpp"

namespace nolvo::platform {
namespace {

// Limits each single send or recv, not a whole exchange.
constexpr int kIoTimeoutMs = 5000;
constexpr std::string_view kAck = "ok\n";

SysError errno_error() { return from_errno(errno, FsOp::kGeneric); }

bool set_timeouts(int fd) {
  timeval tv{kIoTimeoutMs / 1000, 0};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE failure; without it SIGPIPE would by
    // default end the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads to the end of the stream; false when it fails or passes `limit` bytes.
bool read_all(int fd, std::string& out, size_t limit) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Tested before appending, so `out` does not grow past `limit`; exactly `limit` bytes are
    // still accepted.
    if (out.size() + static_cast<size_t>(n) > limit) return false;
    out.append(chunk, static_cast<size_t>(n));
  }
}

SysResult<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its NUL: with the 108 bytes of Linux, 107 characters fit and 108 are
  // refused rather than cut.
  if (path.size() >= sizeof addr.sun_path) return sys_fail(win32::kFilenameExcedRange);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

std::string working_dir() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Hands `args` to the instance listening on `addr`; false when nobody listens or it does not
// acknowledge the hand-off in time.
SysResult<bool> hand_off(const sockaddr_un& addr, const std::vector<std::string>& args) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(errno_error());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // A socket file without a listener refuses the connection and a missing file gives ENOENT;
    // both mean that this start may become the first.
    if (errno == ECONNREFUSED || errno == ENOENT) return false;
    return std::unexpected(errno_error());
  }
  set_timeouts(fd.get());
  std::string message = dump_compact(Json{{"args", args}, {"cwd", working_dir()}});
  if (!write_all(fd.get(), message)) return std::unexpected(errno_error());
  ::shutdown(fd.get(), SHUT_WR);
  std::string ack;
  // The answer ends when the server closes the connection. A timeout, an early close or bytes
  // other than kAck count as not handed over.
  return read_all(fd.get(), ack, 16) && ack == kAck;
}

// The message of a peer: `args` must be a list of texts; `cwd` is taken when it is a text.
std::optional<HandOff> parse_hand_off(std::string_view bytes) {
  auto value = parse_json_strict(bytes);
  if (!value || !value->is_object()) return std::nullopt;
  auto args = value->find("args");
  if (args == value->end() || !args->is_array()) return std::nullopt;
  HandOff out;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    out.args.push_back(a.get<std::string>());
  }
  if (auto cwd = value->find("cwd"); cwd != value->end() && cwd->is_string()) out.cwd = cwd->get<std::string>();
  return out;
}

}  // namespace

SingleInstanceServer::SingleInstanceServer(int listen_fd, std::string socket_path)
    : listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
}

// The byte in the pipe wakes serve() from its endless poll; the thread is joined before the
// descriptors it uses are closed.
SingleInstanceServer::~SingleInstanceServer() {
  if (thread_.joinable()) {
    char byte = 0;
    if (::write(stop_pipe_[1], &byte, 1) < 0) {
    }
    thread_.join();
  }
  // After release() the path may belong to another instance's socket, so it is left alone.
  if (!released_.load()) ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  for (int fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void SingleInstanceServer::release() {
  // Waits for a hand-off being taken; none is acknowledged after this.
  MutexLock lock(&hand_off_mutex_);
  // Once: a later start may have made a socket of its own at the path since.
  if (released_.exchange(true)) return;
  ::unlink(socket_path_.c_str());
  ::shutdown(listen_fd_, SHUT_RDWR);
}

// Call at most once: assigning to a std::thread that is still joinable terminates the process.
void SingleInstanceServer::start(std::function<void(HandOff)> on_hand_off) {
  thread_ = std::thread([this, on_hand_off = std::move(on_hand_off)] {
    set_current_thread_name("single-instance");
    serve(on_hand_off);
  });
}

void SingleInstanceServer::serve(const std::function<void(HandOff)>& on_hand_off) {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int ready = ::poll(fds, stop_pipe_[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN)) return;
    UniqueFd peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0) {
      if (errno == EINVAL) return;  // released: the socket no longer listens
      continue;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, not the peer; a message from another user is dropped
    // unread.
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) continue;
    set_timeouts(peer.get());
    std::string message;
    if (!read_all(peer.get(), message, kMaxHandOffBytes)) continue;
    auto hand = parse_hand_off(message);
    if (!hand) continue;
    // Locked after the reading, so a slow peer does not hold up release().
    MutexLock lock(&hand_off_mutex_);
    if (released_.load()) return;  // unacknowledged: the later start becomes the first instance
    // The callback comes before the answer because the sender ends once it sees kAck; by then its
    // arguments must have been taken.
    on_hand_off(std::move(*hand));
    write_all(peer.get(), kAck);
  }
}

SysResult<Claim> claim_single_instance(const std::string& dir, const std::vector<std::string>& args) {
  if (auto r = ensure_private_dir(dir); !r) return forward_error(r);
  std::string socket_path = dir + "/single-instance.sock";
  auto addr = socket_address(socket_path);
  if (!addr) return forward_error(addr);

  // Two starts at once: the lock lets one of them bind while the other waits and then connects.
  std::string lock_path = dir + "/single-instance.lock";
  // The flock belongs to this open file: closing it on return lets the next start go on, and
  // O_CLOEXEC keeps a program started meanwhile from holding it longer.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(from_errno(errno, FsOp::kOpen, lock_path));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(from_errno(errno, FsOp::kLock, lock_path));
  }

  auto handed = hand_off(*addr, args);
  if (!handed) return forward_error(handed);
  Claim claim;
  if (*handed) {
    claim.handed_off = true;
    return claim;
  }
  ::unlink(socket_path.c_str());  // stale: nobody listens on it
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(errno_error());
  // bind fails on an existing path, hence the unlink above. listen has to come before the lock is
  // dropped, or a waiting start would be refused and take this socket for a stale one.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd.get(), 16) != 0) {
    return std::unexpected(errno_error());
  }
  claim.server = std::make_unique<SingleInstanceServer>(fd.release(), socket_path);
  return claim;
}

}  // namespace nolvo::platform
