/*
 * Runs size requests against real temporary folders and checks how they share, wait for, cancel
 * and repeat walks. A gate installed as a listing hook stops a walk at a subfolder, so a test can
 * act while the calculation is known to be active, then release it and collect the answer. Walks
 * are counted as differences from a starting value, since the counter runs on from test to test.
 * Requests that must overlap run through std::async.
 */
#include "src/dir_size/internal/scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "platform/dir_walk.hpp"
#include "base/thread_name.hpp"
#include "platform/thread.hpp"
#include "src/dir_size/cache.hpp"
#include "src/dir_size/requests.hpp"
#include "src/dir_size/walk.hpp"
#include "testing/listing_hook.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::dir_size {
namespace {

using namespace std::chrono_literals;

// Records events under a mutex, as the sink may run on another thread than the one that counts.
struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, OrderedJson>> seen;
  EventSink sink() {
    // Captures this, so the object has to outlive the requests that hold the sink.
    return [this](std::string_view event, const OrderedJson& payload) {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::string(event), payload);
    };
  }
  size_t count(std::string_view event) {
    std::lock_guard lock(mutex);
    return std::count_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == event; });
  }
};

// A hook that holds the opening of `path` until released.
class Gate {
 public:
  explicit Gate(std::string path) : path_(std::move(path)) {}
  // Flags entry before blocking, so entered() tells that the walk has reached the folder. The wait
  // ends after 5 s at the latest, which keeps a failed test from hanging, and the empty answer
  // reports no error.
  std::optional<platform::SysError> operator()(std::string_view path) {
    if (path == path_) {
      entered_ = true;
      std::unique_lock lock(mutex_);
      open_.wait_for(lock, 5s, [&] { return released_; });
    }
    return std::nullopt;
  }
  // The flag stays set, so a later walk of the same folder passes straight through; the restart
  // test relies on that.
  void release() {
    {
      // Set under the lock, so a waiter between its check and its sleep cannot miss the change.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    open_.notify_all();
  }
  bool entered() const { return entered_.load(); }

 private:
  std::string path_;
  std::atomic<bool> entered_{false};
  std::mutex mutex_;
  std::condition_variable open_;
  bool released_ = false;
};

// Polls at most 500 times with 5 ms between, about 2.5 s, and returns without saying whether the
// condition came true.
void wait_for(const std::function<bool()>& condition) {
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(5ms);
}

TEST(DirSizeScheduler, OneWalkForRepeatedPathsAndAnEvent) {
  testing::TempDir dir;
  testing::write_file(dir / "f", "0123456789");
  Events events;
  uint64_t walks = dir_size_walk_count();
  // The second request for the folder joins the first or finds its cached result, so either way
  // there is one walk and one event.
  std::vector<DirSizeResult> r = run_dir_size_batch({dir.path(), dir.path()}, batch_options(5000, {}, {}, events.sink()));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], r[1]);
  EXPECT_EQ(r[0].status, DirSizeStatus::kComplete);
  EXPECT_EQ(r[0].size, 10u);
  EXPECT_EQ(dir_size_walk_count() - walks, 1u);
  EXPECT_EQ(events.count("dir-size-result"), 1u);
  // The next batch answers from the cache: no walk, no event.
  r = run_dir_size_batch({dir.path()}, batch_options(5000, {}, {}, events.sink()));
  EXPECT_EQ(r[0].size, 10u);
  EXPECT_EQ(dir_size_walk_count() - walks, 1u);
  EXPECT_EQ(events.count("dir-size-result"), 1u);
  // Without the cache the folder is walked again.
  r = run_dir_size_batch({dir.path()}, batch_options(5000, false, {}, events.sink()));
  EXPECT_EQ(dir_size_walk_count() - walks, 2u);
  EXPECT_EQ(events.count("dir-size-result"), 2u);
}

TEST(DirSizeScheduler, ConcurrentRequestsShareOneWalk) {
  testing::TempDir dir;
  testing::write_file(dir / "sub/f", "abc");
  Gate gate(dir / "sub");
  // The hook holds a reference, as a Gate cannot be copied; being declared later, it goes away
  // before the gate.
  testing::ScopedListingHook hook(std::ref(gate));
  uint64_t walks = dir_size_walk_count();
  auto first = std::async(std::launch::async, [&] { return run_dir_size_batch({dir.path()}, batch_options(4000, {}, {}, {})); });
  // Once the gate is entered, the first calculation is registered, so the second request finds it
  // running.
  wait_for([&] { return gate.entered(); });
  // The same time-out as the first, which is what allows joining.
  auto second = std::async(std::launch::async, [&] { return run_dir_size_batch({dir.path()}, batch_options(4000, {}, {}, {})); });
  // Gives the second request time to join while the walk is held.
  std::this_thread::sleep_for(50ms);
  gate.release();
  auto a = first.get(), b = second.get();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0].size, 3u);
  EXPECT_EQ(dir_size_walk_count() - walks, 1u);
}

TEST(DirSizeScheduler, RequirePinWithoutPinIsCancelledAtOnce) {
  testing::TempDir dir;
  uint64_t walks = dir_size_walk_count();
  auto r = run_dir_size_batch({dir.path()}, batch_options({}, {}, true, {}));
  // The counts are 0 and the path is the key, as the request is refused before a job exists.
  EXPECT_EQ(r[0], (DirSizeResult{dir.path(), 0, DirSizeStatus::kCancelled, 0, 0, std::nullopt, 0}));
  EXPECT_EQ(dir_size_walk_count(), walks);
  EXPECT_FALSE(is_dir_size_active(dir.path()));
}

TEST(DirSizeScheduler, MissingFolderIsAnErrorRecord) {
  testing::TempDir dir;
  auto r = run_dir_size_batch({dir / "missing"}, batch_options({}, {}, {}, {}));
  EXPECT_EQ(r[0].status, DirSizeStatus::kError);
  EXPECT_EQ(r[0].error, "Path does not exist");
}

TEST(DirSizeScheduler, CancelAnswersCancelledAndCachesNothing) {
  testing::TempDir dir;
  testing::write_file(dir / "sub/f", "abc");
  Gate gate(dir / "sub");
  testing::ScopedListingHook hook(std::ref(gate));
  Events events;
  auto pending = std::async(std::launch::async,
                            [&] { return run_dir_size_batch({dir.path()}, batch_options({}, {}, {}, events.sink())); });
  // Cancelling after the walk has entered the gate tests a running walk rather than a queued job.
  wait_for([&] { return gate.entered(); });
  EXPECT_TRUE(cancel_dir_size(dir.path()));
  gate.release();
  auto r = pending.get();
  EXPECT_EQ(r[0].status, DirSizeStatus::kCancelled);
  EXPECT_FALSE(peek_dir_size_cache(dir.path()));
  EXPECT_EQ(events.count("dir-size-result"), 0u);
}

TEST(DirSizeScheduler, PinnedRequestStartsOverOnceAfterCancel) {
  testing::TempDir dir;
  testing::write_file(dir / "sub/f", "abc");
  // The pin has to exist before the request, which is refused without one.
  pin_dir_sizes({dir.path()});
  Gate gate(dir / "sub");
  testing::ScopedListingHook hook(std::ref(gate));
  uint64_t walks = dir_size_walk_count();
  auto pending = std::async(std::launch::async, [&] { return run_dir_size_batch({dir.path()}, batch_options({}, {}, true, {})); });
  wait_for([&] { return gate.entered(); });
  // Cancelling leaves the pin in place, which is what the restart checks for.
  EXPECT_TRUE(cancel_dir_size(dir.path()));
  gate.release();
  auto r = pending.get();
  // Cancelled while still pinned: the request started over with a walk of its own.
  EXPECT_EQ(r[0].status, DirSizeStatus::kComplete);
  EXPECT_EQ(r[0].size, 3u);
  EXPECT_EQ(dir_size_walk_count() - walks, 2u);
  unpin_dir_sizes({dir.path()});
}

TEST(DirSizeScheduler, LastUnpinCancelsWithoutStartingOver) {
  testing::TempDir dir;
  testing::write_file(dir / "sub/f", "abc");
  pin_dir_sizes({dir.path()});
  Gate gate(dir / "sub");
  testing::ScopedListingHook hook(std::ref(gate));
  uint64_t walks = dir_size_walk_count();
  auto pending = std::async(std::launch::async, [&] { return run_dir_size_batch({dir.path()}, batch_options({}, {}, true, {})); });
  wait_for([&] { return gate.entered(); });
  // Removing the only pin cancels the walk and leaves nothing for the restart check to find, hence
  // one walk.
  unpin_dir_sizes({dir.path()});
  gate.release();
  auto r = pending.get();
  EXPECT_EQ(r[0].status, DirSizeStatus::kCancelled);
  EXPECT_EQ(dir_size_walk_count() - walks, 1u);
}

TEST(DirSizeScheduler, ObservingRequestWaitsAtMostItsTimeOut) {
  testing::TempDir dir;
  testing::write_file(dir / "sub/f", "abc");
  Gate gate(dir / "sub");
  testing::ScopedListingHook hook(std::ref(gate));
  // No time-out here, against 100 ms below, so the two cannot share a calculation.
  auto slow = std::async(std::launch::async, [&] { return schedule_dir_size(dir.path(), single_options({}, {})); });
  wait_for([&] { return gate.entered(); });
  // A batch request with another time-out cannot join; after 100 ms it answers the running
  // calculation's progress, while the gate still holds that calculation.
  auto r = run_dir_size_batch({dir.path()}, batch_options(100, {}, {}, {}));
  EXPECT_EQ(r[0].status, DirSizeStatus::kPartial);
  EXPECT_EQ(r[0].dir_count, 1u);  // the root scan's count, from the progress counters
  gate.release();
  EXPECT_EQ(slow.get().status, DirSizeStatus::kComplete);
}

// Time-outs beyond the clock's range (the decoder takes any u64 of milliseconds) never pass:
// they used to wrap into the past and answer an empty "Partial" at once.
TEST(DirSizeScheduler, TimeOutsBeyondTheClockNeverPass) {
  testing::TempDir dir;
  testing::write_file(dir / "f", "0123456789");
  // With a 64-bit nanosecond count this is 9,223,372,036,854 ms, the longest time-out that
  // converts without overflow; the list tries it, one more, and values far above.
  const uint64_t largest_in_range = static_cast<uint64_t>(std::chrono::nanoseconds::max().count()) / 1'000'000;
  for (uint64_t ms : {UINT64_MAX, largest_in_range, largest_in_range + 1, UINT64_MAX / 1000}) {
    DirSizeResult single = schedule_dir_size(dir.path(), single_options(ms, {}));
    EXPECT_EQ(single.status, DirSizeStatus::kComplete) << ms;
    EXPECT_EQ(single.size, 10u) << ms;
    // The cache is switched off so that the batch walks instead of reusing a stored size.
    std::vector<DirSizeResult> batch = run_dir_size_batch({dir.path()}, batch_options(ms, false, {}, {}));
    EXPECT_EQ(batch[0].status, DirSizeStatus::kComplete) << ms;
    EXPECT_EQ(batch[0].size, 10u) << ms;
  }

  // A batch that cannot join a running calculation waits for it for as long as its time-out.
  testing::TempDir held;
  testing::write_file(held / "sub/f", "abc");
  Gate gate(held / "sub");
  testing::ScopedListingHook hook(std::ref(gate));
  auto slow = std::async(std::launch::async, [&] { return schedule_dir_size(held.path(), single_options({}, {})); });
  wait_for([&] { return gate.entered(); });
  auto batch = std::async(std::launch::async, [&] { return run_dir_size_batch({held.path()}, batch_options(UINT64_MAX, {}, {}, {})); });
  // A deadline in the past would give an answer at once; still waiting after 100 ms shows that the
  // time-out holds.
  EXPECT_EQ(batch.wait_for(100ms), std::future_status::timeout);
  gate.release();
  std::vector<DirSizeResult> r = batch.get();
  EXPECT_EQ(r[0].status, DirSizeStatus::kComplete);
  EXPECT_EQ(r[0].size, 3u);
  EXPECT_EQ(slow.get().status, DirSizeStatus::kComplete);
}

TEST(DirSizeScheduler, RequestWithoutCacheWaitsThenWalksItself) {
  testing::TempDir dir;
  testing::write_file(dir / "sub/f", "abc");
  Gate gate(dir / "sub");
  testing::ScopedListingHook hook(std::ref(gate));
  uint64_t walks = dir_size_walk_count();
  auto first = std::async(std::launch::async, [&] { return schedule_dir_size(dir.path(), single_options({}, {})); });
  wait_for([&] { return gate.entered(); });
  // Same folder and time-out, yet without the cache it may not join.
  auto second = std::async(std::launch::async, [&] { return schedule_dir_size(dir.path(), single_options({}, {})); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);  // it waits for the first
  gate.release();
  EXPECT_EQ(first.get().status, DirSizeStatus::kComplete);
  DirSizeResult r = second.get();
  EXPECT_EQ(r.status, DirSizeStatus::kComplete);
  EXPECT_EQ(r.size, 3u);
  // The second request walks after the first has ended instead of taking over its result.
  EXPECT_EQ(dir_size_walk_count() - walks, 2u);
}

TEST(DirSizeScheduler, ObservingRequestAnswersFromAFittingCacheEntry) {
  testing::TempDir dir;
  testing::write_file(dir / "sub/f", "abc");
  Gate gate(dir / "sub");
  testing::ScopedListingHook hook(std::ref(gate));
  auto slow = std::async(std::launch::async, [&] { return schedule_dir_size(dir.path(), single_options({}, {})); });
  wait_for([&] { return gate.entered(); });
  // The batch request cannot join (another time-out) and finds nothing cached at first; an
  // entry that fits it arrives while it waits, and answers it when its time-out has passed.
  auto batch = std::async(std::launch::async, [&] { return run_dir_size_batch({dir.path()}, batch_options(300, {}, {}, {})); });
  // Lets the batch request get past its own first cache lookup, which has to miss.
  std::this_thread::sleep_for(50ms);
  DirSizeCacheEntry partial;
  // 5 s covers the requested 300 ms, so the Partial entry fits.
  partial.timeout = 5s;
  // Unlike the true size of 3 bytes, so an answer of 42 shows that the cache entry was used.
  partial.size = 42;
  partial.cached_at = cache_timestamp();
  // The largest value, so no modified time of the folder can be later.
  partial.folder_modified_ms = UINT64_MAX;
  partial.status = DirSizeStatus::kPartial;
  store_dir_size_cache(dir.path(), partial);
  auto r = batch.get();
  EXPECT_EQ(r[0].status, DirSizeStatus::kPartial);
  EXPECT_EQ(r[0].size, 42u);
  gate.release();
  EXPECT_EQ(slow.get().status, DirSizeStatus::kComplete);
}

TEST(DirSizeScheduler, JobsRunOnTheNamedPools) {
  testing::TempDir dir;
  std::mutex mutex;
  std::vector<std::string> names;
  // Notes the thread that opens the root folder, once per walk.
  testing::ScopedListingHook hook([&](std::string_view path) -> std::optional<platform::SysError> {
    if (path == dir.path()) {
      std::lock_guard lock(mutex);
      names.emplace_back(current_thread_name());
    }
    return std::nullopt;
  });
  // The calls run one after the other, so names keeps their order: first without a time-out, then
  // with 1000 ms.
  schedule_dir_size(dir.path(), single_options({}, {}));
  schedule_dir_size(dir.path(), single_options(1000, {}));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with("dir-size-full-")) << names[0];
  // "dir-size-" is also the start of "dir-size-full-", so the check after this one is needed to
  // tell the two pools apart.
  EXPECT_TRUE(names[1].starts_with("dir-size-")) << names[1];
  EXPECT_FALSE(names[1].starts_with("dir-size-full-")) << names[1];
}

}  // namespace
}  // namespace nolvo::dir_size
