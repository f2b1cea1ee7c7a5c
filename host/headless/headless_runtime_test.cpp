// The headless host with the async runtime, in process: a synchronous call is answered at once
// while blocking jobs of asynchronous calls wait on the pool.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/headless/headless_host.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/runtime.hpp"
#include "testing/slowdown.hpp"

namespace nolvo::host::headless {
namespace {

// Blocking jobs wait at this gate until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    opened_cv.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    opened_cv.wait(lock, [&] { return opened; });
  }
};

runtime::Task<void> wait_then_answer(std::shared_ptr<Gate> gate, ReplyHandle reply) {
  // A named job moved in: g++ 12 destroys a capturing lambda written inside the co_await twice.
  auto pass_gate = [gate] {
    gate->pass();
    return 1;
  };
  auto waited = co_await runtime::run_blocking(std::move(pass_gate));
  reply.resolve(waited ? *waited : 0);
}

std::string read_line(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return "";
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

TEST(HeadlessRuntime, SyncCallAnsweredWhileSixteenBlockingJobsSleep) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  Options options;
  options.in_fd = in[0];
  options.out = ::fdopen(out[1], "w");
  HeadlessHost host(options);

  auto gate = std::make_shared<Gate>();
  AppBuilder builder;
  builder.handlers().invoke = [gate](const AppHandle&, IpcInvocation call) -> std::optional<IpcInvocation> {
    if (call.message.command == "sleep") {
      runtime::spawn_detached(wait_then_answer(gate, std::move(call.reply)));
    } else {
      call.reply.resolve("pong");
    }
    return std::nullopt;
  };
  int code = -1;
  std::thread loop([&] { code = host.run(config::build_app_context(), std::move(builder)); });

  std::string input;
  for (int i = 0; i < 16; ++i) {
    input += R"({"op":"invoke","id":)" + std::to_string(i) + R"(,"cmd":"sleep","window":"main","payload":{}})" "\n";
  }
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // The pings are answered while the sixteen jobs hold the pool: none of theirs comes first.
  std::string buffer;
  for (int round = 0; round < 5; ++round) {
    std::string ping = R"({"op":"invoke","id":)" + std::to_string(100 + round) +
                       R"(,"cmd":"ping","window":"main","payload":{}})" "\n";
    ASSERT_EQ(::write(in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
    std::string line = read_line(out[0], buffer, testing::patient(std::chrono::seconds(10)));
    EXPECT_EQ(line, R"({"op":"response","id":)" + std::to_string(100 + round) + R"(,"ok":true,"value":"pong"})");
  }
  gate->open();

  ::close(in[1]);  // end of input: the host drains the 16 answers, then exits 0
  int answered = 0;
  for (std::string line; !(line = read_line(out[0], buffer, testing::patient(std::chrono::seconds(10)))).empty();) {
    if (line.find(R"("op":"response")") != std::string::npos) ++answered;
    if (line == R"({"op":"exit","code":0})") break;
  }
  loop.join();
  EXPECT_EQ(answered, 16);
  EXPECT_EQ(code, 0);
  std::fclose(options.out);
  ::close(in[0]);
  ::close(out[0]);
}

// A host whose app ends on the command "quit", reading the pipe `in` and writing to `out`.
struct QuittingHost {
  int in[2], out[2];
  Options options;
  std::unique_ptr<HeadlessHost> host;
  int code = -1;
  std::thread loop;

  explicit QuittingHost(int drain_ms = Options().drain_ms) {
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    options.drain_ms = drain_ms;
    options.in_fd = in[0];
    options.out = ::fdopen(out[1], "w");
    host = std::make_unique<HeadlessHost>(options);
    AppBuilder builder;
    builder.handlers().invoke = [](const AppHandle& app, IpcInvocation call) -> std::optional<IpcInvocation> {
      call.reply.resolve("bye");
      app.exit(3);
      return std::nullopt;
    };
    loop = std::thread([this, builder = std::move(builder)]() mutable {
      code = host->run(config::build_app_context(), std::move(builder));
    });
  }
  void send(const std::string& text) { ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  ~QuittingHost() {
    if (loop.joinable()) loop.join();
    host.reset();
    std::fclose(options.out);
    ::close(in[0]);
    if (in[1] >= 0) ::close(in[1]);
    ::close(out[0]);
  }
};

TEST(HeadlessRuntime, RunReturnsOnlyOnceTheReaderHasStopped) {
  const std::string quit = R"({"op":"invoke","id":1,"cmd":"quit","window":"main"})" "\n";
  {
    // Ended by the app while its input stays open: input written afterwards is not read, so the
    // host can be destroyed without a reader still inside it.
    QuittingHost h;
    h.send(quit);
    h.loop.join();
    EXPECT_EQ(h.code, 3);
    const std::string late = R"({"op":"state"})" "\n";
    h.send(late);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int unread = 0;
    ASSERT_EQ(::ioctl(h.in[0], FIONREAD, &unread), 0);
    EXPECT_EQ(unread, static_cast<int>(late.size()));
  }
  {
    // Ended by the app as its input ends: run() does not wait out the drain time (about 24 days
    // here, so a run that waited for it would never return) for answers that the ended loop
    // will never give.
    QuittingHost h(std::numeric_limits<int>::max());
    h.send(quit);
    ::close(h.in[1]);
    h.in[1] = -1;
    h.loop.join();
    EXPECT_EQ(h.code, 3);
  }
}

}  // namespace
}  // namespace nolvo::host::headless
