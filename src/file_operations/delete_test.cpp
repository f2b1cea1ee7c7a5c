/*
 * Checks the path rules and the synchronous deletion. The path tests pass the policy explicitly,
 * so the Windows rules are covered on any system without touching a disk. The deletion tests work
 * on real files in temporary folders and look at what is left on disk as well as at the counts and
 * error texts. The last test runs without root privileges and covers moving across devices too,
 * because such a move also has to remove its source tree.
 */
#include "src/file_operations/delete.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/faulty_fs.hpp"
#include "platform/fs.hpp"
#include "platform/trash.hpp"
#include "src/file_operations/copy_move.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/unprivileged.hpp"

namespace nolvo::file_operations {
namespace {

using Paths = std::vector<std::string>;

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

TEST(CollapseNestedPaths, Table) {
  struct Case {
    Paths in;
    Paths out;
  };
  // The first case shows that "C:/ab" is not inside "C:/a" although the texts share a prefix, and
  // that it comes first with 5 characters against 4. Further on, a trailing slash makes a
  // different text but not a nested path, letter case is significant even under the Windows
  // policy, a tab with an ideographic space counts as blank, and duplicates are found only after
  // '\' has become '/'.
  const Case cases[] = {
      {{"C:\\a", "C:/a/b", "C:\\a\\b\\c.txt", "C:\\ab"}, {"C:/ab", "C:/a"}},
      {{"C:/a/", "C:/a/b"}, {"C:/a/"}},
      {{"C:/a", "C:/a/"}, {"C:/a/", "C:/a"}},
      {{"C:/Data/x", "C:/data"}, {"C:/Data/x", "C:/data"}},
      {{"", "  ", "\t\u3000"}, {}},
      {{"C:/x", "C:\\x", "C:/x"}, {"C:/x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collapse_nested_paths(c.in, PathPolicy::Windows), c.out);
    // The same cases with '/' paths under the native rule.
    Paths posix_in;
    // Posix keeps '\' as part of a name, so the separators are converted here to expect the same
    // output.
    for (const auto& p : c.in) posix_in.push_back(slashes(p));
    EXPECT_EQ(collapse_nested_paths(posix_in, PathPolicy::Posix), c.out);
  }
  // The root holds every other absolute path, so it alone remains.
  EXPECT_EQ(collapse_nested_paths({"/", "/a/b", "/c"}, PathPolicy::Posix), Paths{"/"});
  // Under Posix '\' is part of a name.
  EXPECT_EQ(collapse_nested_paths({"/a", "/a\\b"}, PathPolicy::Posix), (Paths{"/a\\b", "/a"}));
}

TEST(RecycleBinPaths, UncAndDriveLetters) {
  const PathPolicy w = PathPolicy::Windows;
  EXPECT_TRUE(is_unc_path("\\\\server\\share", w));
  EXPECT_TRUE(is_unc_path("\\\\?\\UNC\\nas\\share\\x", w));
  // Two bare separators count as UNC although no server follows.
  EXPECT_TRUE(is_unc_path("\\\\", w));
  EXPECT_FALSE(is_unc_path("\\\\?\\C:\\x", w));
  // A device path is UNC only with "UNC" right after the prefix; "pipe" is not, and neither is the
  // drive above.
  EXPECT_FALSE(is_unc_path("\\\\.\\pipe\\x", w));
  EXPECT_FALSE(is_unc_path("\\", w));
  EXPECT_FALSE(is_unc_path("//server/share", PathPolicy::Posix));
  EXPECT_EQ(drive_letter_of("\\\\?\\c:\\x", w), 'C');
  EXPECT_EQ(drive_letter_of("D:\\x", w), 'D');
  EXPECT_EQ(drive_letter_of("docs\\a.txt", w), std::nullopt);
  // A UNC path is turned away before a drive letter is looked for.
  EXPECT_EQ(drive_letter_of("\\\\nas\\share", w), std::nullopt);
  EXPECT_FALSE(recycle_bin_supports_path("\\\\nas\\share\\b", w));
  // A volume path has no drive letter but is not UNC either, which is all this policy asks.
  EXPECT_TRUE(recycle_bin_supports_path("\\\\?\\Volume{x}\\x", w));
  EXPECT_TRUE(recycle_bin_supports_path("C:\\a", w));
}

TEST(DeleteItems, ForGoodCollapsesNestedItems) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "a/b");
  std::filesystem::create_directories(dir / "ab");
  testing::write_file(dir / "a/b/c.txt", "x");
  FileOperationResult r = delete_items({dir / "a", dir / "a/b", dir / "a/b/c.txt", dir / "ab"}, false);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.error, std::nullopt);
  // Four paths go in, but "a/b" and "a/b/c.txt" lie inside "a", so two items are deleted. "ab" is
  // a sibling that only shares the first letter.
  EXPECT_EQ(r.copied_count, 2u);
  EXPECT_EQ(r.failed_count, 0u);
  EXPECT_EQ(r.skipped_count, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ab"));
}

TEST(DeleteItems, MissingItemsAndNothingToDelete) {
  testing::TempDir dir;
  testing::write_file(dir / "one", "");
  testing::write_file(dir / "two", "");
  // "gone" is the longest path and is tried first, so the two files deleted after it show that a
  // failure does not stop the loop.
  FileOperationResult r = delete_items({dir / "one", dir / "gone", dir / "two"}, false);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Path does not exist: " + (dir / "gone"));
  EXPECT_EQ(r.copied_count, 2u);
  EXPECT_EQ(r.failed_count, 1u);
  EXPECT_EQ(r.skipped_count, 0u);

  // Longest first: "gone-longer" is tried before "gone", so the last error names "gone".
  r = delete_items({dir / "gone", dir / "gone-longer"}, false);
  EXPECT_EQ(r.error, "2 paths failed. Last error: Path does not exist: " + (dir / "gone"));

  r = delete_items({" ", ""}, false);
  EXPECT_EQ(r.error, "No paths to delete");
  // A refusal leaves the counts unset, unlike a run that deleted nothing, which reports 0.
  EXPECT_EQ(r.copied_count, std::nullopt);
  EXPECT_EQ(r.failed_count, std::nullopt);
}

TEST(DeleteItems, LinkGoesAsItself) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "target");
  testing::write_file(dir / "target/keep.txt", "x");
  std::filesystem::create_directory_symlink(dir / "target", dir / "link");
  // The trailing slash would make the system follow the link, so this fails if the slash is not
  // removed before the item is looked up and deleted.
  FileOperationResult r = delete_items({dir / "link/"}, false);
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_TRUE(std::filesystem::exists(dir / "target/keep.txt"));
}

TEST(DeleteItems, ToTheTrash) {
  testing::TempDir dir;
  std::string data_home = dir / "data";
  std::filesystem::create_directories(data_home);
  // The home trash lies under XDG_DATA_HOME, so this keeps the test out of the user's own trash.
  // The optional allows the override to end before the checks.
  std::optional<testing::ScopedEnv> data_env(std::in_place, "XDG_DATA_HOME", data_home);
  std::filesystem::create_directories(dir / "f");
  testing::write_file(dir / "f/in.txt", "x");
  testing::write_file(dir / "g.txt", "y");
  FileOperationResult r = delete_items({dir / "f", dir / "g.txt"}, true);
  // Listed while the override still holds, or the home trash searched would be another one.
  auto listed = platform::list_trash();
  data_env.reset();
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.copied_count, 2u);
  EXPECT_FALSE(std::filesystem::exists(dir / "f"));
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> originals;
  // Trash folders outside the temporary data home may hold unrelated entries, so only those below
  // it are compared. The folder "f" is one entry, and its inner file has none of its own.
  for (const auto& e : *listed)
    if (e.trash_dir.starts_with(data_home)) originals.push_back(e.original_path);
  std::sort(originals.begin(), originals.end());
  EXPECT_EQ(originals, (Paths{dir / "f", dir / "g.txt"}));
}

// Deleting for good and moving to another device (simulated), run without root so that the
// read-only folders really refuse: the caller's own tree goes, another user's stays as it was.
TEST(RemovalForGood, ReadOnlyFoldersGoOnlyWhenTheCallerOwnsThem) {
  const std::vector<std::pair<const char*, std::function<bool(const testing::TempDir&)>>> ways = {
      {"delete for good", [](const testing::TempDir& dir) { return delete_items({dir / "top"}, false).success; }},
      {"move across devices",
       [](const testing::TempDir& dir) {
         // The failing rename makes the move copy the tree and then remove the source. `faulty` is
         // declared before the scope that installs it, so it is destroyed after that scope has
         // ended.
         platform::FaultyFileSystem faulty(platform::real_fs());
         faulty.fail_path(platform::FsCall::kRename, dir / "top", platform::win32::kNotSameDevice);
         platform::ScopedFileSystem scope(faulty);
         auto r = move_items(std::vector<std::string>{dir / "top"}, dir / "dst", std::nullopt, std::nullopt);
         return r.success && testing::read_file(dir / "dst/top/ro/sub/g.txt") == "g";
       }},
  };
  for (const auto& [name, run] : ways) {
    for (bool own : {true, false}) {
      SCOPED_TRACE(std::string(name) + (own ? ", own tree" : ", another user's tree"));
      if (!own && !testing::running_as_root()) continue;  // only root can make another user's tree
      testing::TempDir dir;
      // The temporary folder and "dst" are opened to everyone, so that the unprivileged user can
      // create and remove entries there and a refusal stems from the tree itself.
      std::filesystem::create_directories(dir / "dst");
      ::chmod((dir / "dst").c_str(), 0777);
      ::chmod(dir.path().c_str(), 0777);
      testing::make_read_only_tree(dir / "top", own ? testing::unprivileged_uid() : 0,
                                   own ? testing::unprivileged_gid() : 0);
      int code = testing::run_unprivileged([&] { return run(dir) ? 0 : 1; });
      if (own) {
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "top"));
      } else {
        EXPECT_EQ(code, 1);
        // A removal that got part of the way before failing, or that loosened the read-only
        // folders and left them so, would show in these files and modes.
        EXPECT_EQ(testing::read_file(dir / "top/a.txt"), "a");
        EXPECT_EQ(testing::read_file(dir / "top/ro/f.txt"), "f");
        EXPECT_EQ(testing::read_file(dir / "top/ro/sub/g.txt"), "g");
        EXPECT_EQ(testing::mode_of(dir / "top/ro"), 0555u);
        EXPECT_EQ(testing::mode_of(dir / "top/ro/sub"), 0555u);
      }
    }
  }
}

}  // namespace
}  // namespace nolvo::file_operations
