/*
 * Checks the parsing of user-dirs assignments on literal texts, then the lookup of the downloads
 * folder through the environment and a config file. The first test needs no files; the second
 * points HOME and XDG_CONFIG_HOME into a temporary folder so that the real user's settings play no
 * part.
 */
#include "platform/internal/user_dirs.hpp"

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

TEST(UserDirs, ParsesTheAssignmentsXdgUserDirsWrites) {
  struct Case {
    std::string_view text;
    std::optional<std::string> folder;
  };
  // The case with a NUL passes its length, 23, because a view made from the literal alone would
  // end at the NUL. The case with "relative" shows that a refused later line does not undo an
  // earlier valid one.
  const Case cases[] = {
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
       "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl/\"\r\n", "/data/dl"},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/My\\ \\\"Files\\\"\"", "/home/u/My \"Files\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/u"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/u"},
      {"XDG_DOWNLOAD_DIR=\"/\"", "/"},
      {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", "/b"},
      {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "/a"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"/other\"", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"/commented\"", std::nullopt},
      {std::string_view("XDG_DOWNLOAD_DIR=\"/a\0b\"", 23), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_user_dir(c.text, "XDG_DOWNLOAD_DIR", "/home/u"), c.folder) << c.text;
  }
  // Without a home folder, a "$HOME" value names nothing.
  EXPECT_EQ(parse_user_dir("XDG_DOWNLOAD_DIR=\"$HOME/x\"", "XDG_DOWNLOAD_DIR", ""), std::nullopt);
}

TEST(UserDirs, DownloadsFolderFromTheConfigFileElseHomeDownloads) {
  testing::TempDir dir;
  testing::ScopedEnv home("HOME", dir / "home");
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  // No user-dirs.dirs exists yet, so this is the fallback.
  EXPECT_EQ(user_downloads_dir(), dir / "home/Downloads");

  // "$HOME" in the file is expanded with the HOME set above, giving home/Fetched.
  testing::write_file(dir / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(user_downloads_dir(), dir / "home/Fetched");
}

}  // namespace
}  // namespace nolvo::platform
