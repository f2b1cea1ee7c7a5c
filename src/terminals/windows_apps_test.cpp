/*
 * Checks the match on Windows and POSIX spellings and on near misses.
 */
#include "src/terminals/windows_apps.hpp"

#include <gtest/gtest.h>

namespace nolvo::terminals {
namespace {

TEST(WindowsAppsPath, AnySeparatorAndLetterCase) {
  EXPECT_TRUE(is_windows_apps_path("C:\\Users\\Ann\\AppData\\Local\\Microsoft\\WindowsApps\\wt.exe"));
  EXPECT_TRUE(is_windows_apps_path("c:/users/ann/appdata/local/MICROSOFT/windowsapps/wt.exe"));
  EXPECT_TRUE(is_windows_apps_path("/home/ann/Microsoft/WindowsApps/x"));
  // The folder itself does not match, because no separator follows it.
  EXPECT_FALSE(is_windows_apps_path("C:\\Microsoft\\WindowsApps"));
  EXPECT_FALSE(is_windows_apps_path("C:\\Microsoft\\WindowsAppsX\\a.exe"));
  EXPECT_FALSE(is_windows_apps_path(""));
}

}  // namespace
}  // namespace nolvo::terminals
