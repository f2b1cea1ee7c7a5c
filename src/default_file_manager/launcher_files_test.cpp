/*
 * Runs install, the currency check and removal against real files, with LOCALAPPDATA pointed at a
 * temporary directory by the fixture. Expected paths are built from that directory, so what the
 * functions write and report is compared with what is on disk. The case with the variable unset
 * uses no fixture, and the last case asks only for the running executable's path.
 */
#include "src/default_file_manager/launcher_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "src/default_file_manager/internal/registry_snapshot.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::default_file_manager {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class LauncherFilesTest : public ::testing::Test {
 protected:
  std::string folder() const { return dir_ / ("local/" + std::string(kLauncherFolderName)); }
  std::string target_file() const { return folder() + "/launch-target.txt"; }
  std::string launcher() const { return folder() + "/nolvo-file-manager-launcher.exe"; }

  // Comes before local_, whose initial value is built from this path; members are initialized in
  // the order they are declared.
  nolvo::testing::TempDir dir_;
  nolvo::testing::ScopedEnv local_{"LOCALAPPDATA", dir_ / "local"};
};

TEST_F(LauncherFilesTest, InstallCreatesTheFolderAndMakesFilesCurrent) {
  // The folder does not exist yet: that counts as not current, not as an error.
  EXPECT_EQ(launcher_files_current("/opt/app"), Result<bool>(false));
  ASSERT_TRUE(install_default_file_manager_launcher("/opt/app"));
  EXPECT_EQ(read_all(target_file()), "/opt/app");
  EXPECT_EQ(read_all(launcher()), embedded_launcher_image());
  struct stat st;
  ASSERT_EQ(::stat(launcher().c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(launcher_files_current("/opt/app"), Result<bool>(true));
  // The paths differ only in the case of one letter, and that already makes the files stale.
  EXPECT_EQ(launcher_files_current("/opt/App"), Result<bool>(false));
  EXPECT_EQ(launcher_path(LauncherKind::kCurrent), Result<std::string>(launcher()));
  EXPECT_EQ(launcher_path(LauncherKind::kLegacy),
            Result<std::string>(dir_ / "local/Nolvo File Manager/nolvo-file-manager-launcher.exe"));
}

TEST_F(LauncherFilesTest, StaleFilesAreNotCurrentAndInstallRewritesBoth) {
  std::string image(embedded_launcher_image());
  std::string changed = image;
  // Flips the lowest bit of the first byte and keeps the length, so comparing sizes alone would
  // not notice the change.
  changed[0] ^= 1;
  // Each pair spoils one of the two files and leaves the other correct.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/app\n", image},                                   // target with a line break
      {"/opt/app", image.substr(0, image.size() - 1)},        // launcher one byte short
      {"/opt/app", changed},                                  // one byte changed
  };
  // After the first round the folders exist and mkdir fails, which is ignored; both files are
  // overwritten.
  for (const auto& [target_text, launcher_bytes] : cases) {
    ::mkdir((dir_ / "local").c_str(), 0700);
    ::mkdir(folder().c_str(), 0700);
    std::ofstream(target_file(), std::ios::binary) << target_text;
    std::ofstream(launcher(), std::ios::binary) << launcher_bytes;
    EXPECT_EQ(launcher_files_current("/opt/app"), Result<bool>(false));
    ASSERT_TRUE(install_default_file_manager_launcher("/opt/app"));
    EXPECT_EQ(read_all(target_file()), "/opt/app");
    EXPECT_EQ(read_all(launcher()), image);
  }
}

TEST_F(LauncherFilesTest, RemovalKeepsAFolderWithOtherFiles) {
  ASSERT_TRUE(install_default_file_manager_launcher("/opt/app"));
  std::ofstream(folder() + "/registry-snapshot.json") << "{}";
  std::ofstream(folder() + "/extra") << "x";
  ASSERT_TRUE(remove_current_launcher());
  EXPECT_FALSE(exists(launcher()));
  EXPECT_FALSE(exists(target_file()));
  EXPECT_FALSE(exists(folder() + "/registry-snapshot.json"));
  EXPECT_TRUE(exists(folder() + "/extra"));
  ::unlink((folder() + "/extra").c_str());
  // The three known files are already gone: their absence must not fail the call, and the emptied
  // folder now goes.
  ASSERT_TRUE(remove_current_launcher());
  EXPECT_FALSE(exists(folder()));
  EXPECT_TRUE(remove_legacy_launcher());  // nothing there
}

TEST(LauncherFilesUnset, LocalAppDataUnset) {
  nolvo::testing::ScopedEnv set("LOCALAPPDATA", "");
  ::unsetenv("LOCALAPPDATA");
  EXPECT_TRUE(remove_current_launcher());
  EXPECT_TRUE(remove_legacy_launcher());
  // Spelled out instead of using the constant, so an accidental change of the message fails here.
  const std::string text = "Failed to resolve LOCALAPPDATA for the default file manager launcher";
  EXPECT_EQ(install_default_file_manager_launcher("/x").error().message, text);
  EXPECT_EQ(launcher_files_current("/x").error().message, text);
  EXPECT_EQ(launcher_path(LauncherKind::kCurrent).error().message, text);
}

TEST(LaunchTarget, IsTheRunningExecutable) {
  Result<std::string> target = resolve_launch_target();
  ASSERT_TRUE(target);
  // Only the end is compared, so the build directory does not matter.
  EXPECT_TRUE(target->ends_with("default_file_manager_tests"));
}

}  // namespace
}  // namespace nolvo::default_file_manager
