#include "src/http_server/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <thread>

#include "runtime/runtime.hpp"
#include "testing/beast_client.hpp"

namespace nolvo::http_server {
namespace {

using namespace std::chrono_literals;
using testing::BeastClient;

// Zeros without end.
class Zeros final : public BodySource {
 public:
  runtime::Task<Result<std::string_view>> next(uint64_t max) override {
    co_return std::string_view(zeros_, static_cast<size_t>(std::min<uint64_t>(max, sizeof zeros_)));
  }

 private:
  char zeros_[4096] = {};
};

// Byte i of the body is i % 251, handed out in pieces of changing sizes.
class Pattern final : public BodySource {
 public:
  runtime::Task<Result<std::string_view>> next(uint64_t max) override {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(max, 1 + (calls_++ * 7919) % sizeof piece_));
    for (size_t i = 0; i < size; ++i) piece_[i] = static_cast<char>((sent_ + i) % 251);
    sent_ += size;
    co_return std::string_view(piece_, size);
  }
  static constexpr uint64_t kLength = 6 << 20;

 private:
  uint64_t sent_ = 0;
  uint64_t calls_ = 0;
  char piece_[20000];
};

std::shared_ptr<Router> test_router() {
  auto r = std::make_shared<Router>();
  r->add("GET", "/hello", [](Request& req) -> runtime::Task<Response> {
    co_return text_response(200, "hello " + std::string(req.query));
  });
  r->add("POST", "/echo", [](Request& req) -> runtime::Task<Response> {
    std::string body;
    for (;;) {
      Result<std::string_view> chunk = co_await req.body->read_some();
      if (!chunk) co_return text_response(200, "failed after " + std::to_string(body.size()));
      if (chunk->empty()) break;
      body += *chunk;
    }
    co_return text_response(200, body);
  });
  r->add("GET", "/zeros", [](Request&) -> runtime::Task<Response> {
    Response res;
    res.headers.emplace_back("Content-Length", "1099511627776");
    res.stream = std::make_unique<Zeros>();
    res.stream_length = uint64_t{1} << 40;
    co_return res;
  });
  r->add("GET", "/pattern", [](Request&) -> runtime::Task<Response> {
    Response res;
    res.headers.emplace_back("Content-Length", std::to_string(Pattern::kLength));
    res.stream = std::make_unique<Pattern>();
    res.stream_length = Pattern::kLength;
    co_return res;
  });
  r->add("GET", "/thread", [](Request&) -> runtime::Task<Response> {
    co_return text_response(200, std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())));
  });
  r->set_body_limit(64);
  return r;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Server::start(rt_, "127.0.0.1", 0, test_router());
    ASSERT_TRUE(started) << started.error().message;
    server_ = std::move(*started);
  }
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, KeepAliveServesSeveralRequestsAndTheDefaultRefusals) {
  BeastClient c(server_->port());
  auto r = c.get("/hello?a=1");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "hello a=1");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(r.keep_alive);
  EXPECT_EQ(c.get("/missing").status, 404u);
  c.send_get("/hello", {}, "DELETE");
  EXPECT_EQ(c.read().status, 405u);
  EXPECT_EQ(c.get("/hello").body, "hello ");
  // A GET with a body nobody reads: the body is passed over, the connection goes on.
  c.send("GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd");
  auto withbody = c.read();
  EXPECT_EQ(withbody.status, 200u) << withbody.body;
  EXPECT_EQ(c.get("/hello?z").body, "hello z");
}

TEST_F(ServerTest, BodiesAreReadInPiecesWithContinueAndTheLimit) {
  BeastClient c(server_->port());
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(c.read().status, 100u);
  c.send("hello");
  EXPECT_EQ(c.read().body, "hello");
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(c.read().body, "abcde");

  // Over the table's limit of 64 bytes: the handler sees a failure and the connection ends.
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'));
  auto r = c.read();
  EXPECT_EQ(r.body.rfind("failed after ", 0), 0u) << r.body;
  EXPECT_FALSE(r.keep_alive);
  EXPECT_TRUE(c.closed_by_peer());
}

// A reader slower than the server: writes that no longer fit go on asynchronously from where
// the socket stopped taking bytes, and every byte arrives in order.
TEST_F(ServerTest, AStreamedBodyArrivesWholeAtASlowReader) {
  BeastClient c(server_->port(), 4096);
  c.send_get("/pattern");
  std::this_thread::sleep_for(100ms);  // the socket fills up meanwhile
  auto r = c.read();
  ASSERT_EQ(r.status, 200u);
  ASSERT_EQ(r.body.size(), Pattern::kLength);
  for (size_t i = 0; i < r.body.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned char>(r.body[i]), i % 251) << "at " << i;
  }
  EXPECT_EQ(c.get("/hello").status, 200u);
}

// A connection's requests all run on one thread, and connections take the lanes in turn.
TEST_F(ServerTest, EachConnectionKeepsToOneThreadAndConnectionsTakeTurns) {
  BeastClient first(server_->port());
  BeastClient second(server_->port());
  const std::string a = first.get("/thread").body;
  const std::string b = second.get("/thread").body;
  EXPECT_NE(a, b);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(first.get("/thread").body, a);
    EXPECT_EQ(second.get("/thread").body, b);
  }
}

TEST_F(ServerTest, GarbageIsRefusedAndTheConnectionEnds) {
  BeastClient c(server_->port());
  c.send("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(c.read().status, 400u);
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(ServerTest, StopClosesIdleConnectionsAtOnceAndBusyOnesAtTheDeadline) {
  BeastClient idle(server_->port());
  EXPECT_EQ(idle.get("/hello").status, 200u);
  BeastClient busy(server_->port(), 4096);
  busy.send_get("/zeros");
  EXPECT_EQ(busy.read_header().status, 200u);  // its body stays unread: the response never ends

  const uint16_t port = server_->port();
  const auto start = std::chrono::steady_clock::now();
  auto stopped = std::async(std::launch::async, [&] { server_->stop(3000ms); });
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);  // the idle one went first
  // Bounded only so that a stop that waits for the busy one fails instead of hanging.
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3000ms);

  // The port is free again and new connections are refused meanwhile.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor again(io, {boost::asio::ip::make_address("127.0.0.1"), port});
  EXPECT_TRUE(again.is_open());
}

TEST(ServerStartTest, BindFailureIsReported) {
  runtime::Runtime rt({.worker_threads = 1});
  auto first = Server::start(rt, "127.0.0.1", 0, test_router());
  ASSERT_TRUE(first);
  // A port with a listener cannot take a second one.
  auto second = Server::start(rt, "127.0.0.1", (*first)->port(), test_router());
  EXPECT_FALSE(second);
  EXPECT_FALSE(Server::start(rt, "not an address", 0, test_router()));
}

}  // namespace
}  // namespace nolvo::http_server
