/*
 * Runs the cache functions on real temporary folders and checks names, limits, schedule, locking
 * and temporary files by what ends up on disk. The commit count, the name counter and the answered
 * paths belong to the process and carry over from test to test, so the tests compare differences
 * or first bring the state to a known point. Sparse files reach the byte limit without writing
 * that much data.
 */
#include "src/image_thumbnails/cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "src/image_thumbnails/internal/breakable_mutex.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::image_thumbnails {
namespace {

namespace sfs = std::filesystem;

// A file of `size` bytes that takes no disk space.
void sparse_file(const std::string& path, uint64_t size) {
  // O_TRUNC lets a test call this again on one path to change its size.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed ASSERT leaves this helper, not the test that called it.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Counts as the cache does: entries at any depth, with a link to a folder as one, because the
// iterator does not follow such links by default.
size_t items_in(const std::string& dir) {
  size_t n = 0;
  for (auto it = sfs::recursive_directory_iterator(dir); it != sfs::recursive_directory_iterator(); ++it) ++n;
  return n;
}

TEST(ThumbnailCacheKey, HashesThePathTextAndTheRequestInto64UppercaseDigits) {
  // Fixed digests pin the key layout: a change to a field's order, width or separator would change
  // the names and orphan files already cached.
  EXPECT_EQ(thumbnail_cache_key("/c", "/pics/a.png", 1700000000123, 4096, 384),
            "/c/7504B186CACD4D6060AB0858F148EF4D08C7D7E95883EEE4A630E777338B83B8.png");
  EXPECT_EQ(video_thumbnail_cache_key("/c", "/v/clip.mp4", 17, 99, 384, 216),
            "/c/0390D4BD5124AE62EAAA6946E86ED33C8DD580E2BDE500EBE49C963B29838FD0.jpg");
  // The path text is taken as passed: two spellings of one file are two keys.
  EXPECT_NE(thumbnail_cache_key("/c", "C:\\Pictures\\a.png", 1, 2, 384),
            thumbnail_cache_key("/c", "c:/pictures/a.png", 1, 2, 384));
  // One field differs at a time, which shows that each reaches the hash.
  const std::string base = thumbnail_cache_key("/c", "/a.png", 1, 2, 384);
  EXPECT_NE(base, thumbnail_cache_key("/c", "/a.png", 3, 2, 384));
  EXPECT_NE(base, thumbnail_cache_key("/c", "/a.png", 1, 3, 384));
  EXPECT_NE(base, thumbnail_cache_key("/c", "/a.png", 1, 2, 200));
  // The same two numbers swapped: width and height are separate fields, so their order matters.
  EXPECT_NE(video_thumbnail_cache_key("/c", "/a.png", 1, 2, 384, 216),
            video_thumbnail_cache_key("/c", "/a.png", 1, 2, 216, 384));
}

TEST(ThumbnailCacheKey, TemporaryNamesReplaceTheExtensionWithAFreshNumber) {
  std::string first = thumbnail_temp_path("/c/ABC.png");
  std::string second = thumbnail_temp_path("/c/ABC.jpg");
  ASSERT_TRUE(first.starts_with("/c/ABC.tmp-")) << first;
  ASSERT_TRUE(second.starts_with("/c/ABC.tmp-")) << second;
  // "/c/ABC.tmp-" is 11 characters long, so the rest is the number. Other tests may have moved the
  // counter already, hence a difference of one and no fixed value.
  EXPECT_EQ(std::stoull(second.substr(11)), std::stoull(first.substr(11)) + 1);
}

TEST(ThumbnailCacheLimits, EmptiesTheFolderAtTheItemAndByteLimits) {
  testing::TempDir dir;
  const std::string cache = dir / "cache";
  sfs::create_directories(cache);
  // 4999 items holding 10 MB stay.
  sparse_file(cache + "/big", 10'000'000);
  // Starts at 1 because "big" is the first item: 1 + 4998 = 4999.
  for (int i = 1; i < 4999; ++i) sparse_file(cache + "/f" + std::to_string(i), 1);
  ASSERT_TRUE(enforce_thumbnail_cache_limits(cache).has_value());
  EXPECT_EQ(items_in(cache), 4999u);
  // The 5000th item, a folder with content, empties the folder; the folder itself stays.
  sfs::create_directories(cache + "/sub/deeper");
  // Both new levels count, which makes 5001 items, and "sub" has to be removed with its content.
  ASSERT_TRUE(enforce_thumbnail_cache_limits(cache).has_value());
  EXPECT_EQ(items_in(cache), 0u);
  EXPECT_TRUE(sfs::is_directory(cache));

  // Exactly 1 GiB stays; one byte more empties the folder.
  sparse_file(cache + "/a", 1ull << 29);
  // 2^29 + (2^29 - 1) + 1 is exactly 2^30; with three items, the byte limit alone decides.
  sparse_file(cache + "/b", (1ull << 29) - 1);
  sparse_file(cache + "/c", 1);
  ASSERT_TRUE(enforce_thumbnail_cache_limits(cache).has_value());
  EXPECT_EQ(items_in(cache), 3u);
  sparse_file(cache + "/c", 2);
  ASSERT_TRUE(enforce_thumbnail_cache_limits(cache).has_value());
  EXPECT_EQ(items_in(cache), 0u);
}

TEST(ThumbnailCacheLimits, LinksCountAsOneEmptyItemAndOnlyTheLinkIsCleared) {
  testing::TempDir dir;
  const std::string cache = dir / "cache";
  sfs::create_directories(cache);
  sfs::create_directories(dir / "outside");
  for (int i = 0; i < 10; ++i) sparse_file(dir / ("outside/" + std::to_string(i)), 200'000'000);
  // 4998 empty files and the link make 4999, one below the limit. The first check passes only if
  // the link counts once and adds no bytes; "last" then brings the total to 5000.
  for (int i = 0; i < 4998; ++i) sparse_file(cache + "/f" + std::to_string(i), 0);
  // Followed, the link would add 10 items and 2 GB.
  sfs::create_directory_symlink(dir / "outside", cache + "/link");
  ASSERT_TRUE(enforce_thumbnail_cache_limits(cache).has_value());
  EXPECT_EQ(items_in(cache), 4999u);
  sparse_file(cache + "/last", 0);
  ASSERT_TRUE(enforce_thumbnail_cache_limits(cache).has_value());
  EXPECT_EQ(items_in(cache), 0u);
  EXPECT_EQ(items_in(dir / "outside"), 10u);
}

TEST(ThumbnailCacheLimits, AClearSparesTemporariesInFlightAndTheFilesJustAnswered) {
  testing::TempDir dir;
  const std::string cache = dir / "cache";
  sfs::create_directories(cache);
  for (int i = 0; i < 4990; ++i) sparse_file(cache + "/f" + std::to_string(i), 1);
  const std::string hit = thumbnail_cache_key(cache, "/hit.png", 1, 2, 384);
  testing::write_file(hit, "hit");
  // This lookup records the hit as answered, which is what spares it later. It may also run a
  // limits check, harmless at 4991 items.
  auto found = look_up_before_producing(cache, hit);
  ASSERT_TRUE(found.has_value() && found->has_value());
  const std::string made = thumbnail_cache_key(cache, "/made.png", 1, 2, 384);
  const std::string producing = thumbnail_cache_key(cache, "/producing.png", 1, 2, 384);
  // Held in an optional so that the test can end the registration by hand, after the clear and the
  // commit.
  std::optional<InFlightTemp> in_flight(std::in_place, producing);
  {
    // The registration ends with this scope, so "made" survives the clear through the answered
    // paths alone.
    InFlightTemp temp(made);
    ASSERT_TRUE(write_temp_file(temp.path(), "", "", [](const ByteSink& sink) { return sink("made"); }));
    ASSERT_EQ(commit_thumbnail(temp.path(), made, ""), made);
  }
  ASSERT_TRUE(write_temp_file(in_flight->path(), "", "", [](const ByteSink& sink) { return sink("half"); }));
  // A temporary file whose request is over is cleared like any other item.
  const std::string stale = thumbnail_temp_path(producing);
  // The path came from thumbnail_temp_path, which registers nothing.
  testing::write_file(stale, "left by a request that ended");
  // 4990 files, the hit, the made thumbnail, two temporaries and these 10 give 5004 items, past
  // the limit.
  for (int i = 0; i < 10; ++i) sparse_file(cache + "/g" + std::to_string(i), 1);

  ASSERT_TRUE(enforce_thumbnail_cache_limits(cache).has_value());
  // Left are the hit, the made thumbnail and the temporary still in flight.
  EXPECT_EQ(items_in(cache), 3u);
  EXPECT_EQ(testing::read_file(hit), "hit");
  EXPECT_EQ(testing::read_file(made), "made");
  EXPECT_FALSE(sfs::exists(stale));
  // The request still producing commits as if nothing happened.
  EXPECT_EQ(commit_thumbnail(in_flight->path(), producing, "Failed to finalize image thumbnail: "), producing);
  in_flight.reset();
  EXPECT_EQ(testing::read_file(producing), "half");
}

TEST(ThumbnailCacheLimits, AMissingFolderFailsTheCheck) {
  testing::TempDir dir;
  // A missing folder is an error and not an empty cache: the listing fails before anything is
  // counted.
  auto result = enforce_thumbnail_cache_limits(dir / "missing");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("Failed to read thumbnail cache directory: "))
      << result.error().message;
}

TEST(ThumbnailCacheSchedule, ChecksFirstThenAfterEvery100Commits) {
  // Other tests of this process may have run the first check and committed already: 100 more
  // commits make the check due whatever the count was, and taking it starts the count afresh.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(note_thumbnail_written().has_value());
  // Runs at most once: each branch that answers true also zeroes the count, so the next call
  // answers false and leaves a known count of 0.
  while (*should_check_thumbnail_cache_limits()) {
  }
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(note_thumbnail_written().has_value());
  EXPECT_FALSE(*should_check_thumbnail_cache_limits());
  ASSERT_TRUE(note_thumbnail_written().has_value());
  EXPECT_TRUE(*should_check_thumbnail_cache_limits());
  EXPECT_FALSE(*should_check_thumbnail_cache_limits());
}

TEST(BreakableMutex, AFailureEscapingWhileHeldBreaksItForGood) {
  BreakableMutex mutex;
  ASSERT_TRUE(mutex.lock("Failed to lock x: ").has_value());
  EXPECT_FALSE(mutex.broken());
  // An exception already in flight when the guard was made does not count.
  try {
    throw std::runtime_error("outer");
  } catch (...) {
    auto guard = mutex.lock("Failed to lock x: ");
    ASSERT_TRUE(guard.has_value());
  }
  EXPECT_FALSE(mutex.broken());
  try {
    // The exception destroys this guard while unwinding, and that is what breaks the mutex.
    auto guard = mutex.lock("Failed to lock x: ");
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.broken());
  for (int i = 0; i < 2; ++i) {  // not held after a refusal
    auto refused = mutex.lock("Failed to lock x: ");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Failed to lock x: poisoned lock: another task failed inside");
  }
}

TEST(ThumbnailTempFile, FailuresRemoveTheFileAndStaleFilesAreReplaced) {
  testing::TempDir dir;
  const std::string temp = dir / "X.tmp-0";
  testing::write_file(temp, "stale from an earlier process");
  auto written = write_temp_file(temp, "Failed to create: ", "Failed to write: ", [](const ByteSink& sink) {
    // Larger than the 8192-byte buffer, so it is written directly, and the "a" waiting there has
    // to go out first; the comparison below would show a wrong order.
    std::string big(20000, 'b');
    if (auto r = sink("a"); !r) return r;
    return sink(big);
  });
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(testing::read_file(temp), "a" + std::string(20000, 'b'));

  // "partial" is still in the buffer when the producer fails, so the file is removed without
  // having received it.
  auto failed = write_temp_file(dir / "Y.tmp-1", "Failed to create: ", "Failed to write: ", [](const ByteSink& sink) {
    if (auto r = sink("partial"); !r) return r;
    return Result<void>(fail("encoder gave up"));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Failed to write: encoder gave up");
  EXPECT_FALSE(sfs::exists(dir / "Y.tmp-1"));

  // The folder "none" does not exist, so creation fails and the producer is not run.
  auto uncreatable = write_temp_file(
      dir / "none/Z.tmp-2", "Failed to create: ", "Failed to write: ", [](const ByteSink&) { return Result<void>(); });
  ASSERT_FALSE(uncreatable.has_value());
  EXPECT_TRUE(uncreatable.error().message.starts_with("Failed to create: ")) << uncreatable.error().message;
}

}  // namespace
}  // namespace nolvo::image_thumbnails
