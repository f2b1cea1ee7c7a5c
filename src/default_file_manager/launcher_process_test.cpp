// The test build of the launcher run as a real process, with recording explorer.exe and cmd.exe
// first on PATH, a temporary LOCALAPPDATA and a registry file of its own.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/registry.hpp"
#include "src/default_file_manager/launcher_program.hpp"
#include "src/default_file_manager/internal/registry_keys.hpp"
#include "src/default_file_manager/verb_ownership.hpp"
#include "testing/fake_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

// POSIX leaves this declaration to the program. Passing it to posix_spawn hands the launcher the
// variables the fixture has set.
extern char** environ;

namespace nolvo::default_file_manager {
namespace {

using Args = std::vector<std::string>;
// Also the path the registry commands are built from, so it has to be the same text the launcher
// reports as its own path.
constexpr const char* kLauncher = NOLVO_LAUNCHER_TEST_BIN;

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The test and the launcher process share one registry file: registry_ opens it here, and
// NOLVO_REGISTRY_FILE names it to the child. Each test prepares the registry and the launcher
// folder, runs the launcher to its end, then reads the files that the fake programs and the
// launcher leave in dir_.
class LauncherProcessTest : public ::testing::Test {
 protected:
  LauncherProcessTest() {
    explorer_.script("", 0, testing::record_argv_to(dir_ / "explorer.args"));
    // The environment is written first: once the arguments appear, both files are complete.
    cmd_.script("", 0,
                "printf '%s\\n%s\\n' \"$NVX_LAUNCHER_FILE\" \"$NVX_LAUNCHER_DIR\" > '" + (dir_ / "cmd.env") + "'\n" +
                    testing::record_argv_to(dir_ / "cmd.args"));
    target_.script("", 0, testing::record_argv_to(dir_ / "target.args"));
    // Both parents exist before a test takes its dump. Pruning does not list them, so they are
    // still there when the dumps are compared.
    EXPECT_TRUE(registry_->create_key("SOFTWARE\\Classes\\Folder\\shell"));
    EXPECT_TRUE(registry_->create_key("SOFTWARE\\Classes\\CLSID"));
  }

  std::string folder() const { return dir_ / ("local/" + std::string(kLauncherFolderName)); }
  std::string target() const { return dir_ / "bin/nolvo file manager"; }

  // Runs the launcher to its end; its exit status.
  int run(const Args& args) {
    // posix_spawn wants non-const pointers, hence the casts. They point into `args`, which
    // outlives the call.
    std::vector<char*> argv{const_cast<char*>(kLauncher)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A failed spawn and, below, an end by signal both give -1, which no exit status can equal, so
    // neither passes for success.
    if (::posix_spawn(&pid, kLauncher, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // No file means that no message was shown.
  std::string messages() const {
    return exists(dir_ / "messages") ? testing::read_file(dir_ / "messages") : std::string();
  }

  // Declared first because the members below build their paths from it.
  testing::TempDir dir_;
  testing::FakeProgram explorer_{dir_ / "fakebin", "explorer.exe"};
  testing::FakeProgram cmd_{dir_ / "fakebin", "cmd.exe"};
  testing::FakeProgram target_{dir_ / "bin", "nolvo file manager"};
  // The fake folder goes in front, so its explorer.exe and cmd.exe win, while the rest of PATH
  // stays usable. The target is in "bin", outside this list, and is reached through its full path.
  testing::ScopedEnv path_{"PATH", dir_ / "fakebin:" + std::string(::getenv("PATH"))};
  testing::ScopedEnv local_{"LOCALAPPDATA", dir_ / "local"};
  testing::ScopedEnv registry_file_{"NOLVO_REGISTRY_FILE", dir_ / "registry.json"};
  testing::ScopedEnv message_file_{"NOLVO_LAUNCHER_MESSAGE_FILE", dir_ / "messages"};
  std::unique_ptr<platform::Registry> registry_ = platform::make_file_registry(dir_ / "registry.json");
};

TEST_F(LauncherProcessTest, StartsTheTargetWithTheSameArguments) {
  // The line break and the spaces after the path must be trimmed, or no such file would be found.
  testing::write_file(folder() + "/launch-target.txt", target() + "\n  ");
  // The record is deleted before each run; otherwise the wait could return the arguments of the
  // round before.
  for (const Args& args : {Args{"/home/u/My Files"}, Args{}, Args{"/a", "b c"}}) {
    ::unlink((dir_ / "target.args").c_str());
    ASSERT_EQ(run(args), 0);
    // The launcher ends without waiting for the target, so the record may appear only after run()
    // has returned.
    EXPECT_EQ(testing::wait_for_argv(dir_ / "target.args"), args);
  }
  // The normal path never reads the registry: a damaged registry file changes nothing.
  testing::write_file(dir_ / "registry.json", "not a registry");
  testing::ScopedEnv faults{"NOLVO_REGISTRY_FAULTS", dir_ / "faults"};
  testing::write_file(dir_ / "faults", "* * 0 5\n");
  ::unlink((dir_ / "target.args").c_str());
  ASSERT_EQ(run({"/x y"}), 0);
  EXPECT_EQ(testing::wait_for_argv(dir_ / "target.args"), Args{"/x y"});
  EXPECT_EQ(messages(), "");
  // Recovery would have started File Explorer, so no run means that the normal path was taken.
  EXPECT_EQ(explorer_.runs(), 0u);
}

TEST_F(LauncherProcessTest, MissingTargetWithMatchingSnapshotRestoresAndRemovesItself) {
  ASSERT_TRUE(registry_->create_key("SOFTWARE\\Classes\\Folder\\shell\\open\\command"));
  ASSERT_TRUE(registry_->set_value("SOFTWARE\\Classes\\Folder\\shell\\open\\command", "", {1, "o\0p\0e\0n\0\0\0"}));
  std::string before = registry_->dump();
  // The roots are captured before and after the commands are written. The second capture has to
  // equal the live keys at recovery time, or the snapshot would not be used.
  auto original = capture_registry_roots(*registry_);
  ASSERT_TRUE(write_owned_verb_commands(*registry_, open_command_for(kLauncher), new_window_command_for(kLauncher)));
  auto owned = capture_registry_roots(*registry_);
  DefaultFileManagerRegistrySnapshot snapshot{1, 7, dir_ / "gone", *original, *owned};
  testing::write_file(folder() + "/registry-snapshot.json", *serialize_registry_snapshot(snapshot));
  // Nothing is ever created at this path, so the launcher finds no regular file and goes into
  // recovery.
  testing::write_file(folder() + "/launch-target.txt", dir_ / "gone");

  ASSERT_EQ(run({"/home/u/My Files"}), 0);
  EXPECT_TRUE(registry_->dump() == before);
  EXPECT_EQ(messages(), std::string(kLauncherCaption) + "\n" + std::string(kLauncherRestoredText) + "\n");
  EXPECT_EQ(testing::wait_for_argv(dir_ / "explorer.args"), Args{"/home/u/My Files"});
  // The fake cmd.exe only records the command and does not run it, so the launcher binary is still
  // there for the other tests.
  EXPECT_EQ(testing::wait_for_argv(dir_ / "cmd.args"), (Args{"/D", "/C", std::string(kSelfRemovalCommand)}));
  EXPECT_EQ(testing::read_file(dir_ / "cmd.env"), std::string(kLauncher) + "\n" + folder() + "\n");
  // The launcher deletes these two files itself before it starts cmd.exe, so no wait is needed.
  EXPECT_FALSE(exists(folder() + "/launch-target.txt"));
  EXPECT_FALSE(exists(folder() + "/registry-snapshot.json"));
}

TEST_F(LauncherProcessTest, WithoutSnapshotOnlyItsOwnCommandsGo) {
  const std::string open_root(kRegistryRoots[0]);
  ASSERT_TRUE(registry_->create_key(open_root));
  // The length is given because the literal holds zero bytes: "O" takes two bytes in UTF-16LE and
  // the terminator two more, four in all.
  ASSERT_TRUE(registry_->set_value(open_root, "MUIVerb", {1, std::string("O\0\0\0", 4)}));
  ASSERT_TRUE(write_owned_verb_commands(*registry_, open_command_for(kLauncher), new_window_command_for(kLauncher)));

  ASSERT_EQ(run({}), 0);
  auto roots = capture_registry_roots(*registry_);
  ASSERT_TRUE(roots);
  // The command key under this root became empty and was pruned; the root stays because MUIVerb is
  // still in it.
  EXPECT_EQ((*roots)[0], (RegistryKeySnapshot{open_root, true,
                                              {RegistryValueSnapshot{"MUIVerb", "REG_SZ", std::string("O\0\0\0", 4)}},
                                              {}}));
  // These two roots held nothing but the launcher's commands, so they disappear completely.
  EXPECT_FALSE((*roots)[1].existed);
  EXPECT_FALSE((*roots)[2].existed);
  EXPECT_EQ(messages(), std::string(kLauncherCaption) + "\n" + std::string(kLauncherRestoredText) + "\n");
  EXPECT_EQ(testing::wait_for_argv(dir_ / "explorer.args"), Args{});
}

TEST_F(LauncherProcessTest, InjectedRestoreFailureKeepsEverything) {
  ASSERT_TRUE(write_owned_verb_commands(*registry_, open_command_for(kLauncher), new_window_command_for(kLauncher)));
  testing::write_file(folder() + "/launch-target.txt", dir_ / "gone");
  std::string before = registry_->dump();
  testing::ScopedEnv faults{"NOLVO_REGISTRY_FAULTS", dir_ / "faults"};
  // Pruning handles the keys under Folder before those under CLSID. By the time this fault
  // strikes, values and keys are already gone, so an equal dump shows that they were put back.
  testing::write_file(dir_ / "faults", "delete_key SOFTWARE\\Classes\\CLSID* 1 5\n");

  ASSERT_EQ(run({"/x"}), 0);
  EXPECT_TRUE(registry_->dump() == before);
  EXPECT_EQ(messages(), std::string(kLauncherCaption) + "\n" + std::string(kLauncherNotRestoredText) + "\n");
  EXPECT_EQ(testing::wait_for_argv(dir_ / "explorer.args"), Args{"/x"});
  EXPECT_TRUE(exists(folder() + "/launch-target.txt"));
  // The registry still names the launcher, so its removal must not be scheduled.
  EXPECT_EQ(cmd_.runs(), 0u);
}

}  // namespace
}  // namespace nolvo::default_file_manager
