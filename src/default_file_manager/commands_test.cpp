/*
 * Drives enabling, disabling, the start-up migration and the two ownership checks against an
 * in-memory registry and a temporary LOCALAPPDATA, then compares registry dumps, captured key
 * trees, the snapshot file and the launcher folder. The fixture holds the shared state: context()
 * hands the operations a reference to the registry with the flags as they stand at that call, and
 * collects printed lines in printed_. Refusals that must leave the registry alone are checked by
 * taking a dump before the call and demanding the same dump after it. One case swaps in a
 * file-backed registry so that a second handle can change keys from outside.
 */
#include "src/default_file_manager/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/env.hpp"
#include "src/default_file_manager/launcher_files.hpp"
#include "src/default_file_manager/internal/registry_keys.hpp"
#include "src/default_file_manager/verb_ownership.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::default_file_manager {
namespace {

// Any stat failure counts as absent, and a directory counts as present just like a file.
bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A changed number shows that a new file took the path's place; a write into the existing file
// would keep it. The zeroed struct gives 0 when stat fails, so two missing files would compare
// equal.
ino_t inode(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// Type 1 is REG_SZ. The bytes come from string_value_snapshot, so "Open" becomes ten bytes (four
// UTF-16 units and a terminator) and "" becomes two.
platform::RegistryValue sz_value(std::string_view text) { return {1, string_value_snapshot("", text).bytes}; }

class DefaultFileManagerCommandsTest : public ::testing::Test {
 protected:
  // Whole dumps from before enabling and after disabling are compared, so the parents of the roots
  // must exist from the start: restoring deletes only the trees at the roots, and a parent created
  // along the way would remain as a difference.
  DefaultFileManagerCommandsTest() {
    EXPECT_TRUE(registry_->create_key("SOFTWARE\\Classes\\Folder\\shell"));
    EXPECT_TRUE(registry_->create_key("SOFTWARE\\Classes\\CLSID"));
  }

  // The flags are copied here, so a test sets packaged_ or portable_ first and then calls this
  // again. The callbacks capture the fixture and the registry is held by reference, so a context
  // must not be kept after registry_ is replaced.
  DefaultFileManagerContext context() {
    return {*registry_, [this]() -> Result<std::string> { return dir_ / "appdata"; }, packaged_, portable_,
            [this](std::string_view line) { printed_.emplace_back(line); }};
  }

  std::string folder() const { return dir_ / ("local/" + std::string(kLauncherFolderName)); }
  std::string snapshot_file() const { return folder() + "/registry-snapshot.json"; }
  std::string legacy_folder() const { return dir_ / "local/Nolvo File Manager"; }

  // Two things can go wrong, a read error or no file, and both fail the test. An empty record is
  // returned then, so the caller's comparison can still run without dereferencing nothing.
  DefaultFileManagerRegistrySnapshot stored_snapshot() {
    auto read = read_registry_snapshot_file(snapshot_file());
    EXPECT_TRUE(read && *read);
    return read && *read ? **read : DefaultFileManagerRegistrySnapshot{};
  }

  using Keys = std::vector<RegistryKeySnapshot>;
  Keys live() { return capture_registry_roots(*registry_).value(); }

  // Declared before local_, whose initializer uses it; destruction in reverse order also ends the
  // environment override before the directory object goes.
  testing::TempDir dir_;
  testing::ScopedEnv local_{"LOCALAPPDATA", dir_ / "local"};
  std::unique_ptr<platform::Registry> registry_ = platform::make_memory_registry();
  bool packaged_ = false;
  bool portable_ = false;
  std::vector<std::string> printed_;
};

TEST_F(DefaultFileManagerCommandsTest, PackagedAndPortableBuildsRefuse) {
  portable_ = true;
  EXPECT_EQ(set_default_file_manager(context(), true).error().message, kPortableRefusal);
  EXPECT_EQ(is_default_file_manager(context()), Result<bool>(false));
  // Both flags are set from here on, so getting the packaged message also shows that the packaged
  // check comes before the portable one.
  packaged_ = true;
  for (bool enabled : {true, false}) {
    EXPECT_EQ(set_default_file_manager(context(), enabled).error().message, kPackagedRefusal);
  }
  // Even with the launcher's commands in place, a packaged build is never the default.
  ASSERT_TRUE(write_owned_verb_commands(*registry_, *launcher_open_command(), *launcher_new_window_command()));
  EXPECT_EQ(is_default_file_manager(context()), Result<bool>(false));
  EXPECT_EQ(default_file_manager_launcher_active(context()), Result<bool>(false));
  // Start-up treats a packaged build as nothing to do rather than as an error, and the absent
  // folder shows that no launcher was written.
  EXPECT_TRUE(migrate_legacy_default_file_manager(context()));
  EXPECT_FALSE(path_exists(folder()));
}

TEST_F(DefaultFileManagerCommandsTest, EnableRecordsTheUsersKeysAndDisableWritesThemBack) {
  const std::string open_root(kRegistryRoots[0]);
  ASSERT_TRUE(registry_->create_key(open_root));
  // Type 2 is REG_EXPAND_SZ, and three bytes cannot be whole UTF-16 units. The value survives only
  // if data is kept as raw bytes and never converted to text; the explicit length keeps the final
  // zero.
  ASSERT_TRUE(registry_->set_value(open_root, "MUIVerb", {2, std::string("\x01\x02\x00", 3)}));
  std::string before = registry_->dump();
  Keys original = live();

  EXPECT_EQ(set_default_file_manager(context(), true), Result<bool>(true));
  EXPECT_EQ(is_default_file_manager(context()), Result<bool>(true));
  EXPECT_EQ(default_file_manager_launcher_active(context()), Result<bool>(true));
  EXPECT_EQ(launcher_owns_verbs(*registry_, LauncherKind::kCurrent), Result<bool>(true));
  DefaultFileManagerRegistrySnapshot snapshot = stored_snapshot();
  // The snapshot holds both sides: the keys to write back when disabling, and the keys as they
  // stood right after enabling, which later tell whether somebody else changed them.
  EXPECT_EQ(snapshot.original_keys, original);
  EXPECT_EQ(snapshot.owned_keys, live());
  EXPECT_EQ(snapshot.executable_path, *platform::current_executable_path());

  EXPECT_EQ(set_default_file_manager(context(), false), Result<bool>(false));
  EXPECT_TRUE(registry_->dump() == before);
  EXPECT_FALSE(path_exists(folder()));
  EXPECT_TRUE(printed_.empty());
}

TEST_F(DefaultFileManagerCommandsTest, EnablingTwiceRepairsWithoutRewritingCurrentFiles) {
  ASSERT_EQ(set_default_file_manager(context(), true), Result<bool>(true));
  Keys empty = empty_registry_roots();
  // No root existed before the first enable, so the originals are three absent roots. This must
  // still hold after the repair below, which is covered by comparing the registry dump and leaving
  // the files in place.
  EXPECT_EQ(stored_snapshot().original_keys, empty);
  EXPECT_EQ(live(), build_owned_registry_keys(LauncherKind::kCurrent).value());
  std::string launcher = folder() + "/nolvo-file-manager-launcher.exe";
  std::string target = folder() + "/launch-target.txt";
  ino_t launcher_inode = inode(launcher), target_inode = inode(target);
  std::string dump = registry_->dump();

  EXPECT_EQ(set_default_file_manager(context(), true), Result<bool>(true));
  EXPECT_EQ(inode(launcher), launcher_inode);
  EXPECT_EQ(inode(target), target_inode);
  EXPECT_TRUE(registry_->dump() == dump);

  // A stale launcher is not current until the next repair rewrites it.
  testing::write_file(launcher, "old build");
  EXPECT_EQ(is_default_file_manager(context()), Result<bool>(false));
  EXPECT_EQ(default_file_manager_launcher_active(context()), Result<bool>(false));
  // The start-up path repairs without anyone enabling again: the keys still name our launcher and
  // only the file's bytes differ from the embedded image.
  EXPECT_TRUE(migrate_legacy_default_file_manager(context()));
  EXPECT_EQ(is_default_file_manager(context()), Result<bool>(true));
  EXPECT_EQ(testing::read_file(launcher), embedded_launcher_image());
}

TEST_F(DefaultFileManagerCommandsTest, ChangedKeysRefuseToDisable) {
  ASSERT_EQ(set_default_file_manager(context(), true), Result<bool>(true));
  // Only the first of the verb keys changes hands; one foreign command is enough to refuse the
  // whole restore.
  ASSERT_TRUE(write_registry_verbs(*registry_, kVerbCommandKeys[0], "\"/opt/other\" \"%1\""));
  std::string dump = registry_->dump();
  auto refused = set_default_file_manager(context(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Registry entries changed after Nolvo File Manager became the default file manager. Refusing to "
            "overwrite external changes. Restore the previous default file manager via its own settings, or remove "
            "the Nolvo File Manager registry entries manually.");
  EXPECT_TRUE(registry_->dump() == dump);
  // The snapshot has to outlive the refusal, since it is the only record of the user's earlier
  // keys.
  EXPECT_TRUE(path_exists(snapshot_file()));
  EXPECT_EQ(is_default_file_manager(context()), Result<bool>(false));
}

// Without a usable snapshot the earlier keys are unknown. When the live keys are exactly what
// enabling writes, the roots are simply deleted; with one extra value, disabling is refused
// because deleting would lose it.
TEST_F(DefaultFileManagerCommandsTest, DisablingWithoutSnapshotOnlyWhenTheKeysAreExactlyOurs) {
  struct Case {
    std::optional<std::string> snapshot_text;  // nothing: deleted
    bool extra_value;
    std::vector<std::string> printed;
    std::optional<std::string> error;
  };
  // Ends before the parser's own detail, which is why the printed lines are compared with
  // starts_with below.
  const std::string unreadable_line =
      "Using safe snapshot recovery while disabling the default file manager: Failed to parse registry snapshot \"" +
      snapshot_file() + "\": ";
  const std::string refusal =
      "Nolvo File Manager owns the file manager registry commands, but no valid restore snapshot exists and the "
      "registry contains external values. Refusing to overwrite those values.";
  // The refused case has to stay last: it leaves its extra value, keys and folder behind, while
  // the other two clean up fully and let the next round enable from an empty state.
  for (const Case& c : {Case{std::nullopt, false, {}, std::nullopt}, Case{"", false, {unreadable_line}, std::nullopt},
                        Case{std::nullopt, true, {}, refusal}}) {
    printed_.clear();
    ASSERT_EQ(set_default_file_manager(context(), true), Result<bool>(true));
    ::unlink(snapshot_file().c_str());
    // An empty file is present but does not parse, so it takes the same recovery as a deleted one
    // and differs only in the printed line.
    if (c.snapshot_text) testing::write_file(snapshot_file(), *c.snapshot_text);
    if (c.extra_value) {
      ASSERT_TRUE(registry_->set_value(kRegistryRoots[1], "Extended", sz_value("")));
    }
    std::string dump = registry_->dump();

    auto disabled = set_default_file_manager(context(), false);
    if (c.error) {
      ASSERT_FALSE(disabled);
      EXPECT_EQ(disabled.error().message, *c.error);
      EXPECT_TRUE(registry_->dump() == dump);
      EXPECT_TRUE(path_exists(folder()));
      continue;
    }
    EXPECT_EQ(disabled, Result<bool>(false));
    // The roots are gone altogether, not put back to some earlier content.
    for (std::string_view root : kRegistryRoots) EXPECT_FALSE(registry_->open_key(root));
    EXPECT_FALSE(path_exists(folder()));
    ASSERT_EQ(printed_.size(), c.printed.size());
    for (size_t i = 0; i < c.printed.size(); ++i) EXPECT_TRUE(printed_[i].starts_with(c.printed[i])) << printed_[i];
  }
}

TEST_F(DefaultFileManagerCommandsTest, FailedNewWindowWriteRollsBackAndRemovesTheLauncher) {
  std::string before = registry_->dump();
  // The fault hits the write below CLSID, which comes after the open and explore keys, so there is
  // something to roll back when error 5 is returned.
  registry_->add_fault({"set", "SOFTWARE\\Classes\\CLSID*", 1, 5});
  auto enabled = set_default_file_manager(context(), true);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message,
            "Failed to write default value for registry key "
            "\"SOFTWARE\\Classes\\CLSID\\{52205fd8-5dfb-447d-801a-d0b52f2e83e1}\\shell\\opennewwindow\\command\": "
            "Access is denied. (os error 5)");
  // The open and explore keys written before the failure are gone again; so is the folder.
  for (std::string_view root : {kRegistryRoots[0], kRegistryRoots[1]}) EXPECT_FALSE(registry_->open_key(root));
  EXPECT_FALSE(path_exists(folder()));
  EXPECT_FALSE(launcher_owns_verbs(*registry_, LauncherKind::kCurrent).value());
}

TEST_F(DefaultFileManagerCommandsTest, StartUpMigratesALegacyIntegrationWithoutSnapshot) {
  ASSERT_TRUE(write_owned_verb_commands(*registry_, *launcher_open_command(LauncherKind::kLegacy),
                                        *launcher_new_window_command(LauncherKind::kLegacy)));
  // The content is arbitrary: unlike the current launcher, a legacy one passes the checks below
  // without matching the embedded image.
  testing::write_file(legacy_folder() + "/nolvo-file-manager-launcher.exe", "legacy launcher");
  EXPECT_EQ(is_default_file_manager(context()), Result<bool>(true));
  EXPECT_EQ(default_file_manager_launcher_active(context()), Result<bool>(true));

  ASSERT_TRUE(migrate_legacy_default_file_manager(context()));
  EXPECT_EQ(launcher_owns_verbs(*registry_, LauncherKind::kCurrent), Result<bool>(true));
  // The legacy keys held nothing but our own commands, so the originals are recorded as absent,
  // not as the legacy commands. Disabling later therefore removes the roots instead of bringing
  // the old launcher back.
  EXPECT_EQ(stored_snapshot().original_keys, empty_registry_roots());
  EXPECT_FALSE(path_exists(legacy_folder()));
  EXPECT_EQ(is_default_file_manager(context()), Result<bool>(true));
}

TEST_F(DefaultFileManagerCommandsTest, LegacyKeysWithExternalValuesAreNotMigrated) {
  ASSERT_TRUE(write_owned_verb_commands(*registry_, *launcher_open_command(LauncherKind::kLegacy),
                                        *launcher_new_window_command(LauncherKind::kLegacy)));
  // One value that the legacy integration did not write makes the origin of the keys uncertain,
  // and no snapshot exists to settle it, so the migration reports an error and changes nothing.
  ASSERT_TRUE(registry_->set_value(kRegistryRoots[0], "MUIVerb", sz_value("Open")));
  std::string dump = registry_->dump();
  auto migrated = migrate_legacy_default_file_manager(context());
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().message,
            "Legacy Nolvo File Manager registry commands contain external values. Refusing to migrate them without a "
            "restore snapshot.");
  EXPECT_TRUE(registry_->dump() == dump);
}

TEST_F(DefaultFileManagerCommandsTest, UnreadableSnapshotIsIgnoredByTheCheck) {
  // Truncated JSON must not turn the check into an error: it prints one line and answers from the
  // keys alone.
  testing::write_file(snapshot_file(), "{");
  EXPECT_EQ(is_default_file_manager(context()), Result<bool>(false));
  ASSERT_EQ(printed_.size(), 1u);
  EXPECT_TRUE(printed_[0].starts_with("Ignoring unreadable registry snapshot: Failed to parse registry snapshot"));
  EXPECT_EQ(default_file_manager_launcher_active(context()), Result<bool>(false));
  EXPECT_EQ(printed_.size(), 1u);  // the open-with check never reads the snapshot
}

// Enable, another program takes "open", disable is refused, enable again, disable: the user's keys
// from before the first enable come back exactly, on the file-backed registry another program
// shares.
TEST_F(DefaultFileManagerCommandsTest, ReEnablingAfterARefusedDisableKeepsTheFirstSnapshot) {
  const std::string file = dir_ / "registry-hkcu.json";
  registry_ = platform::make_file_registry(file);
  ASSERT_TRUE(write_registry_verbs(*registry_, kVerbCommandKeys[0], "\"C:\\Tools\\open.exe\" \"%1\""));
  ASSERT_TRUE(write_registry_verbs(*registry_, kVerbCommandKeys[1], "\"C:\\Tools\\explore.exe\" \"%1\""));
  // Fifteen plain bytes, counting the final zero, which the explicit length preserves. The odd
  // length again demands a byte-for-byte restore.
  ASSERT_TRUE(registry_->set_value(kRegistryRoots[1], "MUIVerb", {2, std::string("@shell32,-8502\0", 15)}));
  ASSERT_TRUE(registry_->create_key(kRegistryRoots[2]));
  // The third root exists but has no command key, so disabling must remove the command subtree
  // while keeping this default value.
  ASSERT_TRUE(registry_->set_value(kRegistryRoots[2], "", sz_value("Desktop")));
  const std::string before = registry_->dump();
  const Keys original = live();

  ASSERT_EQ(set_default_file_manager(context(), true), Result<bool>(true));
  // Another program, through its own handle on the file, changes the "open" verb.
  ASSERT_TRUE(write_registry_verbs(*platform::make_file_registry(file), kVerbCommandKeys[0], "\"/opt/other\" \"%1\""));
  ASSERT_FALSE(set_default_file_manager(context(), false));

  // The other verbs still run our launcher, so capturing the live keys now would record our own
  // commands as the user's. The first snapshot's originals are kept instead, and the other
  // program's "open" command is not recorded.
  ASSERT_EQ(set_default_file_manager(context(), true), Result<bool>(true));
  EXPECT_EQ(stored_snapshot().original_keys, original);
  EXPECT_EQ(set_default_file_manager(context(), false), Result<bool>(false));
  EXPECT_TRUE(registry_->dump() == before);
  EXPECT_EQ(live(), original);
  EXPECT_FALSE(path_exists(folder()));

  // Once no verb runs our launcher any more, enabling records the keys as they are then.
  ASSERT_EQ(set_default_file_manager(context(), true), Result<bool>(true));
  for (std::string_view key : kVerbCommandKeys) ASSERT_TRUE(write_registry_verbs(*registry_, key, "\"/opt/other\""));
  const Keys theirs = live();
  ASSERT_EQ(set_default_file_manager(context(), true), Result<bool>(true));
  EXPECT_EQ(stored_snapshot().original_keys, theirs);
}

}  // namespace
}  // namespace nolvo::default_file_manager
