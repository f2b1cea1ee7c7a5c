/*
 * Pins down the path rules under both policies, then the shell lookups built on them. Windows
 * cases are pure text and run on any system, whereas the POSIX link cases create a real folder and
 * link, since resolving needs the file system. Shell lookups run against a fake namespace whose
 * profile items carry a "profile:" mark, so a test can tell which way an item was obtained.
 */
#include "src/open_with/internal/shell_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fs.hpp"
#include "platform/shell_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::open_with {
namespace {

using V = std::vector<std::string>;
constexpr PathPolicy kWin = PathPolicy::Windows;
constexpr PathPolicy kPosix = PathPolicy::Posix;

TEST(ShellPaths, WindowsTextsOfThePathForms) {
  EXPECT_EQ(shell_path_candidates(kWin, ""), V{});
  EXPECT_EQ(shell_path_candidates(kPosix, ""), V{});
  // The backslashed and the normalized text are equal here, so only one candidate remains.
  EXPECT_EQ(shell_path_candidates(kWin, "C:/"), V{"C:\\"});
  EXPECT_EQ(shell_path_candidates(kWin, "C:/Data/Photos"), V{"C:\\Data\\Photos"});
  EXPECT_EQ(normalize_shell_path(kWin, "\\\\?\\UNC\\srv\\share\\a"), "\\\\srv\\share\\a");
  // Works only because slashes are turned before the prefix is looked for.
  EXPECT_EQ(normalize_shell_path(kWin, "//?/D:/x"), "D:\\x");
  EXPECT_EQ(path_compare_key(kWin, "C:\\Users\\Ann\\"), path_compare_key(kWin, "C:/Users/Ann"));
  EXPECT_EQ(path_compare_key(kWin, "C:/Users/Ann//"), "C:/Users/Ann");
  EXPECT_EQ(to_backslash_path(kPosix, "/a\\b/c"), "/a\\b/c");
}

TEST(ShellPaths, PosixCandidatesOfALinkToAFolder) {
  testing::TempDir dir;
  // The temporary folder may itself be reached through a link; resolving it first makes the
  // expected strings match what the code returns.
  std::string t = *platform::fs().canonical_path(dir.path());
  ASSERT_EQ(::mkdir((t + "/d").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((t + "/d").c_str(), (t + "/l").c_str()), 0);
  // The link's own text comes first, then its target, then the target with a separator because it
  // is a folder.
  EXPECT_EQ(shell_path_candidates(kPosix, t + "/l"), (V{t + "/l", t + "/d", t + "/d/"}));
  // The doubled slash stays in the first form, which is the text as given, but not in the form
  // built from the resolved path.
  EXPECT_EQ(shell_path_candidates(kPosix, t + "/d//"), (V{t + "/d//", t + "/d", t + "/d/"}));
  // Nothing can be resolved, so the normalized text equals the given one and the duplicate is
  // dropped.
  EXPECT_EQ(shell_path_candidates(kPosix, t + "/missing"), (V{t + "/missing"}));
  EXPECT_EQ(shell_path_candidates(kPosix, "/"), (V{"/"}));
  EXPECT_EQ(path_compare_key(kPosix, t + "/l/"), t + "/d");
}

TEST(ShellPaths, Parents) {
  struct Case {
    PathPolicy policy;
    std::string path;
    std::optional<std::string> parent;
  };
  // Roots, bare drives and share roots have no component to drop and give nothing, whereas "a.txt"
  // has one and gives an empty parent. In "/a/b\c" the backslash belongs to the name, so the
  // parent is "/a".
  for (const Case& c : std::vector<Case>{
           {kWin, "C:/a/b.txt", "C:\\a"},
           {kWin, "C:\\a\\", "C:\\"},
           {kWin, "C:\\", std::nullopt},
           {kWin, "C:", std::nullopt},
           {kWin, "\\\\srv\\share\\", std::nullopt},
           {kWin, "\\\\srv\\share\\x", "\\\\srv\\share\\"},
           {kWin, "a.txt", ""},
           {kWin, "", std::nullopt},
           {kPosix, "/a/b\\c", "/a"},
           {kPosix, "/a", "/"},
           {kPosix, "/", std::nullopt},
       }) {
    EXPECT_EQ(parent_of_path(c.policy, c.path), c.parent) << c.path;
  }
}

TEST(ShellPaths, CommonParentFolder) {
  EXPECT_EQ(common_parent_folder(kWin, V{"C:\\a\\x", "c:\\a\\y"}), "C:\\a");
  // Folder "a" and folder "A" differ: only the drive letter is compared without case.
  EXPECT_EQ(common_parent_folder(kWin, V{"C:\\a\\x", "C:\\A\\y"}).error().message,
            "Selected items must be in the same folder for combined properties");
  // The message quotes the backslashed form, not the text that was passed in.
  EXPECT_EQ(common_parent_folder(kWin, V{"C:/"}).error().message, "Path has no parent: C:\\");
  EXPECT_EQ(common_parent_folder(kWin, V{}).error().message, "No paths provided");
  // Doubled and trailing slashes vanish when the path is split, so all three parents are "/t".
  EXPECT_EQ(common_parent_folder(kPosix, V{"/t/a", "/t//b", "/t/c/"}), "/t");
  EXPECT_FALSE(common_parent_folder(kPosix, V{"/t/a", "/T/b"}));
}

TEST(ShellPaths, ProfileFolderGivesTheKnownFolderList) {
  platform::FakeShellNamespace shell;
  shell.set_profile("C:\\Users\\Ann");
  // Only the document is registered, not the profile folder itself, so the folder's item below has
  // to come from the profile route.
  shell.add_item("C:\\Users\\Ann\\doc.txt", platform::ItemId{"parsed doc"});
  EXPECT_TRUE(is_user_profile_path(kWin, "C:/Users/Ann/", shell));
  EXPECT_EQ(path_to_id_list(kWin, "C:/Users/Ann/", shell)->path, "profile:C:\\Users\\Ann");
  EXPECT_EQ(path_to_id_list(kWin, "C:\\Users\\Ann\\doc.txt", shell)->path, "parsed doc");
  // This text is neither the profile nor a registered item, so both routes are used up before the
  // error.
  EXPECT_EQ(path_to_id_list(kWin, "::{bad}", shell).error().message, "Failed to resolve shell path '::{bad}'");
}

TEST(ShellPaths, ShellItemsAndTheirMenus) {
  platform::FakeShellNamespace shell;
  shell.set_profile("C:\\Users\\Ann");
  shell.add_item("C:\\Users\\Ann\\doc.txt", platform::ItemId{"parsed doc"});
  EXPECT_EQ(create_shell_item(kWin, "C:/Users/Ann", shell)->path, "profile:C:\\Users\\Ann");
  EXPECT_EQ(create_shell_item(kWin, "C:\\Users\\Ann\\doc.txt", shell)->path, "parsed doc");
  // Unlike `path_to_id_list`, this error ends with the cause that the shell reported.
  EXPECT_EQ(create_shell_item(kWin, "::{bad}", shell).error().message,
            "Failed to create shell item for '::{bad}': The parameter is incorrect. (0x80070057)");
  EXPECT_TRUE(create_shell_bind_context());

  Result<std::shared_ptr<platform::ShellFixture>> fixture = platform::parse_shell_fixture("{}");
  // The fixture is dereferenced below, so the test must stop here if parsing failed.
  ASSERT_TRUE(fixture);
  Result<ShellContextMenu> menu = context_menu_for_id_list(platform::ItemId{"/x"}, **fixture);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->id.path, "/x");
  // One recorded call with one item shows that the ID was passed as a single-element span and the
  // menu was asked for once.
  EXPECT_EQ((*fixture)->calls(), std::vector<std::string>{R"({"call":"context_menu","items":["/x"]})"});
}

}  // namespace
}  // namespace nolvo::open_with
