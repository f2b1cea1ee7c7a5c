/*
 * Drives the launcher's entry function inside the test process, with a memory registry and a host
 * that records messages and program starts instead of performing them. Only the launcher folder is
 * real, placed under a temporary LOCALAPPDATA. Most recovery tests call integrate() to write the
 * launcher's commands and a target that does not exist, then run(), and compare the registry, the
 * recorded starts and the remaining files. Tests that run several cases reset the recorded state
 * between them.
 */
#include "src/default_file_manager/launcher_program.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/default_file_manager/internal/registry_keys.hpp"
#include "src/default_file_manager/verb_ownership.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::default_file_manager {
namespace {

using platform::RecordingLauncherHost;
using Args = std::vector<std::string>;

bool target_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Type 1 is REG_SZ. The bytes come from string_value_snapshot, so the tests need not spell out the
// stored form of the text.
platform::RegistryValue sz(std::string_view text) {
  return {1, string_value_snapshot("", text).bytes};
}

// A launcher folder under a temporary LOCALAPPDATA, a memory registry and a recording host whose
// own path is the launcher in that folder.
class LauncherProgramTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from the function it stands in and cannot be used in a constructor, so the
  // keys are created in a separate void method.
  LauncherProgramTest() {
    host_.path = launcher();
    create_parent_keys();
  }

  // The parents of the roots exist on every system; restoring leaves them in place.
  void create_parent_keys() {
    ASSERT_TRUE(registry_->create_key("SOFTWARE\\Classes\\Folder\\shell"));
    ASSERT_TRUE(registry_->create_key("SOFTWARE\\Classes\\CLSID"));
  }

  std::string folder() const { return dir_ / ("local/" + std::string(kLauncherFolderName)); }
  std::string launcher() const { return folder() + "/nolvo-file-manager-launcher.exe"; }
  std::string target_file() const { return folder() + "/launch-target.txt"; }
  std::string snapshot_file() const { return folder() + "/registry-snapshot.json"; }

  // Counts how often the launcher asks for the registry and hands out the fixture's own, so a test
  // can inspect the changes afterwards.
  int run(const Args& args) {
    return open_target_or_recover(args, host_, [this] {
      ++registry_opened_;
      return registry_;
    });
  }

  // The launcher's commands written over whatever the roots held; with `with_snapshot` the
  // snapshot records the earlier state and what was written.
  void integrate(bool with_snapshot) {
    // The order matters: this capture must precede the write and the second must follow it, or the
    // snapshot would not tell the earlier state from the launcher's own.
    auto original = capture_registry_roots(*registry_);
    ASSERT_TRUE(original);
    ASSERT_TRUE(write_owned_verb_commands(*registry_, open_command_for(launcher()), new_window_command_for(launcher())));
    auto owned = capture_registry_roots(*registry_);
    ASSERT_TRUE(owned);
    // Nothing exists at this path, so the next run() ends in recovery.
    testing::write_file(target_file(), dir_ / "gone/app");
    if (with_snapshot) {
      DefaultFileManagerRegistrySnapshot snapshot{1, 5, dir_ / "gone/app", *original, *owned};
      testing::write_file(snapshot_file(), *serialize_registry_snapshot(snapshot));
    }
  }

  // Expects exactly one recovery since the host was last reset: one message, then File Explorer,
  // then cmd.exe. A further run() before this check would break the counts.
  void expect_restored_and_cleaned(const Args& explorer_args) {
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0].caption, kLauncherCaption);
    EXPECT_EQ(host_.messages[0].text, kLauncherRestoredText);
    ASSERT_EQ(host_.starts.size(), 2u);
    EXPECT_EQ(host_.starts[0].program, "explorer.exe");
    EXPECT_EQ(host_.starts[0].args, explorer_args);
    EXPECT_EQ(host_.starts[1].program, "cmd.exe");
    EXPECT_EQ(host_.starts[1].args, (Args{"/D", "/C", std::string(kSelfRemovalCommand)}));
    EXPECT_EQ(host_.starts[1].env, (platform::EnvOverrides{{"NVX_LAUNCHER_FILE", launcher()},
                                                           {"NVX_LAUNCHER_DIR", folder()}}));
    // cmd.exe is only recorded here, so the absence of both files shows that the launcher deleted
    // them itself.
    EXPECT_FALSE(target_exists(target_file()));
    EXPECT_FALSE(target_exists(snapshot_file()));
  }

  testing::TempDir dir_;
  testing::ScopedEnv local_{"LOCALAPPDATA", dir_ / "local"};
  std::shared_ptr<platform::Registry> registry_ = platform::make_memory_registry();
  RecordingLauncherHost host_;
  int registry_opened_ = 0;
};

TEST_F(LauncherProgramTest, WithoutLocalAppDataOnlyExplorerStarts) {
  ::unsetenv("LOCALAPPDATA");
  for (const Args& args : {Args{"/home/u/My Files"}, Args{}}) {
    // The host adds each start to its list, so the list is emptied for every round.
    host_.starts.clear();
    EXPECT_EQ(run(args), 0);
    ASSERT_EQ(host_.starts.size(), 1u);
    EXPECT_EQ(host_.starts[0].program, "explorer.exe");
    EXPECT_EQ(host_.starts[0].args, args);
  }
  EXPECT_TRUE(host_.messages.empty());
  // Without a launcher folder the program ends before recovery, and the registry is never asked
  // for.
  EXPECT_EQ(registry_opened_, 0);
}

TEST_F(LauncherProgramTest, NormalPathStartsTheTrimmedTargetWithAllArgumentsAndNoRegistry) {
  std::string target = dir_ / "bin/nolvo file manager";
  testing::write_file(target, "program");
  testing::write_file(target_file(), "\xEF\xBB\xBF" + target + "\n  ");  // BOM is not white space
  run({"/srv/a b"});
  ASSERT_EQ(host_.starts.size(), 2u);  // a byte-order mark is not white space: no such target, recovery
  // Drops the message and the starts of that recovery, so the checks below see only the normal
  // runs.
  host_ = RecordingLauncherHost{};
  host_.path = launcher();
  // The recovery above deleted the launch-target file, so it is written again, now with white
  // space on both sides of the path.
  testing::write_file(target_file(), " \t" + target + "\n  ");
  // The last case shows that an empty argument reaches the target unchanged; it is dropped only
  // for File Explorer.
  for (const Args& args : {Args{"/srv/a b", "--x"}, Args{}, Args{""}}) {
    host_.starts.clear();
    EXPECT_EQ(run(args), 0);
    ASSERT_EQ(host_.starts.size(), 1u);
    EXPECT_EQ(host_.starts[0].program, target);
    EXPECT_EQ(host_.starts[0].args, args);
  }
  EXPECT_TRUE(host_.messages.empty());
}

TEST_F(LauncherProgramTest, MissingFolderOrEmptyTargetOrFailedStartRecovers) {
  std::string target = dir_ / "bin/app";
  testing::write_file(target, "program");
  struct Case {
    std::optional<std::string> target_text;
    bool start_fails;
  };
  // In order: no launch-target file, only white space in it, a directory as the target, and an
  // existing program that fails to start.
  for (const Case& c : {Case{std::nullopt, false}, Case{" \n", false}, Case{dir_ / "bin", false},
                        Case{target, true}}) {
    registry_opened_ = 0;
    host_ = RecordingLauncherHost{};
    host_.path = launcher();
    if (c.start_fails) host_.failing = {target};
    ::unlink(target_file().c_str());
    if (c.target_text) testing::write_file(target_file(), *c.target_text);
    run({});
    // The counter is reset in each round, so this means one opening per recovery.
    EXPECT_EQ(registry_opened_, 1);
    ASSERT_EQ(host_.messages.size(), 1u);
    // Nothing pointed at the launcher: removing nothing restores.
    EXPECT_EQ(host_.messages[0].text, kLauncherRestoredText);
    ASSERT_GE(host_.starts.size(), 2u);
    // Counted from the end, so an earlier entry for the failed target start does not shift the
    // check.
    EXPECT_EQ(host_.starts[host_.starts.size() - 2].program, "explorer.exe");
    EXPECT_EQ(host_.starts[host_.starts.size() - 2].args, Args{});
  }
}

TEST_F(LauncherProgramTest, MatchingSnapshotRestoresTheOriginalKeysExactly) {
  ASSERT_TRUE(registry_->create_key("SOFTWARE\\Classes\\Folder\\shell\\open"));
  // A value beside the command, and below a command of another value type, give the restore more
  // to bring back than the mere presence of keys.
  ASSERT_TRUE(registry_->set_value("SOFTWARE\\Classes\\Folder\\shell\\open", "MUIVerb", sz("Open here")));
  ASSERT_TRUE(registry_->create_key("SOFTWARE\\Classes\\Folder\\shell\\open\\command"));
  ASSERT_TRUE(registry_->set_value("SOFTWARE\\Classes\\Folder\\shell\\open\\command", "", {2, "x\0y"}));
  std::string before = registry_->dump();
  integrate(true);
  // Guards the test itself: if integrate() changed nothing, the equal dumps below would prove
  // nothing.
  ASSERT_NE(registry_->dump(), before);
  run({"/home/u/My Files"});
  EXPECT_TRUE(registry_->dump() == before);
  expect_restored_and_cleaned({"/home/u/My Files"});
}

TEST_F(LauncherProgramTest, ChangedKeysRemoveOnlyTheLaunchersCommands) {
  integrate(true);
  // Another program took over "open" after the snapshot was written.
  ASSERT_TRUE(write_registry_verbs(*registry_, kVerbCommandKeys[0], "\"/opt/other\" \"%1\""));
  // The live keys no longer equal the snapshot's owned keys. The original keys are therefore not
  // written back, and removal by command text takes over.
  run({});
  // This command does not match the launcher's, so both the value and its key survive.
  EXPECT_EQ(read_hkcu_string_value(*registry_, kVerbCommandKeys[0], ""),
            (Result<std::optional<std::string>>("\"/opt/other\" \"%1\"")));
  EXPECT_FALSE(registry_->open_key(kRegistryRoots[1]));
  EXPECT_FALSE(registry_->open_key(kRegistryRoots[2]));
  // The snapshot was not applied, but its file goes all the same, since recovery as a whole
  // succeeded.
  expect_restored_and_cleaned({});
}

TEST_F(LauncherProgramTest, WithoutSnapshotAForeignValueKeepsItsRoot) {
  ASSERT_TRUE(registry_->create_key(kRegistryRoots[0]));
  // Set before integrate(), so the root holds a value that the launcher did not write.
  ASSERT_TRUE(registry_->set_value(kRegistryRoots[0], "MUIVerb", sz("Open")));
  integrate(false);
  run({"/x"});
  auto open_root = capture_registry_key(*registry_, kRegistryRoots[0]);
  ASSERT_TRUE(open_root);
  // The command key has been pruned, so the root has no subkeys left, but the foreign value keeps
  // the root itself.
  EXPECT_EQ(*open_root, (RegistryKeySnapshot{std::string(kRegistryRoots[0]), true,
                                             {registry_value_snapshot("MUIVerb", sz("Open")).value()}, {}}));
  EXPECT_FALSE(registry_->open_key(kRegistryRoots[1]));
  EXPECT_FALSE(registry_->open_key(kRegistryRoots[2]));
  expect_restored_and_cleaned({"/x"});
}

TEST_F(LauncherProgramTest, FailedRestoreRollsBackAndKeepsEverything) {
  struct Case {
    bool with_snapshot;
    platform::RegistryFault fault;
  };
  // One fault for each way of restoring: "set" strikes while the snapshot's values are written
  // back, "delete_key" while emptied keys are pruned.
  for (const Case& c : {Case{true, {"set", "SOFTWARE\\Classes\\CLSID*", 1, 5}},
                        Case{false, {"delete_key", "SOFTWARE\\Classes\\CLSID*", 1, 5}}}) {
    SCOPED_TRACE(c.fault.operation);
    // A new registry, because the fault and the keys of the previous case would otherwise carry
    // over.
    registry_ = platform::make_memory_registry();
    create_parent_keys();
    ::unlink(snapshot_file().c_str());
    host_ = RecordingLauncherHost{};
    host_.path = launcher();
    // Puts a value under CLSID into the original keys, so that restoring from the snapshot has
    // something to set there and meets the first fault.
    ASSERT_TRUE(registry_->create_key("SOFTWARE\\Classes\\CLSID\\{52205fd8-5dfb-447d-801a-d0b52f2e83e1}\\a"));
    ASSERT_TRUE(registry_->set_value("SOFTWARE\\Classes\\CLSID\\{52205fd8-5dfb-447d-801a-d0b52f2e83e1}\\a", "v",
                                     sz("1")));
    integrate(c.with_snapshot);
    std::string before = registry_->dump();
    // Added only after the setup and the dump; earlier, it could strike the writes of integrate()
    // instead of the restore.
    registry_->add_fault(c.fault);
    run({"/x"});
    EXPECT_TRUE(registry_->dump() == before);
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0].text, kLauncherNotRestoredText);
    // File Explorer alone: no cmd.exe, because the launcher must stay while the registry still
    // names it.
    ASSERT_EQ(host_.starts.size(), 1u);
    EXPECT_EQ(host_.starts[0].program, "explorer.exe");
    EXPECT_TRUE(target_exists(target_file()));
    // Kept when it was written; in the second case it never existed.
    EXPECT_EQ(target_exists(snapshot_file()), c.with_snapshot);
  }
}

TEST_F(LauncherProgramTest, UnknownOwnPathDeletesNothing) {
  // No snapshot is written, because a matching one would restore the keys without needing the
  // launcher's own path.
  integrate(false);
  host_.path.reset();
  std::string before = registry_->dump();
  run({});
  EXPECT_TRUE(registry_->dump() == before);
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, kLauncherNotRestoredText);
  // The launcher's commands are still in the registry, so the file they depend on has to stay as
  // well.
  EXPECT_TRUE(target_exists(target_file()));
}

}  // namespace
}  // namespace nolvo::default_file_manager
