// The default file manager commands through the headless hosts: the portable build refuses; the
// installed build enables, lists File Explorer for folders while its launcher owns the verbs,
// hands a folder to the embedded launcher, which recovers once the program is gone, and disables.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/registry.hpp"
#include "src/default_file_manager/launcher_files.hpp"
#include "src/default_file_manager/launcher_program.hpp"
#include "src/default_file_manager/verb_ownership.hpp"
#include "testing/fake_program.hpp"
#include "testing/headless_client.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;
namespace dfm = default_file_manager;

// Holds for files and folders alike; a failing stat for whatever reason counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Gives each test its own folder tree and registry file. The hosts and the launcher get the paths
// through env(), while code called in the test process, such as the dfm functions, sees
// LOCALAPPDATA through local_.
class DefaultFileManagerCommands : public ::testing::Test {
 protected:
  // Each process a test starts needs this same list, or it would work on another registry file and
  // launcher folder than the test inspects.
  std::vector<std::string> env() const {
    return {"LOCALAPPDATA=" + (dir_ / "local"), "NOLVO_REGISTRY_FILE=" + (dir_ / "registry.json"),
            "XDG_DATA_HOME=" + (dir_ / "data"), "XDG_CONFIG_HOME=" + (dir_ / "config"),
            "XDG_DATA_DIRS=" + (dir_ / "sys"), "WINDIR=" + (dir_ / "windows")};
  }
  std::string folder() const { return dir_ / ("local/" + std::string(dfm::kLauncherFolderName)); }

  testing::TempDir dir_;
  // Must stay declared after dir_, whose path its initializer uses.
  testing::ScopedEnv local_{"LOCALAPPDATA", dir_ / "local"};
};

TEST_F(DefaultFileManagerCommands, PortableBuildRefuses) {
  HeadlessClient client(NOLVO_HEADLESS_BIN, env());
  for (bool enabled : {true, false}) {
    // Disabling is refused with the same text as enabling.
    EXPECT_EQ(client.call("set_default_file_manager", {{"enabled", enabled}})["error"],
              "Setting Nolvo File Manager as the default file manager is not available in the portable version.");
  }
  EXPECT_EQ(client.call("is_default_file_manager", Json::object())["value"], false);
  EXPECT_EQ(client.call("default_file_manager_available", Json::object())["value"], false);
  // A refusal must come before the registry is touched, so its file is not even created.
  EXPECT_FALSE(exists(dir_ / "registry.json"));
}

TEST_F(DefaultFileManagerCommands, InstalledBuildEnablesRecoversThroughItsLauncherAndDisables) {
  // WINDIR points at this folder, so this is the Explorer that the listing below must find.
  testing::write_file(dir_ / "windows/explorer.exe", "");
  ::mkdir((dir_ / "folder").c_str(), 0755);
  // Opens the same file the hosts use, so the test can check their writes from outside.
  auto registry = platform::make_file_registry(dir_ / "registry.json");
  // An open command that exists before enabling gives the later restores something to bring back.
  ASSERT_TRUE(registry->create_key("SOFTWARE\\Classes\\Folder\\shell\\open\\command"));
  ASSERT_TRUE(registry->set_value("SOFTWARE\\Classes\\Folder\\shell\\open\\command", "", {1, "x\0\0\0"}));
  ASSERT_TRUE(registry->create_key("SOFTWARE\\Classes\\CLSID"));
  // The state before the first enabling; both the launcher's recovery and the disabling at the end
  // must lead back to exactly this dump.
  const std::string before = registry->dump();
  {
    // This host lives in its own block, so it has ended before the launcher is started on the same
    // registry.
    HeadlessClient client(NOLVO_HEADLESS_INSTALLED_BIN, env());
    EXPECT_EQ(client.call("default_file_manager_available", Json::object())["value"], true);
    Json folder_programs = client.call("get_associated_programs", {{"filePath", dir_ / "folder"}});
    // Nothing is listed for folders until the launcher owns the verbs.
    EXPECT_EQ(folder_programs["value"]["recommended_programs"], Json::array()) << folder_programs.dump();
    // The answer is the resulting state, so enabling gives true and the disabling further down
    // gives false.
    EXPECT_EQ(client.call("set_default_file_manager", {{"enabled", true}})["value"], true);
    EXPECT_EQ(client.call("is_default_file_manager", Json::object())["value"], true);
    folder_programs = client.call("get_associated_programs", {{"filePath", dir_ / "folder"}});
    const Json& listed = folder_programs["value"]["recommended_programs"];
    // Stops on an empty list, since the next lines read item 0.
    ASSERT_EQ(listed.size(), 1u) << folder_programs.dump();
    EXPECT_EQ(listed[0]["name"], "File Explorer");
    EXPECT_EQ(listed[0]["path"], dir_ / "windows/explorer.exe");
    EXPECT_EQ(listed[0]["is_default"], false);
    // The host ends when its input closes; without this the wait would not return.
    client.close_input();
    EXPECT_EQ(client.wait(), 0);
  }
  // Reads ownership from the registry file itself instead of relying on what the host answered.
  EXPECT_EQ(dfm::launcher_owns_verbs(*registry, dfm::LauncherKind::kCurrent), Result<bool>(true));
  std::string launcher = folder() + "/nolvo-file-manager-launcher.exe";
  EXPECT_EQ(testing::read_file(launcher), dfm::embedded_launcher_image());

  // The program is gone: the embedded launcher restores the keys and tells the user on standard
  // error (no display), hands the folder to Explorer and schedules its own removal.
  testing::write_file(folder() + "/launch-target.txt", dir_ / "gone");
  testing::FakeProgram explorer(dir_ / "fakebin", "explorer.exe");
  explorer.script("", 0, testing::record_argv_to(dir_ / "explorer.args"));
  testing::FakeProgram cmd(dir_ / "fakebin", "cmd.exe");
  cmd.script("", 0, testing::record_argv_to(dir_ / "cmd.args"));
  std::vector<std::string> child_env = env();
  // The folder of fakes comes first on PATH, so they are found ahead of a real program of that
  // name.
  child_env.push_back("PATH=" + (dir_ / "fakebin") + ":/usr/bin:/bin");
  std::vector<char*> envp;
  // envp points into the strings of child_env, which must not change or grow until the spawn is
  // done.
  for (std::string& e : child_env) envp.push_back(e.data());
  // posix_spawn finds the end of the environment by this null pointer.
  envp.push_back(nullptr);
  std::string location = dir_ / "folder";
  char* argv[] = {launcher.data(), location.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 of the child goes to a file, so the message for the user can be read afterwards.
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "launcher.err").c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, launcher.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // This is the raw wait status: 0 means a normal exit with code 0, and death by a signal would be
  // non-zero too.
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(registry->dump() == before);
  EXPECT_EQ(testing::read_file(dir_ / "launcher.err"),
            std::string(dfm::kLauncherCaption) + ": " + std::string(dfm::kLauncherRestoredText) + "\n");
  // The programs run apart from the launcher and may still be writing after it has exited, hence
  // the waiting read.
  EXPECT_EQ(testing::wait_for_argv(dir_ / "explorer.args"), std::vector<std::string>{location});
  EXPECT_EQ(testing::wait_for_argv(dir_ / "cmd.args"),
            (std::vector<std::string>{"/D", "/C", std::string(dfm::kSelfRemovalCommand)}));
  // The snapshot is used up by the restore; one left behind could later bring back outdated keys.
  EXPECT_FALSE(exists(folder() + "/registry-snapshot.json"));

  // Enabled again and disabled through the commands: the keys are as before and the folder goes.
  HeadlessClient client(NOLVO_HEADLESS_INSTALLED_BIN, env());
  // The cmd.exe that was asked to remove the folder was a fake, so this enabling also has to cope
  // with what the first round left there.
  EXPECT_EQ(client.call("set_default_file_manager", {{"enabled", true}})["value"], true);
  EXPECT_EQ(client.call("set_default_file_manager", {{"enabled", false}})["value"], false);
  EXPECT_TRUE(registry->dump() == before);
  // Disabling removes the whole launcher folder, not just the snapshot in it.
  EXPECT_FALSE(exists(folder()));
  Json folder_programs = client.call("get_associated_programs", {{"filePath", dir_ / "folder"}});
  EXPECT_EQ(folder_programs["value"]["recommended_programs"], Json::array()) << folder_programs.dump();
}

TEST_F(DefaultFileManagerCommands, InstalledStartMigratesALegacyIntegration) {
  auto registry = platform::make_file_registry(dir_ / "registry.json");
  // The legacy launcher lives in a different folder from folder(), so the test can tell the two
  // integrations apart on disk.
  std::string legacy_launcher = dir_ / "local/Nolvo File Manager/nolvo-file-manager-launcher.exe";
  testing::write_file(legacy_launcher, "legacy");
  // Pointing the verbs at the legacy launcher is what makes the installed host see an integration
  // to migrate.
  ASSERT_TRUE(dfm::write_owned_verb_commands(*registry, dfm::open_command_for(legacy_launcher),
                                             dfm::new_window_command_for(legacy_launcher)));
  // An external value: the start-up migration refuses and says so, then the host serves.
  ASSERT_TRUE(registry->set_value(dfm::kRegistryRoots[0], "MUIVerb", {1, std::string("O\0\0\0", 4)}));
  {
    HeadlessClient client(NOLVO_HEADLESS_INSTALLED_BIN, env());
    // Ownership by the legacy launcher still counts as being the default, even though its
    // migration was refused.
    EXPECT_EQ(client.call("is_default_file_manager", Json::object())["value"], true);
    client.close_input();
    EXPECT_EQ(client.wait(), 0);
    // Standard error is searched only after the host has ended, and for a part of it, so other
    // output does not matter.
    EXPECT_NE(client.stderr_text().find(
                  "Failed to migrate legacy default file manager integration: Legacy Nolvo File Manager registry "
                  "commands contain external values. Refusing to migrate them without a restore snapshot.\n"),
              std::string::npos)
        << client.stderr_text();
  }
  // A refused migration must leave the legacy commands in place, not half replaced.
  EXPECT_EQ(dfm::launcher_owns_verbs(*registry, dfm::LauncherKind::kLegacy), Result<bool>(true));

  // With the external value gone, nothing stands in the way of migrating at the next start.
  ASSERT_TRUE(registry->delete_value(dfm::kRegistryRoots[0], "MUIVerb"));
  HeadlessClient client(NOLVO_HEADLESS_INSTALLED_BIN, env());
  // Migration runs before the host serves, so once this call is answered its results can be
  // checked.
  EXPECT_EQ(client.call("is_default_file_manager", Json::object())["value"], true);
  EXPECT_EQ(dfm::launcher_owns_verbs(*registry, dfm::LauncherKind::kCurrent), Result<bool>(true));
  EXPECT_FALSE(exists(dir_ / "local/Nolvo File Manager"));
  // The migrated integration has a snapshot like a newly enabled one.
  EXPECT_TRUE(exists(folder() + "/registry-snapshot.json"));
}

}  // namespace
}  // namespace nolvo::ipc
