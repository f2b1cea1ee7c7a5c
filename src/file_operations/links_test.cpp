/*
 * Runs create_links against real temporary folders and checks both the reported result and what is
 * on disk. The cases cover name collisions, each link kind, failures of the destination or of
 * single sources, and the limit on the name search. One test swaps in a file system with injected
 * errors, since a real folder would need thousands of entries to reach that limit.
 */
#include "src/file_operations/links.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/faulty_fs.hpp"
#include "platform/fs.hpp"
#include "platform/shell_link.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace stdfs = std::filesystem;

// Both sources are called "a.txt", so the second link has to take the name with the counter, which
// follows the extension.
TEST(CreateLinks, SameNamesGetCountersAndJsonKeepsKeyOrder) {
  TempDir dir;
  stdfs::create_directories(dir / "x");
  stdfs::create_directories(dir / "y");
  stdfs::create_directories(dir / "dest");
  write_file(dir / "x/a.txt", "x");
  write_file(dir / "y/a.txt", "y");
  auto result = create_links({dir / "x/a.txt", dir / "y/a.txt"}, dir / "dest", LinkCreationKind::kSymlink);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->created_paths, (std::vector<std::string>{dir / "dest/a.txt", dir / "dest/a.txt (1)"}));
  // Reading through the second link yields "y", which shows that the counter name belongs to the
  // second source and not to the first.
  EXPECT_EQ(read_file(dir / "dest/a.txt (1)"), "y");
  EXPECT_EQ(stdfs::read_symlink(dir / "dest/a.txt"), dir / "x/a.txt");
  OrderedJson j = *result;
  // The comparison is on the dumped text because comparing parsed objects would not show the order
  // of the keys.
  EXPECT_EQ(j.dump(), fmt::format(R"({{"success":true,"createdPaths":["{}","{}"],"failedItems":[]}})",
                                  dir / "dest/a.txt", dir / "dest/a.txt (1)"));
}

// Under the Posix policy '\\' is part of a name: the link is made and reported under that name,
// and a second one of the same name is told apart from it.
TEST(CreateLinks, BackslashNamesAreKept) {
  TempDir dir;
  stdfs::create_directories(dir / "dest");
  write_file(dir / "back\\slash.txt", "b");
  auto result = create_links({dir / "back\\slash.txt", dir / "back\\slash.txt"}, dir / "dest",
                             LinkCreationKind::kSymlink);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->created_paths,
            (std::vector<std::string>{dir / "dest/back\\slash.txt", dir / "dest/back\\slash.txt (1)"}));
  EXPECT_EQ(read_file(dir / "dest/back\\slash.txt"), "b");
  // A backslash taken for a separator could have left an entry called "back" here.
  EXPECT_FALSE(stdfs::exists(dir / "dest/back"));
}

TEST(CreateLinks, TakenNamesAndBrokenLinksAreSkipped) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  stdfs::create_directories(dir / "dest");
  // The target "gone" doesn't exist, so a lookup that followed the link would report the name as
  // free. With "a.txt" and "a.txt (1)" both occupied, the first free candidate is "a.txt (2)".
  stdfs::create_symlink(dir / "gone", dir / "dest/a.txt");
  write_file(dir / "dest/a.txt (1)", "");
  auto result = create_links({dir / "a.txt"}, dir / "dest", LinkCreationKind::kSymlink);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->created_paths, (std::vector<std::string>{dir / "dest/a.txt (2)"}));
}

TEST(CreateLinks, ShortcutTargetReadsBack) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  stdfs::create_directories(dir / "dest");
  // The plain shortcut name is occupied beforehand, so the same source given twice receives the
  // counters 1 and 2.
  write_file(dir / "dest/a.txt - Shortcut.lnk", "");
  auto result = create_links({dir / "a.txt", dir / "a.txt"}, dir / "dest", LinkCreationKind::kShortcut);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->created_paths, (std::vector<std::string>{dir / "dest/a.txt - Shortcut.lnk (1)",
                                                             dir / "dest/a.txt - Shortcut.lnk (2)"}));
  auto link = platform::parse_shell_link(read_file(dir / "dest/a.txt - Shortcut.lnk (1)"));
  ASSERT_TRUE(link);
  EXPECT_EQ(platform::shell_link_raw_target(*link), dir / "a.txt");
  // The working directory stored in the shortcut is the folder that holds the source.
  EXPECT_EQ(link->working_dir, dir.path());
}

TEST(CreateLinks, HardLinksAndJunctionsByKindOfSource) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  stdfs::create_directories(dir / "folder");
  stdfs::create_directories(dir / "dest");
  // One file and one folder go through each kind: hard links accept only the file, junctions only
  // the folder, and the refused item leaves the other one unaffected.
  auto hard = create_links({dir / "a.txt", dir / "folder"}, dir / "dest", LinkCreationKind::kHardlink);
  ASSERT_TRUE(hard);
  EXPECT_FALSE(hard->success);
  ASSERT_EQ(hard->created_paths.size(), 1u);
  struct stat st;
  ASSERT_EQ(::lstat((dir / "dest/a.txt").c_str(), &st), 0);
  // A link count of two proves that the new name shares the source's inode; a copy or a symlink
  // would show one.
  EXPECT_EQ(st.st_nlink, 2u);
  ASSERT_EQ(hard->failed_items.size(), 1u);
  EXPECT_EQ(hard->failed_items[0].source_path, dir / "folder");
  EXPECT_EQ(hard->failed_items[0].error, "Hard links can only be created for files");

  auto junction = create_links({dir / "a.txt", dir / "folder"}, dir / "dest", LinkCreationKind::kJunction);
  ASSERT_TRUE(junction);
  ASSERT_EQ(junction->failed_items.size(), 1u);
  EXPECT_EQ(junction->failed_items[0].error, "Junctions can only be created for folders");
  // The refused hard link left nothing behind, so the name "folder" is still free for the
  // junction.
  EXPECT_EQ(junction->created_paths, (std::vector<std::string>{dir / "dest/folder"}));
  EXPECT_EQ(stdfs::read_symlink(dir / "dest/folder"), dir / "folder");
}

TEST(CreateLinks, DestinationAndSourceFailures) {
  TempDir dir;
  write_file(dir / "file", "");
  // A regular file and a missing path fail the whole call with the same message.
  for (std::string dest : {dir / "file", dir / "none"}) {
    auto result = create_links({dir / "file"}, dest, LinkCreationKind::kSymlink);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Destination is not a directory");
  }
  // With no sources the call itself succeeds, but success stays false because no link was made.
  auto empty = create_links({}, dir.path(), LinkCreationKind::kSymlink);
  ASSERT_TRUE(empty);
  EXPECT_EQ(OrderedJson(*empty).dump(), R"({"success":false,"createdPaths":[],"failedItems":[]})");

  stdfs::create_directories(dir / "dest");
  // The missing source comes first, to show that the loop carries on and still links the second
  // one.
  auto missing = create_links({dir / "none", dir / "file"}, dir / "dest", LinkCreationKind::kSymlink);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->success);
  ASSERT_EQ(missing->failed_items.size(), 1u);
  EXPECT_EQ(missing->failed_items[0].error, platform::SysError{2}.to_string());
  EXPECT_EQ(missing->created_paths.size(), 1u);
}

TEST(CreateLinks, RootSourceIsNamedLinkAndNameSearchIsBounded) {
  TempDir dir;
  stdfs::create_directories(dir / "dest");
  // The root has no last component to take a name from.
  auto root = create_links({"/"}, dir / "dest", LinkCreationKind::kSymlink);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->created_paths, (std::vector<std::string>{dir / "dest/link"}));

  // Every probe failing with something other than "not found" takes every name.
  write_file(dir / "a.txt", "");
  platform::FaultyFileSystem faulty(platform::real_fs());
  faulty.fail_call(platform::FsCall::kMetadata, 1, 206, 0);
  // create_links fetches the current file system through platform::fs() on each call, so the
  // replacement has to be in place before the call below.
  platform::ScopedFileSystem scoped(faulty);
  auto bounded = create_links({dir / "a.txt"}, dir / "dest", LinkCreationKind::kSymlink);
  ASSERT_TRUE(bounded);
  // Running out of candidates fails the one source, not the whole call.
  ASSERT_EQ(bounded->failed_items.size(), 1u);
  EXPECT_EQ(faulty.calls(platform::FsCall::kMetadata), static_cast<uint64_t>(kMaxLinkNameCandidates));
}

TEST(LinkCreationKind, ParsesTheFourNames) {
  EXPECT_EQ(parse_link_creation_kind("symlink"), LinkCreationKind::kSymlink);
  EXPECT_EQ(parse_link_creation_kind("shortcut"), LinkCreationKind::kShortcut);
  EXPECT_EQ(parse_link_creation_kind("hardlink"), LinkCreationKind::kHardlink);
  EXPECT_EQ(parse_link_creation_kind("junction"), LinkCreationKind::kJunction);
  // Matching is exact, so a capital letter is enough to reject a name.
  EXPECT_EQ(parse_link_creation_kind("Symlink"), std::nullopt);
}

}  // namespace
}  // namespace nolvo::file_operations
