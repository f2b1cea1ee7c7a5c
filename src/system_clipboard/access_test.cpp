/*
 * Exercises with_open_clipboard over an in-process backend: waiting for a clipboard that is held
 * elsewhere, reporting failed calls, and running operations one at a time through a shared mutex.
 * The fixture gives each test a fresh backend, mutex and Clipboard, and place_text is the ordinary
 * operation: empty, then set one format. Tests tell the backend beforehand to stay held or to
 * fail, and its close count then shows whether the clipboard was opened and closed again.
 */
#include "src/system_clipboard/access.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace nolvo::system_clipboard {
namespace {

using namespace std::chrono_literals;
namespace cf = platform::clipboard_format;

struct AccessTest : ::testing::Test {
  platform::InProcessClipboard backend;
  ClipboardMutex mutex;
  // Holds pointers to the two members above, so they must be declared first and outlive it.
  Clipboard clipboard{&backend, &mutex, {}};

  Result<void> place_text() {
    return with_open_clipboard(clipboard, [](platform::ClipboardBackend& b) -> Result<void> {
      if (auto r = empty_clipboard(b); !r) return r;
      const uint8_t text[] = {'x', 0};
      return set_clipboard_global_data(b, cf::kUnicodeText, text);
    });
  }
};

TEST_F(AccessTest, HeldBrieflyByAnotherProgramSucceedsOnALaterTry) {
  // 50 ms fits inside the 105 ms that seven waits of 15 ms cover.
  backend.hold_for(50ms);
  EXPECT_TRUE(place_text());
  EXPECT_EQ(backend.close_count(), 1u);
}

TEST_F(AccessTest, HeldThroughAllAttemptsFailsWithoutClosingAndTheNextCallWorks) {
  int sleeps = 0;
  clipboard.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, 15ms);
    ++sleeps;
    std::this_thread::sleep_for(d);
  };
  // The hold must outlast all the waits: 7 * 15 = 105 ms, well short of 200.
  backend.hold_for(200ms);
  auto held = place_text();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, "OpenClipboard failed: Access is denied. (0x80070005)");
  EXPECT_EQ(sleeps, 7);
  EXPECT_EQ(backend.close_count(), 0u);
  // About 105 ms went by in the retries, so 120 more reach 225 and the hold has ended.
  std::this_thread::sleep_for(120ms);
  EXPECT_TRUE(place_text());
}

TEST_F(AccessTest, AFreeClipboardOpensAtOnce) {
  // Any wait at all fails the test, so the first attempt must succeed.
  clipboard.sleep = [](std::chrono::milliseconds) { ADD_FAILURE() << "slept"; };
  EXPECT_TRUE(place_text());
}

TEST_F(AccessTest, AFailingSetNamesTheFormatNumber) {
  // 5 is the Win32 access denied code, which the message shows as 0x80070005.
  backend.fail_next_set(49161, 5);
  auto placed = with_open_clipboard(clipboard, [](platform::ClipboardBackend& b) -> Result<void> {
    if (auto r = empty_clipboard(b); !r) return r;
    const uint8_t four[] = {1, 2, 3, 4};
    return set_clipboard_global_data(b, 49161, four);
  });
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message, "SetClipboardData format 49161 failed: Access is denied. (0x80070005)");
  EXPECT_EQ(backend.close_count(), 1u);
}

TEST_F(AccessTest, AFailingEmptyIsReported) {
  backend.fail_next_empty(5);
  auto placed = place_text();
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message, "EmptyClipboard failed: Access is denied. (0x80070005)");
}

TEST_F(AccessTest, AnOperationEndingByAnExceptionBreaksTheMutexForGood) {
  EXPECT_THROW(with_open_clipboard(clipboard,
                                   [](platform::ClipboardBackend&) -> Result<void> {
                                     throw std::runtime_error("unexpected");
                                   }),
               std::runtime_error);
  EXPECT_EQ(backend.close_count(), 1u);  // the clipboard was still closed
  // The second round shows that a failed lock does not repair the mutex.
  for (int i = 0; i < 2; ++i) {
    auto later = place_text();
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, "Failed to lock clipboard mutex");
  }
  EXPECT_TRUE(mutex.broken());
}

TEST_F(AccessTest, OperationsFromTwoThreadsRunOneAfterTheOther) {
  std::atomic<int> inside = 0;
  std::atomic<int> overlaps = 0;
  auto work = [&] {
    for (int i = 0; i < 20; ++i) {
      auto r = with_open_clipboard(clipboard, [&](platform::ClipboardBackend&) -> Result<void> {
        // fetch_add returns the count before the addition, so a nonzero result means the other
        // thread is still inside. The sleep below widens the window in which an overlap would
        // show.
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(100us);
        inside.fetch_sub(1);
        return {};
      });
      EXPECT_TRUE(r);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(backend.close_count(), 40u);
}

}  // namespace
}  // namespace nolvo::system_clipboard
