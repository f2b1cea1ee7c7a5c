/*
 * Tests the line checksum, the polling watcher and the callback list. The watcher tests replace
 * waiting by a manual clock: a test writes "meta.json", lets the thread poll, and then compares
 * call counts. The loop finishes its broadcast before it pauses, so the counts are settled once
 * the thread is paused again.
 */
#include "obrinda/directory/internal/file_watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "obrinda/directory/mmap_directory.hpp"
#include "testing/temp_dir.hpp"

namespace obrinda::directory {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(MetaFileChecksumTest, OnlyLineContentsCount) {
  const auto lf = meta_file_checksum("{\n  \"a\": 1\n}\n");
  ASSERT_TRUE(lf);
  EXPECT_EQ(meta_file_checksum("{\r\n  \"a\": 1\r\n}\r\n"), lf);
  EXPECT_EQ(meta_file_checksum("{\n\n  \"a\": 1\n}\n"), lf);  // a blank line adds nothing
  EXPECT_NE(meta_file_checksum("{\n  \"a\": 2\n}\n"), lf);
  // A space before the line feed is content and changes the sum; only the line ending is left out.
  EXPECT_NE(meta_file_checksum("{\n  \"a\": 1 \n}\n"), lf);
  EXPECT_EQ(meta_file_checksum("\xff\n"), std::nullopt);
  // Neither text feeds a byte into the CRC, so both stay at its start value 0.
  EXPECT_EQ(meta_file_checksum(""), meta_file_checksum("\n"));
}

// A folder with two directories over it, each with its own watcher on a manual clock.
class MetaFileWatcherTest : public ::testing::Test {
 protected:
  struct Watched {
    std::shared_ptr<core::ManualPollClock> clock = std::make_shared<core::ManualPollClock>();
    std::unique_ptr<MmapDirectory> directory;
  };

  // Each directory goes before its clock is released, so that a thread let out of its pause finds
  // the watch stopped instead of polling a folder about to be removed.
  ~MetaFileWatcherTest() override {
    for (auto& w : watched_) {
      w.directory.reset();
      w.clock->release_all();
    }
  }

  // The reference points into `watched_`: a later open() may move the elements, so a test that
  // opens several directories reserves room first.
  Watched& open() {
    Watched& w = watched_.emplace_back();
    auto dir = MmapDirectory::open(dir_.path(), w.clock);
    EXPECT_TRUE(dir);
    w.directory = std::make_unique<MmapDirectory>(std::move(*dir));
    return w;
  }

  // The callback keeps a reference to `calls`, so the counter must outlive the subscription; the
  // tests declare it before the handle.
  WatchHandle counting(Watched& w, std::atomic<int>& calls) {
    auto handle = w.directory->watch([&calls] { ++calls; });
    EXPECT_TRUE(handle);
    return *handle;
  }

  // Writes through the first directory, so open() must have been called before.
  void write_meta(std::string_view text) {
    ASSERT_TRUE(watched_.front().directory->atomic_write("meta.json", bytes(text)));
  }

  nolvo::testing::TempDir dir_;
  std::vector<Watched> watched_;
};

TEST_F(MetaFileWatcherTest, TwoDirectoriesOverOneFolderBothFireAfterACommit) {
  watched_.reserve(2);
  Watched& a = open();
  Watched& b = open();
  write_meta("{\n  \"opstamp\": 1\n}\n");
  std::atomic<int> calls_a{0}, calls_b{0};
  WatchHandle ha = counting(a, calls_a);
  WatchHandle hb = counting(b, calls_b);
  // Waits for the first poll of each thread to end; without this the counts below could still be
  // 0.
  a.clock->wait_paused();
  b.clock->wait_paused();
  EXPECT_EQ(calls_a, 1);  // the first read counts as a change
  EXPECT_EQ(calls_b, 1);

  // Written through `a` alone: `b` can learn of it just by reading the file.
  write_meta("{\n  \"opstamp\": 2\n}\n");
  a.clock->poll_now();
  b.clock->poll_now();
  EXPECT_EQ(calls_a, 2);
  EXPECT_EQ(calls_b, 2);
}

TEST_F(MetaFileWatcherTest, SameContentOrOnlyLineEndingsChangedFiresNothing) {
  Watched& w = open();
  write_meta("{\r\n  \"opstamp\": 1\r\n}\r\n");
  std::atomic<int> calls{0};
  WatchHandle handle = counting(w, calls);
  w.clock->wait_paused();
  ASSERT_EQ(calls, 1);
  write_meta("{\r\n  \"opstamp\": 1\r\n}\r\n");
  w.clock->poll_now();
  // The same line content with "\n" in place of "\r\n": the sum stays equal and the count stays at
  // 1.
  write_meta("{\n  \"opstamp\": 1\n}\n");
  w.clock->poll_now();
  EXPECT_EQ(calls, 1);
  write_meta("{\n  \"opstamp\": 3\n}\n");
  w.clock->poll_now();
  EXPECT_EQ(calls, 2);
}

TEST_F(MetaFileWatcherTest, ADroppedHandleStopsItsCallsFromTheNextBroadcast) {
  Watched& w = open();
  write_meta("1\n");
  std::atomic<int> kept{0}, dropped{0};
  WatchHandle keep = counting(w, kept);
  // The first poll must be over before the second subscription, or that broadcast could reach
  // `dropped` too.
  w.clock->wait_paused();
  WatchHandle drop = counting(w, dropped);
  w.clock->poll_now();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);  // subscribed after the first poll: first called at a change
  write_meta("2\n");
  w.clock->poll_now();
  EXPECT_EQ(dropped, 1);
  drop.reset();
  write_meta("3\n");
  w.clock->poll_now();
  // One call each for "1", "2" and "3"; `dropped` saw "2" alone, between its subscription and its
  // reset.
  EXPECT_EQ(kept, 3);
  EXPECT_EQ(dropped, 1);
}

TEST_F(MetaFileWatcherTest, AMissingMetaFileFiresAtItsFirstSuccessfulRead) {
  Watched& w = open();
  std::atomic<int> calls{0};
  WatchHandle handle = counting(w, calls);
  w.clock->wait_paused();
  // Two polls without a file leave the last sum unset, so the first content read later counts as a
  // change.
  w.clock->poll_now();
  EXPECT_EQ(calls, 0);
  write_meta("{}\n");
  w.clock->poll_now();
  EXPECT_EQ(calls, 1);
}

// Callbacks run in subscription order: the second throws, so the third is not reached and the
// order is 1, 2. With the thrower's handle gone, the next broadcast appends 1, 3.
TEST(WatchCallbackListTest, ACallbackThatThrowsEndsItsBroadcast) {
  WatchCallbackList list;
  std::vector<int> order;
  std::mutex mutex;
  auto record = [&](int i) {
    std::lock_guard lock(mutex);
    order.push_back(i);
  };
  WatchHandle first = list.subscribe([&] { record(1); });
  WatchHandle thrower = list.subscribe([&] {
    record(2);
    throw std::runtime_error("callback failed");
  });
  WatchHandle last = list.subscribe([&] { record(3); });
  auto failed = list.broadcast().wait();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::IndexEngineErrorKind::kSystemError);
  EXPECT_EQ(failed.error().text(), "One of the callback panicked.");
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  thrower.reset();
  EXPECT_TRUE(list.broadcast().wait());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 3}));
  first.reset();
  last.reset();
  EXPECT_TRUE(list.broadcast().wait());  // nothing live: done at once
  // Handles that were dropped no longer occupy the list after a broadcast.
  EXPECT_EQ(list.size(), 0u);
}

}  // namespace
}  // namespace obrinda::directory
