/*
 * Runs listings over a temporary folder with a file, a folder and three links, checks how opening
 * fails, and tests the mount type and the thread priority. Faults are injected by swapping the
 * file system behind fs(), so they reach calls made through it and not direct calls of
 * SizeListing::open.
 */
#include "platform/dir_walk.hpp"

#include "platform/faulty_fs.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

namespace stdfs = std::filesystem;

// Copies the listing into a map by name. The copied entries get an empty name, because the
// original view is valid only until the next call of next().
std::map<std::string, WalkEntry> list(const std::string& path, Follow follow = Follow::kNo) {
  std::map<std::string, WalkEntry> out;
  auto listing = SizeListing::open(path, follow);
  EXPECT_TRUE(listing.has_value()) << path;
  if (!listing) return out;
  WalkEntry e;
  while (listing->next(e)) out.emplace(std::string(e.name), WalkEntry{{}, e.kind, e.size});
  return out;
}

TEST(SizeListing, ReportsKindsAndSizesWithoutFollowingLinks) {
  testing::TempDir dir;
  testing::write_file(dir / "f", "12345");
  stdfs::create_directory(dir / "d");
  stdfs::create_symlink(dir / "f", dir / "file-link");
  stdfs::create_directory_symlink(dir / "d", dir / "dir-link");
  // The target does not exist; the entry must still come out as a link, since links are not
  // followed.
  stdfs::create_symlink(dir / "nowhere", dir / "dangling");

  auto entries = list(dir.path());
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries["f"].kind, WalkEntryKind::kFile);
  EXPECT_EQ(entries["f"].size, 5u);
  EXPECT_EQ(entries["d"].kind, WalkEntryKind::kDirectory);
  EXPECT_EQ(entries["file-link"].kind, WalkEntryKind::kLink);
  EXPECT_EQ(entries["dir-link"].kind, WalkEntryKind::kLink);
  EXPECT_EQ(entries["dangling"].kind, WalkEntryKind::kLink);

  // A link as the listed folder itself: refused without following, listed when followed.
  EXPECT_FALSE(SizeListing::open(dir / "dir-link", Follow::kNo).has_value());
  // The folder behind the link has no entries, and list() itself expects the opening to succeed.
  EXPECT_TRUE(list(dir / "dir-link", Follow::kYes).empty());
}

TEST(SizeListing, OpenErrorsAndInjectedFaults) {
  testing::TempDir dir;
  testing::write_file(dir / "f", "x");
  EXPECT_EQ(SizeListing::open(dir / "missing", Follow::kYes).error().code, win32::kFileNotFound);
  EXPECT_FALSE(SizeListing::open(dir / "f", Follow::kYes).has_value());
  // The explicit length keeps the NUL in the string; without it the text would end after the first
  // letter.
  EXPECT_EQ(SizeListing::open(std::string("a\0b", 3), Follow::kYes).error().code, win32::kInvalidName);
  {
    FaultyFileSystem faulty(real_fs());
    faulty.fail_path(FsCall::kOpenSizeListing, dir.path(), win32::kAccessDenied);
    // The fault holds until this block ends; the same call after it must succeed.
    ScopedFileSystem scoped(faulty);
    EXPECT_EQ(platform::fs().open_size_listing(dir.path(), Follow::kYes).error().code, win32::kAccessDenied);
  }
  EXPECT_TRUE(platform::fs().open_size_listing(dir.path(), Follow::kYes).has_value());
}

TEST(DirWalkPlatform, MountTypeAndPriority) {
  testing::TempDir dir;
  EXPECT_TRUE(mount_fs_type("/").has_value());
  EXPECT_EQ(mount_fs_type(dir.path()), mount_fs_type(dir / "."));
  EXPECT_FALSE(mount_fs_type(dir / "missing").has_value());

  int before = 0, after = 0;
  // Runs on a thread of its own, because an unprivileged process usually cannot raise the priority
  // again and the other tests would keep the lowered one.
  std::thread([&] {
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    before = ::getpriority(PRIO_PROCESS, tid);
    lower_current_thread_priority();
    after = ::getpriority(PRIO_PROCESS, tid);
  }).join();
  // A starting value of 0 gives 5, and 17 gives 19, the highest nice value.
  EXPECT_EQ(after, std::min(before + 5, 19));
}

}  // namespace
}  // namespace nolvo::platform
