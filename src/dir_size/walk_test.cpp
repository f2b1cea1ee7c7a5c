/*
 * Runs real walks over temporary folder trees and checks both the returned record and what the
 * cache holds afterwards. Expected numbers come from a separate count with the standard library or
 * are worked out by hand. Listing hooks stand in for folders that are slow or cannot be opened,
 * and they also set the cancel flag at a known moment. The tests with sleeps depend on the order
 * of the times they use.
 */
#include "src/dir_size/walk.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/dir_walk.hpp"
#include "src/dir_size/cache.hpp"
#include "testing/listing_hook.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::dir_size {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

struct Reference {
  uint64_t bytes = 0, files = 0, folders = 0;
};

// What `find -type f` and `find -type d` count below `root`, links not followed.
Reference reference_counts(const std::string& root) {
  Reference r;
  // The iterator does not enter linked folders by default, and `symlink_status` keeps a link from
  // passing for its target.
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    stdfs::file_status st = e.symlink_status();
    if (stdfs::is_regular_file(st)) {
      r.bytes += e.file_size();
      ++r.files;
    } else if (stdfs::is_directory(st)) {
      ++r.folders;
    }
  }
  return r;
}

// Called anew for each use as a default argument, so no two walks share a flag by accident.
CancelFlag flag(bool set = false) { return std::make_shared<std::atomic<bool>>(set); }

DirSizeResult walk(const std::string& path, Timeout timeout = std::nullopt, CancelFlag cancel = flag(),
                   std::shared_ptr<DirSizeProgressCounters> progress = nullptr) {
  return walk_dir_size(path, timeout, cancel, progress);
}

TEST(DirSizeWalk, CountsMatchAReferenceOfTheTree) {
  testing::TempDir dir;
  // A fixed seed gives the same file sizes on every run.
  std::mt19937 rng(21);
  // 150 files in the root (more than two check intervals) and a few levels of folders.
  for (int i = 0; i < 150; ++i) testing::write_file(dir / fmt::format("r{}", i), std::string(rng() % 300, 'x'));
  // Makes 6 + 24 + 24 = 54 folders and 480 files, so with the root's there are 630 files. Each d
  // folder holds 8 folders and 80 files.
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 4; ++b) {
      std::string sub = dir / fmt::format("d{}/e{}", a, b);
      stdfs::create_directories(sub + "/empty");
      for (int i = 0; i < 20; ++i) testing::write_file(sub + fmt::format("/f{}", i), std::string(rng() % 5000, 'y'));
    }
  }
  auto progress = std::make_shared<DirSizeProgressCounters>();
  DirSizeResult r = walk(dir.path(), std::nullopt, flag(), progress);
  Reference ref = reference_counts(dir.path());
  EXPECT_EQ(r.status, DirSizeStatus::kComplete);
  EXPECT_EQ(r.size, ref.bytes);
  EXPECT_EQ(r.file_count, ref.files);
  EXPECT_EQ(r.dir_count, ref.folders);
  EXPECT_EQ(r.skipped_count, 0u);
  // Progress has to end on the same totals as the result.
  EXPECT_EQ(progress->bytes.load(), ref.bytes);
  EXPECT_EQ(progress->files.load(), ref.files);
  EXPECT_EQ(progress->folders.load(), ref.folders);
  // Every subfolder of the root is cached with its own subtree's numbers.
  for (int a = 0; a < 6; ++a) {
    std::string sub = dir / fmt::format("d{}", a);
    Reference sub_ref = reference_counts(sub);
    auto cached = peek_dir_size_cache(sub);
    // Ends the test here if the entry is missing, before it is dereferenced below.
    ASSERT_TRUE(cached) << sub;
    EXPECT_EQ(cached->status, DirSizeStatus::kComplete);
    EXPECT_EQ(cached->size, sub_ref.bytes);
    EXPECT_EQ(cached->file_count, sub_ref.files);
    EXPECT_EQ(cached->dir_count, sub_ref.folders);
  }
}

TEST(DirSizeWalk, OneFileAndOneEmptyFolder) {
  testing::TempDir dir;
  testing::write_file(dir / "f", "0123456789");
  stdfs::create_directory(dir / "sub");
  DirSizeResult r = walk(dir.path());
  // 10 bytes, one file and one folder: the root itself is not part of the folder count.
  DirSizeResult expected{dir.path(), 10, DirSizeStatus::kComplete, 1, 1, std::nullopt, 0};
  EXPECT_EQ(r, expected);
  auto sub = peek_dir_size_cache(dir / "sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->status, DirSizeStatus::kComplete);
  EXPECT_EQ(sub->timeout, std::nullopt);
  // The counts are unsigned, so one sum of 0 covers all four.
  EXPECT_EQ(sub->size + sub->file_count + sub->dir_count + sub->skipped_count, 0u);
  auto root = peek_dir_size_cache(dir.path());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->size, 10u);
}

// With no subfolders nothing is queued and no helper is asked; the work loop ends on its first
// pass and the root is still cached.
TEST(DirSizeWalk, EmptyFolderIsCompleteAndCached) {
  testing::TempDir dir;
  DirSizeResult r = walk(dir.path());
  EXPECT_EQ(r, (DirSizeResult{dir.path(), 0, DirSizeStatus::kComplete, 0, 0, std::nullopt, 0}));
  EXPECT_TRUE(peek_dir_size_cache(dir.path()));
}

TEST(DirSizeWalk, LinksAreSkippedHardLinksCountPerName) {
  testing::TempDir dir;
  testing::TempDir outside;
  testing::write_file(outside / "big", std::string(1000, 'b'));
  std::string root = dir / "root";
  testing::write_file(root + "/f", "0123456789");
  stdfs::create_hard_link(root + "/f", root + "/hard");
  stdfs::create_symlink(root + "/f", root + "/file-link");
  stdfs::create_directory_symlink(outside.path(), root + "/dir-link");
  stdfs::create_directory(root + "/sub");
  stdfs::create_directory_symlink(outside.path(), root + "/sub/deep-link");

  // Like `find -type f`, each name of a hard-linked file is counted; links are neither counted
  // nor entered.
  DirSizeResult r = walk(root);
  EXPECT_EQ(r.status, DirSizeStatus::kComplete);
  // The 10-byte file has two names, so it counts as 2 files and 20 bytes. The 1000 bytes outside
  // would show if either folder link were entered.
  EXPECT_EQ(r.size, 20u);
  EXPECT_EQ(r.file_count, 2u);
  EXPECT_EQ(r.dir_count, 1u);
  EXPECT_EQ(r.size, reference_counts(root).bytes);

  // A link given as the root is followed.
  DirSizeResult through_link = walk(root + "/dir-link");
  EXPECT_EQ(through_link.status, DirSizeStatus::kComplete);
  EXPECT_EQ(through_link.size, 1000u);
  // The record keeps the path as given, not the link's target.
  EXPECT_EQ(through_link.path, root + "/dir-link");
}

TEST(DirSizeWalk, RootErrorsAreErrorRecordsAndNotCached) {
  testing::TempDir dir;
  testing::write_file(dir / "file", "x");
  stdfs::create_directory(dir / "locked");
  // The folder exists and passes the checks on its metadata; the error comes from opening its
  // listing, with no need to change real permissions.
  testing::ScopedListingHook hook([&](std::string_view path) -> std::optional<platform::SysError> {
    if (path == dir / "locked") return platform::SysError{platform::win32::kAccessDenied};
    return std::nullopt;
  });
  struct Case { std::string path; std::string error; };
  const Case cases[] = {
      {dir / "missing", "Path does not exist"},
      {dir / "missing/deeper", "Path does not exist"},
      {dir / "file", "Path is not a directory"},
      {dir / "locked", "Access denied"},
  };
  for (const auto& c : cases) {
    DirSizeResult r = walk(c.path);
    // Compares the whole record, so a failed root must also report 0 for all its numbers.
    EXPECT_EQ(r, (DirSizeResult{c.path, 0, DirSizeStatus::kError, 0, 0, c.error, 0})) << c.path;
    EXPECT_FALSE(peek_dir_size_cache(c.path)) << c.path;
  }
  // A code without wording of its own passes through as the system's text.
  EXPECT_EQ(describe_io_error(platform::SysError{platform::win32::kInvalidName}),
            platform::SysError{platform::win32::kInvalidName}.to_string());
}

TEST(DirSizeWalk, UnopenableSubfolderIsCountedAndSkipped) {
  testing::TempDir dir;
  testing::write_file(dir / "a/locked/inner", "zzz");
  testing::write_file(dir / "a/ok", "12345");
  testing::ScopedListingHook hook([&](std::string_view path) -> std::optional<platform::SysError> {
    if (path == dir / "a/locked") return platform::SysError{platform::win32::kAccessDenied};
    return std::nullopt;
  });
  DirSizeResult r = walk(dir.path());
  // A folder that cannot be opened below the root does not spoil the status; at the root the same
  // error would end the walk.
  EXPECT_EQ(r.status, DirSizeStatus::kComplete);
  EXPECT_EQ(r.size, 5u);
  EXPECT_EQ(r.file_count, 1u);
  // Both `a` and `a/locked` count, because the parent's listing names the locked folder before
  // anyone tries to open it. Its file `inner` is never seen, which leaves the 5 bytes of `ok`.
  EXPECT_EQ(r.dir_count, 2u);
  EXPECT_EQ(r.skipped_count, 1u);
}

TEST(DirSizeWalk, CancelledWalkCachesNothingUnderTheRoot) {
  testing::TempDir dir;
  testing::write_file(dir / "a/f", "x");
  // The flag is set beforehand, so the root scan stops ahead of its first entry.
  DirSizeResult before = walk(dir.path(), std::nullopt, flag(true));
  EXPECT_EQ(before.status, DirSizeStatus::kCancelled);
  EXPECT_FALSE(peek_dir_size_cache(dir.path()));

  // Cancelled while a folder is being scanned.
  testing::write_file(dir / "slow/g", "y");
  CancelFlag cancel = flag();
  testing::ScopedListingHook hook([&](std::string_view path) -> std::optional<platform::SysError> {
    if (path == dir / "slow") {
      cancel->store(true);
      // Longer than the calling thread's 20 ms wait, so if a helper is the one held here, the
      // caller can notice the flag in the meantime.
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  });
  DirSizeResult r = walk(dir.path(), std::nullopt, cancel);
  EXPECT_EQ(r.status, DirSizeStatus::kCancelled);
  // Both folders were counted by the root scan, which was over before the hook set the flag.
  EXPECT_EQ(r.dir_count, 2u);
  EXPECT_FALSE(peek_dir_size_cache(dir.path()));
}

TEST(DirSizeWalk, DeadlineGivesPartialCachedUnderTheTimeOut) {
  testing::TempDir dir;
  testing::write_file(dir / "fast/f", "1234");
  testing::write_file(dir / "slow/deeper/g", "123456789");
  testing::write_file(dir / "top", "12");
  testing::ScopedListingHook hook([&](std::string_view path) -> std::optional<platform::SysError> {
    // Holds one thread well past the 250 ms limit. Another can scan `fast` meanwhile, as there is
    // at least one helper besides the calling thread.
    if (path == dir / "slow") std::this_thread::sleep_for(600ms);
    return std::nullopt;
  });
  // Partial, without the slow folder's subfolder: the walk stopped at its deadline.
  DirSizeResult r = walk(dir.path(), 250ms);
  EXPECT_EQ(r.status, DirSizeStatus::kPartial);
  EXPECT_EQ(r.size, 6u);  // top, fast/f; slow's own listing finished but its subfolder was dropped
  EXPECT_EQ(r.file_count, 2u);
  auto root = peek_dir_size_cache(dir.path());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, DirSizeStatus::kPartial);
  // The entry records the limit it was counted under, which a complete entry leaves empty.
  EXPECT_EQ(root->timeout, Timeout(250ms));
  auto fast = peek_dir_size_cache(dir / "fast");
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->status, DirSizeStatus::kComplete);
  EXPECT_EQ(fast->size, 4u);
  // Its `pending` stayed at 1 when `deeper` was dropped, so it never became a finished subtree.
  EXPECT_FALSE(peek_dir_size_cache(dir / "slow"));
}

TEST(DirSizeWalk, ZeroTimeOutIsPartialAtOnce) {
  testing::TempDir dir;
  testing::write_file(dir / "f", "abc");
  DirSizeResult r = walk(dir.path(), 0ns);
  EXPECT_EQ(r.status, DirSizeStatus::kPartial);
  // The deadline is checked before the first entry is read, so even the file in the root is
  // missing.
  EXPECT_EQ(r.size, 0u);
}

TEST(DirSizeWalk, HelperThreadCount) {
  struct Case { unsigned processors; size_t helpers; };
  // Covers both limits and the rounding down: 7 / 4 gives 1, 8 / 4 gives 2, and 32 / 4 would give
  // 8 but is held to 4.
  const Case cases[] = {{0, 1}, {1, 1}, {2, 1}, {7, 1}, {8, 2}, {16, 4}, {32, 4}};
  for (const auto& c : cases) EXPECT_EQ(dir_size_helper_count(c.processors), c.helpers) << c.processors;
}

}  // namespace
}  // namespace nolvo::dir_size
