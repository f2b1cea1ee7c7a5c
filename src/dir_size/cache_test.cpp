/*
 * Checks the size cache through its public functions, with the wall clock replaced so that tests
 * move time by assigning one global. Each test stores hand-made entries and then looks them up,
 * which applies the age, time-out and folder checks, or peeks at them, which shows what is stored
 * without changing the eviction order. The cache outlives a single test, so the fixture empties it
 * on both sides.
 */
#include "src/dir_size/cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "src/dir_size/registry.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::dir_size {
namespace {

using namespace std::chrono_literals;

// Shared by the tests and not reset by the fixture, so a test that moves it puts the old value
// back.
std::atomic<int64_t> g_now{1'000'000};
int64_t fake_now() { return g_now.load(); }

// Folds the modified time into milliseconds, dropping the remainder: 5 s and 1,999,999 ns give
// 5001.
uint64_t modified_ms(const std::string& path) {
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  EXPECT_TRUE(meta.has_value());
  return static_cast<uint64_t>(meta->modified.seconds) * 1000 + meta->modified.nanoseconds / 1'000'000;
}

// Stamps the entry with the fake clock, so it has age 0 until a test moves g_now.
DirSizeCacheEntry entry(DirSizeStatus status, Timeout timeout, uint64_t folder_ms, uint64_t size = 7) {
  DirSizeCacheEntry e;
  e.timeout = timeout;
  e.size = size;
  e.file_count = 2;
  e.dir_count = 1;
  e.skipped_count = 0;
  e.cached_at = static_cast<uint64_t>(g_now.load());
  e.folder_modified_ms = folder_ms;
  e.status = status;
  return e;
}

class DirSizeCache : public ::testing::Test {
 protected:
  void SetUp() override { clear_dir_size_cache(); }
  void TearDown() override { clear_dir_size_cache(); }
  ScopedWallClock clock_{&fake_now};
  testing::TempDir dir_;
};

TEST_F(DirSizeCache, PartialEntryFitsOnlyShorterOrEqualTimeOuts) {
  store_dir_size_cache(dir_.path(), entry(DirSizeStatus::kPartial, 2s, modified_ms(dir_.path())));
  struct Case { Timeout requested; bool hit; };
  // The stored limit is 2 s; one nanosecond more already misses, and a request without a limit
  // does not fit a Partial entry.
  const Case cases[] = {{1s, true}, {2s, true}, {2s + 1ns, false}, {3s, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    auto r = lookup_dir_size_cache(dir_.path(), c.requested);
    EXPECT_EQ(r.has_value(), c.hit) << (c.requested ? c.requested->count() : -1);
    if (r) {
      EXPECT_EQ(r->status, DirSizeStatus::kPartial);
      EXPECT_EQ(r->size, 7u);
      EXPECT_EQ(r->path, dir_.path());
      EXPECT_EQ(r->error, std::nullopt);
    }
  }
  // A Complete entry fits any request.
  store_dir_size_cache(dir_.path(), entry(DirSizeStatus::kComplete, std::nullopt, modified_ms(dir_.path())));
  EXPECT_TRUE(lookup_dir_size_cache(dir_.path(), std::nullopt));
  EXPECT_TRUE(lookup_dir_size_cache(dir_.path(), 1s));
}

TEST_F(DirSizeCache, AgeLimitIs300Seconds) {
  store_dir_size_cache(dir_.path(), entry(DirSizeStatus::kComplete, std::nullopt, modified_ms(dir_.path())));
  int64_t stored = g_now.load();
  // One second past the limit of 300 misses; exactly 300 still hits.
  g_now = stored + 301;
  EXPECT_FALSE(lookup_dir_size_cache(dir_.path(), std::nullopt));
  g_now = stored + 300;  // the miss above did not remove the entry
  EXPECT_TRUE(lookup_dir_size_cache(dir_.path(), std::nullopt));
  g_now = -5;  // a clock before 1970 skips the age test
  EXPECT_TRUE(lookup_dir_size_cache(dir_.path(), std::nullopt));
  g_now = stored;
}

TEST_F(DirSizeCache, FolderModifiedAfterTheWalkMisses) {
  uint64_t ms = modified_ms(dir_.path());
  // One millisecond less than the folder's real modified time looks like a change after the walk;
  // the equal time below still counts as fresh.
  store_dir_size_cache(dir_.path(), entry(DirSizeStatus::kComplete, std::nullopt, ms - 1));
  EXPECT_FALSE(lookup_dir_size_cache(dir_.path(), std::nullopt));
  store_dir_size_cache(dir_.path(), entry(DirSizeStatus::kComplete, std::nullopt, ms));
  EXPECT_TRUE(lookup_dir_size_cache(dir_.path(), std::nullopt));
  // Metadata that cannot be read skips the test.
  std::string gone = dir_ / "gone";
  store_dir_size_cache(gone, entry(DirSizeStatus::kComplete, std::nullopt, 0));
  EXPECT_TRUE(lookup_dir_size_cache(gone, std::nullopt));
}

TEST_F(DirSizeCache, LeastRecentlyUsedIsEvicted) {
  auto key = [&](size_t i) { return fmt::format("{}/missing/k{}", dir_.path(), i); };
  // A Partial entry without a time-out fits no request, which lets the lookup below miss while
  // still refreshing k0.
  store_dir_size_cache(key(0), entry(DirSizeStatus::kPartial, std::nullopt, 0));
  // With k0 this makes 2000 entries, k0 to k1999, so the cache is full but nothing has been
  // dropped.
  for (size_t i = 1; i < kDirSizeCacheCapacity; ++i) store_dir_size_cache(key(i), entry(DirSizeStatus::kComplete, {}, 0));
  // A lookup makes k0 the most recent even when the entry does not fit.
  EXPECT_FALSE(lookup_dir_size_cache(key(0), 1s));
  // The 2001st key pushes out k1, the oldest once k0 was refreshed.
  store_dir_size_cache(key(kDirSizeCacheCapacity), entry(DirSizeStatus::kComplete, {}, 0));
  EXPECT_TRUE(peek_dir_size_cache(key(0)));
  EXPECT_FALSE(peek_dir_size_cache(key(1)));
  EXPECT_TRUE(peek_dir_size_cache(key(2)));
  EXPECT_TRUE(peek_dir_size_cache(key(kDirSizeCacheCapacity)));
}

TEST_F(DirSizeCache, InvalidateRemovesKeyAndEverythingBelow) {
  // "C:/ab" shares the bytes of "C:/a" without lying below it, and "c:/a/x" differs in the case of
  // the drive letter.
  for (const char* k : {"C:/a", "C:/a/x/y", "C:/ab", "C:/", "c:/a/x"}) {
    store_dir_size_cache(k, entry(DirSizeStatus::kComplete, {}, 0));
  }
  invalidate_dir_size_cache({"C:/a"});
  EXPECT_FALSE(peek_dir_size_cache("C:/a"));
  EXPECT_FALSE(peek_dir_size_cache("C:/a/x/y"));
  EXPECT_TRUE(peek_dir_size_cache("C:/ab"));
  EXPECT_TRUE(peek_dir_size_cache("C:/"));
  EXPECT_TRUE(peek_dir_size_cache("c:/a/x"));
  invalidate_dir_size_cache({"C:/"});
  EXPECT_FALSE(peek_dir_size_cache("C:/ab"));
  EXPECT_FALSE(peek_dir_size_cache("C:/"));
  EXPECT_TRUE(peek_dir_size_cache("c:/a/x"));
}

TEST_F(DirSizeCache, RemapMovesKeysAndLeavesAliases) {
  std::string a = dir_ / "a", b = dir_ / "b";
  store_dir_size_cache(a, entry(DirSizeStatus::kComplete, {}, 0, 1));
  store_dir_size_cache(a + "/x", entry(DirSizeStatus::kComplete, {}, 0, 2));
  // A sibling whose name merely begins like the renamed folder; it must keep its key.
  store_dir_size_cache(a + "b", entry(DirSizeStatus::kComplete, {}, 0, 3));
  // The trailing slash is ignored, so the key without one moves too.
  remap_dir_size_cache(a + "/", b);
  EXPECT_FALSE(peek_dir_size_cache(a));
  EXPECT_EQ(peek_dir_size_cache(b)->size, 1u);
  EXPECT_EQ(peek_dir_size_cache(b + "/x")->size, 2u);
  EXPECT_EQ(peek_dir_size_cache(a + "b")->size, 3u);
  // A result stored for the old path lands under the new key.
  EXPECT_EQ(resolve_dir_size_alias(a + "/x"), b + "/x");
  store_dir_size_cache(a, entry(DirSizeStatus::kComplete, {}, 0, 9));
  EXPECT_EQ(peek_dir_size_cache(b)->size, 9u);
  EXPECT_FALSE(peek_dir_size_cache(a));
}

}  // namespace
}  // namespace nolvo::dir_size
