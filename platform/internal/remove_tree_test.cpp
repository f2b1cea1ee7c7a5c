/*
 * Runs folder-tree removal against real temporary folders holding links, bind mounts, single files
 * and read-only folders. Each test builds its tree, removes it, then checks both the answer and
 * what is left on disk, since a removal that succeeds may still have followed a link. The
 * read-only tests build their tree through make_tree and remove it inside run_unprivileged,
 * because root is not held back by permission bits. Tests whose setup needs rights the process
 * lacks skip themselves.
 */
#include "platform/internal/remove_tree.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs.hpp"
#include "testing/temp_dir.hpp"
#include "testing/unprivileged.hpp"

namespace nolvo::platform {
namespace {

// lstat looks at the link itself, so a dangling link still counts as existing; stat would report
// it as gone.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(RemoveTree, RemovesTreeButNeverWhatLinksPointTo) {
  testing::TempDir dir;
  testing::write_file(dir / "keep/a.txt", "a");
  testing::write_file(dir / "keep/sub/b.txt", "b");
  testing::write_file(dir / "tree/f.txt", "f");
  testing::write_file(dir / "tree/deep/x/y/z.txt", "z");
  ::chmod((dir / "tree/f.txt").c_str(), 0444);
  ::mkdir((dir / "tree/empty").c_str(), 0755);
  ::symlink((dir / "keep").c_str(), (dir / "tree/to-keep").c_str());
  ::symlink((dir / "keep/a.txt").c_str(), (dir / "tree/deep/to-a").c_str());
  ::symlink("nowhere", (dir / "tree/dangling").c_str());

  // The 0444 mode of f.txt must not matter: unlinking needs write permission on the folder, not on
  // the file. The dangling link must go too, although its target cannot be opened.
  ASSERT_TRUE(remove_tree_posix(dir / "tree").has_value());
  EXPECT_FALSE(exists(dir / "tree"));
  // Had the walk followed to-keep or to-a, these files would be missing now.
  EXPECT_TRUE(exists(dir / "keep/a.txt"));
  EXPECT_TRUE(exists(dir / "keep/sub/b.txt"));
}

TEST(RemoveTree, LinkToFolderIsRemovedAsItself) {
  testing::TempDir dir;
  testing::write_file(dir / "full/a.txt", "a");
  testing::write_file(dir / "full/b/c.txt", "c");
  ::symlink((dir / "full").c_str(), (dir / "link").c_str());
  ::symlink((dir / "full").c_str(), (dir / "link2").c_str());

  // lstat reports a link, not a folder, so this takes the plain unlink at the end of
  // remove_tree_posix and no folder is opened.
  ASSERT_TRUE(remove_tree_posix(dir / "link").has_value());
  // A trailing separator still names the link, not the folder behind it.
  ASSERT_TRUE(remove_tree_posix(dir / "link2/").has_value());
  EXPECT_FALSE(exists(dir / "link"));
  EXPECT_FALSE(exists(dir / "link2"));
  EXPECT_TRUE(exists(dir / "full/a.txt"));
  EXPECT_TRUE(exists(dir / "full/b/c.txt"));
}

TEST(RemoveTree, NeverEmptiesAMountedFileSystem) {
  testing::TempDir dir;
  testing::write_file(dir / "keep/a.txt", "a");
  ::mkdir((dir / "tree").c_str(), 0755);
  ::mkdir((dir / "tree/mnt").c_str(), 0755);
  testing::write_file(dir / "tree/f.txt", "f");
  // Both ends of the bind mount lie on one file system and share a device number, so only the
  // mount-root attribute from statx can reveal it.
  if (::mount((dir / "keep").c_str(), (dir / "tree/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts are not permitted here";
  }
  // Nothing is asserted about f.txt: the walk stops at mnt, and the order in which readdir gives
  // the two entries is not fixed.
  auto removed = remove_tree_posix(dir / "tree");
  auto removed_top = remove_tree_posix(dir / "tree/mnt");  // the mount itself
  ::umount((dir / "tree/mnt").c_str());
  // The checks wait until after the unmount, because a failing ASSERT leaves the test at once and
  // would otherwise leave the mount inside the temporary folder.
  ASSERT_FALSE(removed.has_value());
  // Removing a folder that is a mount point fails with EBUSY, which is expected to arrive as this
  // code.
  EXPECT_EQ(removed.error().code, win32::kSharingViolation);
  ASSERT_FALSE(removed_top.has_value());
  EXPECT_EQ(removed_top.error().code, win32::kSharingViolation);
  EXPECT_TRUE(exists(dir / "keep/a.txt"));
}

TEST(RemoveTree, FilesAndMissingPaths) {
  testing::TempDir dir;
  testing::write_file(dir / "f", "x");
  ASSERT_TRUE(remove_tree_posix(dir / "f").has_value());
  EXPECT_FALSE(exists(dir / "f"));
  // lstat gives ENOENT for both paths, yet the codes differ: a missing last name is "file not
  // found", a missing parent folder "path not found".
  EXPECT_EQ(remove_tree_posix(dir / "f").error().code, win32::kFileNotFound);
  EXPECT_EQ(remove_tree_posix(dir / "no/f").error().code, win32::kPathNotFound);
}

// A read-only tree at dir/tree (see make_read_only_tree) in a folder anyone may write.
void make_tree(const testing::TempDir& dir, uid_t uid, gid_t gid) {
  ::chmod(dir.path().c_str(), 0777);
  // The open mode set above is for the last step: removing `tree` itself needs write permission on
  // the temporary folder, which another user may own.
  testing::make_read_only_tree(dir / "tree", uid, gid);
}

// Each way of removing for good, run without root so the read-only folders really refuse.
TEST(RemoveTree, ReadOnlyFoldersOfTheCallerAreEmptiedAndRemoved) {
  const std::vector<std::pair<const char*, std::function<bool(const std::string&)>>> removers = {
      {"remove_tree_posix", [](const std::string& p) { return remove_tree_posix(p).has_value(); }},
      {"real_fs file by file",
       [](const std::string& p) {
         // The order runs from the leaves up, since remove_dir takes only an empty folder. &&
         // keeps that order and stops at the first failure; remove_tree then takes what is left.
         FileSystem& fs = real_fs();
         return fs.remove_file(p + "/ro/sub/g.txt") && fs.remove_dir(p + "/ro/sub") &&
                fs.remove_file(p + "/ro/f.txt") && fs.remove_dir(p + "/ro") && fs.remove_tree(p);
       }},
  };
  for (const auto& [name, remove] : removers) {
    SCOPED_TRACE(name);
    // Each remover gets a fresh tree, as the one before has used up its own.
    testing::TempDir dir;
    make_tree(dir, testing::unprivileged_uid(), testing::unprivileged_gid());
    std::string tree = dir / "tree";
    // Success is turned into 0, the value expected back from run_unprivileged.
    EXPECT_EQ(testing::run_unprivileged([&] { return remove(tree) ? 0 : 1; }), 0);
    EXPECT_FALSE(exists(tree));
  }
}

TEST(RemoveTree, ReadOnlyFoldersOfAnotherUserAreLeftAsTheyAre) {
  if (!testing::running_as_root()) GTEST_SKIP() << "only root can give a tree to another user";
  testing::TempDir dir;
  make_tree(dir, 0, 0);
  ::chmod((dir / "tree").c_str(), 0777);  // only the read-only folders refuse
  std::string tree = dir / "tree";
  int code = testing::run_unprivileged([&] {
    // The 0555 folders belong to root, so the retry that adds the write bit does not apply and the
    // first refusal comes back as the error.
    auto removed = remove_tree_posix(tree);
    return !removed && removed.error().code == win32::kAccessDenied ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(exists(dir / "tree/ro/f.txt"));
  EXPECT_TRUE(exists(dir / "tree/ro/sub/g.txt"));
  // Unchanged modes show that no write bit was left behind on a folder of another user.
  EXPECT_EQ(testing::mode_of(dir / "tree/ro"), 0555u);
  EXPECT_EQ(testing::mode_of(dir / "tree/ro/sub"), 0555u);
}

}  // namespace
}  // namespace nolvo::platform
