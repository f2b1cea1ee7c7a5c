/*
 * Checks on a real temporary folder that permanent removal takes links as themselves, deletes
 * whole trees and reports missing items with Windows error texts, and that the replacing rename
 * overwrites its target. What a Posix disk does not offer comes from doubles: a fake file system
 * supplies a junction, and a fault-injecting wrapper counts calls and fails a chosen one. A double
 * takes effect through a ScopedFileSystem, because the functions under test fetch the current file
 * system themselves on each call.
 */
#include "src/file_operations/removal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fake_fs.hpp"
#include "platform/faulty_fs.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

// lstat looks at the link itself, so a dangling link still counts as existing; stat would report
// it as gone.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(Removal, LinkToFullFolderLeavesItsFiles) {
  testing::TempDir dir;
  testing::write_file(dir / "full/a.txt", "a");
  testing::write_file(dir / "full/sub/b.txt", "b");
  ::symlink((dir / "full").c_str(), (dir / "link").c_str());
  ::symlink((dir / "full").c_str(), (dir / "link2").c_str());
  ASSERT_TRUE(remove_path_permanently(dir / "link").has_value());
  // With the slash left on, the path would name the folder behind the link, and the files checked
  // below would go.
  ASSERT_TRUE(remove_path_permanently(dir / "link2/").has_value());
  EXPECT_FALSE(exists(dir / "link"));
  EXPECT_FALSE(exists(dir / "link2"));
  EXPECT_TRUE(exists(dir / "full/a.txt"));
  EXPECT_TRUE(exists(dir / "full/sub/b.txt"));
}

TEST(Removal, FoldersFilesAndMissingItems) {
  testing::TempDir dir;
  testing::write_file(dir / "tree/ro.txt", "r");
  ::chmod((dir / "tree/ro.txt").c_str(), 0444);
  testing::write_file(dir / "outside/keep.txt", "k");
  ::symlink((dir / "outside").c_str(), (dir / "tree/inner-link").c_str());
  testing::write_file(dir / "file.txt", "f");

  ASSERT_TRUE(remove_path_permanently(dir / "tree").has_value());
  ASSERT_TRUE(remove_path_permanently(dir / "file.txt").has_value());
  EXPECT_FALSE(exists(dir / "tree"));
  EXPECT_FALSE(exists(dir / "file.txt"));
  EXPECT_TRUE(exists(dir / "outside/keep.txt"));
  // A missing last component gives code 2 and a missing folder above it code 3, although Posix
  // reports ENOENT for both.
  EXPECT_EQ(remove_path_permanently(dir / "file.txt").error().message,
            "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(remove_path_permanently(dir / "no/file.txt").error().message,
            "The system cannot find the path specified. (os error 3)");
}

TEST(Removal, JunctionGoesAsAFolderAndInjectedDenial) {
  platform::FakeFileSystem fake;
  fake.add_dir("/r/target");
  fake.add_junction("/r/j", "/r/target");
  {
    platform::FaultyFileSystem counted(fake);
    platform::ScopedFileSystem scope(counted);
    // A junction is removed as a folder (which the read-only fake refuses), never as a file.
    EXPECT_EQ(remove_path_permanently("/r/j").error().message, "Access is denied. (os error 5)");
    EXPECT_EQ(counted.calls(platform::FsCall::kRemoveDir), 1u);
    EXPECT_EQ(counted.calls(platform::FsCall::kRemoveFile), 0u);
    EXPECT_EQ(counted.calls(platform::FsCall::kRemoveTree), 0u);
  }
  testing::TempDir dir;
  testing::write_file(dir / "f", "x");
  platform::FaultyFileSystem faulty(platform::real_fs());
  // Fails the first file removal with code 32. The file must stay, and no folder removal may be
  // tried in its place.
  faulty.fail_call(platform::FsCall::kRemoveFile, 1, platform::win32::kSharingViolation);
  platform::ScopedFileSystem scope(faulty);
  EXPECT_EQ(remove_path_permanently(dir / "f").error().message,
            "The process cannot access the file because it is being used by another process. (os error 32)");
  EXPECT_EQ(faulty.calls(platform::FsCall::kRemoveDir), 0u);
  EXPECT_TRUE(exists(dir / "f"));
}

TEST(Removal, RenameReplacing) {
  testing::TempDir dir;
  testing::write_file(dir / "a", "A");
  testing::write_file(dir / "b", "B");
  ASSERT_TRUE(rename_replacing(dir / "a", dir / "b").has_value());
  EXPECT_EQ(testing::read_file(dir / "b"), "A");
  // The item has already moved away from "a", so this rename fails; the error carries the numeric
  // code, not a text.
  EXPECT_EQ(rename_replacing(dir / "a", dir / "c").error().code, platform::win32::kFileNotFound);
}

}  // namespace
}  // namespace nolvo::file_operations
