/*
 * Checks the path rules and the index stripping against small tables of texts. The rules for
 * usable sources also need real files, which a temporary folder provides. The POSIX policy is used
 * there because that folder's paths are native ones.
 */
#include "src/system_icons/icon_paths.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace nolvo::system_icons {
namespace {

using platform::PathPolicy;

TEST(IconPaths, FileSystemPathsExcludeUrlsAndShellNamespaces) {
  // Being absolute is not asked for here, so " relative " passes; "a:/b" passes because one slash
  // after the colon does not make "://".
  for (std::string_view yes : {"/a", "C:\\x", " relative ", "a:/b"}) EXPECT_TRUE(is_file_system_path(yes)) << yes;
  for (std::string_view no : {"", "  ", "https://x", "file:///a", "::{20D04FE0}", "shell:Desktop", " SHELL:x"}) {
    EXPECT_FALSE(is_file_system_path(no)) << no;
  }
}

TEST(IconPaths, UsableSourcesAreAbsoluteExistingAndNoAppAliases) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "x");
  testing::write_file(dir / "Microsoft/WindowsApps/wt.exe", "x");
  EXPECT_TRUE(is_usable_icon_source(PathPolicy::Posix, dir / "a.txt"));
  EXPECT_TRUE(is_usable_icon_source(PathPolicy::Posix, dir.path()));
  EXPECT_FALSE(is_usable_icon_source(PathPolicy::Posix, dir / "b.txt"));
  EXPECT_FALSE(is_usable_icon_source(PathPolicy::Posix, "a.txt"));
  // This file exists and its path is absolute, so only the alias rule can refuse it, and that rule
  // holds under the POSIX policy too.
  EXPECT_FALSE(is_usable_icon_source(PathPolicy::Posix, dir / "Microsoft/WindowsApps/wt.exe"));
}

TEST(IconPaths, StripIconLocationIndex) {
  EXPECT_EQ(strip_icon_location_index("C:\\x\\app.exe,0"), "C:\\x\\app.exe");
  EXPECT_EQ(strip_icon_location_index("C:\\x\\app.exe, -3"), "C:\\x\\app.exe");
  EXPECT_EQ(strip_icon_location_index("C:\\a,b\\x.exe"), "C:\\a,b\\x.exe");
  EXPECT_EQ(strip_icon_location_index("C:\\x.exe,"), "C:\\x.exe,");
  EXPECT_EQ(strip_icon_location_index("C:\\x.exe"), "C:\\x.exe");
}

}  // namespace
}  // namespace nolvo::system_icons
