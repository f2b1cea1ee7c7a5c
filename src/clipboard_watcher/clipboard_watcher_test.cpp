#include "src/clipboard_watcher/clipboard_watcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/clipboard.hpp"
#include "src/system_clipboard/text.hpp"

namespace nolvo::clipboard_watcher {
namespace {

using namespace std::chrono_literals;
namespace cf = platform::clipboard_format;

// The watcher's sleep: each call blocks until the test lets one pass.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0, permits = 0;
  bool open_for_good = false;

  void sleep() {
    std::unique_lock lock(mutex);
    ++calls;
    changed.notify_all();
    changed.wait(lock, [&] { return permits > 0 || open_for_good; });
    if (permits > 0) --permits;
  }
  // Lets one sleep end and waits until the watcher sleeps again.
  void tick() {
    std::unique_lock lock(mutex);
    int next = calls + 1;
    ++permits;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return calls >= next; }));
  }
  void wait_for_calls(int n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return calls >= n; }));
  }
  void release() {
    std::lock_guard lock(mutex);
    open_for_good = true;
    changed.notify_all();
  }
};

struct Seen {
  std::mutex mutex;
  std::vector<std::string> tokens;
  int records = 0;
  std::vector<int> records_at_emit;
};

struct WatcherTest : ::testing::Test {
  std::shared_ptr<platform::InProcessClipboard> backend = std::make_shared<platform::InProcessClipboard>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  int threads = 0;
  std::optional<ClipboardWatcher> watcher;

  void SetUp() override {
    WatcherOptions options;
    options.sleep = [gate = gate](std::chrono::milliseconds d) {
      EXPECT_EQ(d, 400ms);
      gate->sleep();
    };
    options.sequence = [backend = backend] { return backend->sequence(); };
    options.start_thread = [this](std::function<void()> body) {
      ++threads;
      std::thread(std::move(body)).detach();
      return true;
    };
    watcher.emplace(std::move(options));
  }
  void TearDown() override {
    watcher.reset();
    gate->release();
  }
  WatcherSinks sinks() {
    WatcherSinks s;
    s.record_source = [seen = seen] {
      std::lock_guard lock(seen->mutex);
      ++seen->records;
    };
    s.emit = [seen = seen](const std::string& token) {
      std::lock_guard lock(seen->mutex);
      seen->tokens.push_back(token);
      seen->records_at_emit.push_back(seen->records);
    };
    return s;
  }
  std::vector<std::string> tokens() {
    std::lock_guard lock(seen->mutex);
    return seen->tokens;
  }
};

TEST_F(WatcherTest, OneThreadOneEventPerIntervalWithTheLatestToken) {
  watcher->ensure(sinks());
  watcher->ensure(sinks());
  EXPECT_EQ(threads, 1);
  EXPECT_TRUE(watcher->started());
  gate->wait_for_calls(1);  // the first token is taken, without an event
  gate->tick();
  EXPECT_TRUE(tokens().empty());  // nothing changed

  for (int i = 0; i < 3; ++i) backend->replace_externally({{cf::kUnicodeText, {'a', 0}}});
  gate->tick();
  ASSERT_EQ(tokens(), std::vector<std::string>{system_clipboard::read_clipboard_sequence_token(*backend)});
  EXPECT_EQ(seen->records_at_emit, std::vector<int>{1});  // the source is stored before the event

  gate->tick();
  EXPECT_EQ(tokens().size(), 1u);
}

TEST(Watcher, AThreadThatCannotStartIsTriedAgainByTheNextCall) {
  int attempts = 0;
  WatcherOptions options;
  options.sequence = [] { return 1u; };
  options.start_thread = [&](std::function<void()>) { return ++attempts > 1; };
  ClipboardWatcher watcher(std::move(options));
  watcher.ensure({});
  EXPECT_FALSE(watcher.started());
  watcher.ensure({});
  EXPECT_TRUE(watcher.started());
  watcher.ensure({});
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace nolvo::clipboard_watcher
