// What peers may hold of the server: deadlines for idle and stalled connections, the caps on
// connections, and accept when descriptors run out. Real sockets on 127.0.0.1; the floods come
// from a child process, as they would from another device.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "runtime/runtime.hpp"
#include "src/http_server/server.hpp"
#include "testing/beast_client.hpp"

namespace nolvo::http_server {
namespace {

using namespace std::chrono_literals;
using testing::BeastClient;

// `size` bytes of zeros.
class LimitsZeros final : public BodySource {
 public:
  runtime::Task<Result<std::string_view>> next(uint64_t max) override {
    co_return std::string_view(zeros_, static_cast<size_t>(std::min<uint64_t>(max, sizeof zeros_)));
  }

 private:
  char zeros_[16384] = {};
};

constexpr uint64_t kBigBody = 16 << 20;

std::shared_ptr<Router> limits_router() {
  auto r = std::make_shared<Router>();
  r->add("GET", "/hello", [](Request&) -> runtime::Task<Response> { co_return text_response(200, "hello"); });
  r->add("GET", "/big", [](Request&) -> runtime::Task<Response> {
    Response res;
    res.headers.emplace_back("Content-Length", std::to_string(kBigBody));
    res.stream = std::make_unique<LimitsZeros>();
    res.stream_length = kBigBody;
    co_return res;
  });
  r->add("POST", "/sink", [](Request& req) -> runtime::Task<Response> {
    for (;;) {
      Result<std::string_view> chunk = co_await req.body->read_some();
      if (!chunk) co_return text_response(400, "failed");
      if (chunk->empty()) break;
    }
    co_return text_response(200, "ok");
  });
  return r;
}

// Waits until `c` has something to read (bytes or the end), for at most 10 s: a guard that keeps
// a test from hanging when nothing ever comes.
bool readable(BeastClient& c) {
  pollfd p{c.socket().native_handle(), POLLIN, 0};
  return poll(&p, 1, 10'000) == 1;
}

bool closed(BeastClient& c) { return readable(c) && c.closed_by_peer(); }

// Process CPU time (user and system) in microseconds.
int64_t process_cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000LL + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// CPU time of this process over `span` of wall time, as a share of one core.
double cpu_share_over(std::chrono::milliseconds span) {
  const int64_t before = process_cpu_us();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  return static_cast<double>(process_cpu_us() - before) / static_cast<double>(wall.count());
}

// Sets this process's soft descriptor limit for the life of the object.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SoftDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// A child process holding `count` connections to 127.0.0.1:`port` that never send a byte,
// until the object goes. The child only makes system calls (it is forked from a threaded
// process).
class IdleFlood {
 public:
  IdleFlood(uint16_t port, int count) {
    int ready[2];
    int hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      int opened = 0;
      for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        // Non-blocking: a server that stopped accepting must not stall the flood.
        (void)connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++opened;
      }
      (void)write(ready[1], &opened, sizeof opened);
      char byte;
      (void)read(hold[0], &byte, 1);  // until the parent closes its end
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    if (read(ready[0], &opened_, sizeof opened_) != sizeof opened_) opened_ = 0;
    close(ready[0]);
  }
  ~IdleFlood() {
    if (hold_ >= 0) close(hold_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  int opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  int opened_ = 0;
};

ServerLimits short_limits() {
  ServerLimits l;
  l.handshake_timeout = l.header_timeout = l.idle_timeout = l.stall_timeout = 300ms;
  return l;
}

class ServerLimitsTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits) {
    auto started = Server::start(rt_, "127.0.0.1", 0, limits_router(), nullptr, limits);
    ASSERT_TRUE(started) << started.error().message;
    server_ = std::move(*started);
  }
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::unique_ptr<Server> server_;
};

// Each way of holding a connection without moving is ended by its deadline.
TEST_F(ServerLimitsTest, DeadlinesCloseConnectionsThatHoldStill) {
  start(short_limits());
  struct Case {
    const char* what;
    std::string request;  // sent, then nothing more
    bool read_first_answer;
  };
  const std::vector<Case> cases = {
      {"nothing sent", "", false},
      {"half a request header", "GET /hello HTTP/1.1\r\nHost: x\r\nX-Slow:", false},
      {"idle after one request (keep-alive)", "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"a body that stops", "POST /sink HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly ten.", false},
  };
  for (const Case& c : cases) {
    BeastClient client(server_->port());
    if (!c.request.empty()) client.send(c.request);
    if (c.read_first_answer) {
      EXPECT_EQ(client.read().status, 200u) << c.what;
    }
    EXPECT_TRUE(closed(client)) << c.what;
  }

  // A response nobody reads: the connection ends although the body was not sent whole.
  BeastClient reader(server_->port(), 4096);
  reader.send_get("/big");
  EXPECT_EQ(reader.read_header().status, 200u);
  std::this_thread::sleep_for(600ms);  // reads nothing meanwhile
  size_t received = 0;
  char piece[65536];
  boost::system::error_code ec;
  while (!ec && readable(reader)) received += reader.socket().read_some(boost::asio::buffer(piece), ec);
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
  EXPECT_LT(received, kBigBody);
}

// A slow reader that keeps taking bytes is never cut, however long the whole download takes.
// (The writer sees progress only when a third of its send buffer has drained, so the deadline
// is longer here than the gaps between the reader's reads by a wide margin.)
TEST_F(ServerLimitsTest, ASlowButSteadyDownloadIsNotCut) {
  ServerLimits limits = short_limits();
  limits.stall_timeout = 1000ms;
  start(limits);
  BeastClient c(server_->port(), 65536);
  c.send_get("/big");
  std::string head;
  char piece[262144];
  uint64_t body = 0;
  boost::system::error_code ec;
  const auto t0 = std::chrono::steady_clock::now();
  while (!ec && readable(c)) {
    const size_t n = c.socket().read_some(boost::asio::buffer(piece), ec);
    if (head.find("\r\n\r\n") == std::string::npos) {
      head.append(piece, n);
      const size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos) body = head.size() - end - 4;
    } else {
      body += n;
    }
    if (body >= kBigBody) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(body, kBigBody) << ec.message();
  // The download took longer than the deadline for a stall several times over.
  EXPECT_GT(std::chrono::steady_clock::now() - t0, 2 * limits.stall_timeout);
}

// Idle connections give way to a new one at a cap; busy ones do not, and then the newcomer is
// told the server is busy.
TEST_F(ServerLimitsTest, CapsCloseIdleConnectionsFirstThenRefuse) {
  struct Case {
    const char* what;
    size_t per_peer, total;
  };
  for (const Case& c : {Case{"per peer", 3, 100}, Case{"in all", 100, 3}}) {
    ServerLimits limits;
    limits.max_per_peer = c.per_peer;
    limits.max_connections = c.total;
    start(limits);
    std::vector<std::unique_ptr<BeastClient>> idle;
    for (int i = 0; i < 3; ++i) {
      idle.push_back(std::make_unique<BeastClient>(server_->port()));
      EXPECT_EQ(idle.back()->get("/hello").status, 200u) << c.what;
    }
    // A fourth connection: the oldest idle one is closed for it.
    BeastClient fourth(server_->port(), 4096);
    EXPECT_EQ(fourth.get("/hello").status, 200u) << c.what;
    EXPECT_TRUE(closed(*idle[0])) << c.what;
    EXPECT_EQ(idle[1]->get("/hello").status, 200u) << c.what;

    // All three busy (responses in flight, unread): a newcomer gets 503 and the end.
    idle[1]->send_get("/big");
    EXPECT_EQ(idle[1]->read_header().status, 200u);
    idle[2]->send_get("/big");
    EXPECT_EQ(idle[2]->read_header().status, 200u);
    fourth.send_get("/big");
    EXPECT_EQ(fourth.read_header().status, 200u);
    BeastClient refused(server_->port());
    ASSERT_TRUE(readable(refused)) << c.what;
    const auto answer = refused.read();
    EXPECT_EQ(answer.status, 503u) << c.what;
    EXPECT_FALSE(answer.keep_alive) << c.what;
    EXPECT_TRUE(closed(refused)) << c.what;
    server_->stop(0ms);
    server_.reset();
  }
}

// With the usual desktop limit of 1,024 descriptors, 2,000 idle connections from one device
// neither lock others out nor keep the server busy.
TEST_F(ServerLimitsTest, TwoThousandIdleConnectionsLeaveRoomForADownload) {
  SoftDescriptorLimit desktop(1024);
  start(ServerLimits{});
  IdleFlood flood(server_->port(), 2000);
  ASSERT_EQ(flood.opened(), 2000);
  std::this_thread::sleep_for(200ms);  // the server takes in what the flood left in its backlog

  BeastClient c(server_->port());
  c.send_get("/big");
  ASSERT_TRUE(readable(c));
  EXPECT_EQ(c.read().body.size(), kBigBody);
  EXPECT_LT(cpu_share_over(500ms), 0.25);
}

// Out of descriptors, accept waits instead of spinning, and serves again once some are free.
TEST_F(ServerLimitsTest, AcceptPausesWhenDescriptorsRunOut) {
  ServerLimits limits;
  limits.max_per_peer = limits.max_connections = 100000;  // the caps do not help here
  start(limits);
  ASSERT_EQ(BeastClient(server_->port()).get("/hello").status, 200u);  // the lanes are up
  int highest = dup(0);
  close(highest);
  {
    SoftDescriptorLimit tight(static_cast<rlim_t>(highest) + 32);
    IdleFlood flood(server_->port(), 200);
    ASSERT_EQ(flood.opened(), 200);
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(cpu_share_over(500ms), 0.25);
  }
  // The flood is gone and the limit back: served again.
  BeastClient c(server_->port());
  c.send_get("/hello");
  ASSERT_TRUE(readable(c));
  EXPECT_EQ(c.read().status, 200u);
}

}  // namespace
}  // namespace nolvo::http_server
