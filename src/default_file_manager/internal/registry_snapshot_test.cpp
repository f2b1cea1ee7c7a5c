/*
 * Tests the snapshot code against real files in a temporary folder, with LOCALAPPDATA pointing
 * into it. One sample snapshot is the base for most cases: it is written and compared with a
 * golden file, damaged in several ways, or stored at the legacy location. The fixture supplies
 * both file locations and a resolver for the legacy folder. Two tests work without files: one for
 * an unset LOCALAPPDATA, one for freshly made snapshots.
 */
#include "src/default_file_manager/internal/registry_snapshot.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::default_file_manager {
namespace {

// Reads in binary mode so that the golden comparison sees the exact bytes. A file that cannot be
// opened yields an empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_text(const std::string& path, std::string_view text) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the caller reads it back.
  std::ofstream(path, std::ios::binary) << text;
}

DefaultFileManagerRegistrySnapshot sample() {
  DefaultFileManagerRegistrySnapshot s;
  // A fixed time keeps the output the same on every run, which the golden file comparison needs.
  s.created_at_unix_seconds = 1700000000;
  s.executable_path = "/opt/nolvo/nolvo-file-manager";
  s.original_keys = empty_registry_roots();
  s.original_keys[0].existed = true;
  // The explicit length keeps the three zero bytes; building the string from the literal alone
  // would stop after "a".
  s.original_keys[0].values = {{"", "REG_SZ", std::string("a\0\0\0", 4)}};
  // A subkey that did not exist below a root that did, so that nesting and both states of existed
  // are covered.
  s.original_keys[0].subkeys = {{std::string(kRegistryRoots[0]) + "\\command", false, {}, {}}};
  s.owned_keys = empty_registry_roots();
  return s;
}

class SnapshotFiles : public ::testing::Test {
 protected:
  // The file name is spelled out instead of taken from registry_snapshot_path(), so a changed name
  // or folder layout makes the tests fail.
  std::string current() const { return dir_ / ("local/" + std::string(kLauncherFolderName) + "/registry-snapshot.json"); }
  std::string legacy() const { return dir_ / "appdata/default-file-manager-registry-backup.json"; }
  AppDataDirResolver resolver() const {
    // The lambda captures the fixture, so the resolver must not be used after the test object is
    // gone.
    return [this]() -> Result<std::string> { return dir_ / "appdata"; };
  }
  // Creates parents before children and ignores the mkdir results, so it can be called again when
  // the folders already exist.
  void put(const std::string& path, std::string_view text) {
    ::mkdir((dir_ / "appdata").c_str(), 0700);
    ::mkdir((dir_ / "local").c_str(), 0700);
    ::mkdir((dir_ / ("local/" + std::string(kLauncherFolderName))).c_str(), 0700);
    write_text(path, text);
  }

  nolvo::testing::TempDir dir_;
  // Must be declared after dir_, because its initializer uses dir_ and members are initialized in
  // order of declaration.
  nolvo::testing::ScopedEnv local_{"LOCALAPPDATA", dir_ / "local"};
};

TEST_F(SnapshotFiles, WrittenFileMatchesTheGoldenFileAndCreatesTheFolder) {
  // Nothing has called put yet, so the write itself has to create the launcher folder.
  ASSERT_TRUE(write_registry_snapshot(sample()));
  // Comparing bytes pins down the member order, the indentation and the missing final line break,
  // which reading the file back would not notice.
  EXPECT_EQ(read_all(current()),
            read_all(std::string(NOLVO_SOURCE_DIR) + "/src/default_file_manager/testdata/registry-snapshot.json"));
  auto read = read_registry_snapshot_file(current());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, sample());
}

TEST_F(SnapshotFiles, ReorderedMembersAndUnknownMembersStillRead) {
  // Unknown members appear at the top level, in a key and in a value. In the raw string, the
  // doubled backslashes reach the JSON parser, which reads each pair as one.
  put(current(), R"({"extra": {"a": [1]}, "owned_keys": [
    {"subkeys": [], "values": [], "existed": false, "path": "SOFTWARE\\Classes\\Folder\\shell\\open", "note": 1},
    {"path": "SOFTWARE\\Classes\\Folder\\shell\\explore", "existed": false, "values": [], "subkeys": []},
    {"path": "SOFTWARE\\Classes\\CLSID\\{52205fd8-5dfb-447d-801a-d0b52f2e83e1}", "existed": false, "values": [], "subkeys": []}],
    "original_keys": [
    {"path": "SOFTWARE\\Classes\\Folder\\shell\\open", "existed": true, "subkeys": [],
     "values": [{"bytes": [97, 0], "value_type": "REG_SZ", "name": "", "x": null}]},
    {"path": "SOFTWARE\\Classes\\Folder\\shell\\explore", "existed": false, "values": [], "subkeys": []},
    {"path": "SOFTWARE\\Classes\\CLSID\\{52205fd8-5dfb-447d-801a-d0b52f2e83e1}", "existed": false, "values": [], "subkeys": []}],
    "executable_path": "x", "created_at_unix_seconds": 5, "version": 1} )");
  auto read = read_registry_snapshot_file(current());
  ASSERT_TRUE(read && *read) << (read ? "none" : read.error().message);
  // The stored numbers 97 and 0 must come back as two bytes, so the expected string also needs an
  // explicit length.
  EXPECT_EQ((*read)->original_keys[0].values[0].bytes, std::string("a\0", 2));
  EXPECT_EQ((*read)->created_at_unix_seconds, 5u);
}

TEST_F(SnapshotFiles, ParseErrorsAndInvalidSnapshots) {
  const std::string prefix = "Failed to parse registry snapshot \"" + current() + "\": ";
  put(current(), "");
  auto read = read_registry_snapshot_file(current());
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message.starts_with(prefix)) << read.error().message;

  std::string good = *serialize_registry_snapshot(sample());
  // Three broken texts: an extra character after the object, a repeated member, and a missing
  // closing brace. Cutting one character removes the brace because the serialized text has no
  // final line break.
  for (std::string text : {good + "x", std::string(R"({"version": 1, "version": 1})"),
                           good.substr(0, good.size() - 1)}) {
    put(current(), text);
    read = read_registry_snapshot_file(current());
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message.starts_with(prefix)) << read.error().message;
  }

  const std::string invalid = "Registry snapshot \"" + current() + "\" is invalid";
  // Six copies of a valid snapshot, each spoiled in one way, so every failure has a single cause.
  std::vector<DefaultFileManagerRegistrySnapshot> bad(6, sample());
  bad[0].version = 2;
  bad[1].owned_keys.pop_back();
  // All the roots are still present here and only their order is wrong.
  std::swap(bad[2].owned_keys[0], bad[2].owned_keys[1]);
  bad[3].owned_keys[1].values = {{"", "REG_SZ", ""}};  // existed false, yet a value
  // Differs from the root only in letter case, which is enough to fail the byte comparison.
  bad[4].original_keys[0].subkeys[0].path = "SOFTWARE\\Classes\\Folder\\shell\\OPEN\\command";
  // Continues the root's last name without a backslash, giving "openx", a sibling and not a
  // subkey.
  bad[5].original_keys[0].subkeys[0].path = std::string(kRegistryRoots[0]) + "x";
  for (const auto& snapshot : bad) {
    EXPECT_FALSE(validate_registry_snapshot(snapshot));
    EXPECT_EQ(write_registry_snapshot(snapshot).error().message, "Refusing to write an invalid registry snapshot");
    // The text is serialized and stored directly because write_registry_snapshot refuses these
    // snapshots. They parse without error, so the message must be the validity one.
    put(current(), *serialize_registry_snapshot(snapshot));
    read = read_registry_snapshot_file(current());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, invalid);
  }
}

TEST_F(SnapshotFiles, LoadFallsBackToTheLegacyFile) {
  DefaultFileManagerRegistrySnapshot legacy_snapshot = sample();
  // A distinct path lets the checks below tell which of the two files was loaded.
  legacy_snapshot.executable_path = "legacy";
  // No files at all: none.
  auto loaded = load_registry_snapshot(resolver());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);

  // Unreadable current file, no legacy file: the current file's error.
  put(current(), "{");
  loaded = load_registry_snapshot(resolver());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().message.starts_with("Failed to parse registry snapshot \"" + current()));

  // Unreadable current file, valid legacy file: the legacy snapshot.
  put(legacy(), *serialize_registry_snapshot(legacy_snapshot));
  loaded = load_registry_snapshot(resolver());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->executable_path, "legacy");

  // No current file, valid legacy file: the legacy snapshot.
  ASSERT_TRUE(remove_file_if_exists(current()));
  ASSERT_TRUE(remove_file_if_exists(current()));  // a missing file is no error
  loaded = load_registry_snapshot(resolver());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->executable_path, "legacy");

  // A valid current file wins; removing both leaves nothing.
  ASSERT_TRUE(write_registry_snapshot(sample()));
  loaded = load_registry_snapshot(resolver());
  ASSERT_TRUE(loaded && *loaded);
  // The legacy file is still on disk at this point, so equality with the sample shows that the
  // current file took precedence.
  EXPECT_EQ(**loaded, sample());
  ASSERT_TRUE(remove_registry_snapshot_files(resolver()));
  loaded = load_registry_snapshot(resolver());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);

  AppDataDirResolver broken = []() -> Result<std::string> { return fail("no home"); };
  // The resolver is reached only because both files are gone; a valid current file would have
  // ended the load earlier.
  EXPECT_EQ(load_registry_snapshot(broken).error().message, "Failed to resolve app data directory: no home");
}

TEST(SnapshotLocations, UnsetLocalAppData) {
  nolvo::testing::ScopedEnv set("LOCALAPPDATA", "");
  ::unsetenv("LOCALAPPDATA");
  // Written out instead of using kNoLocalAppData, so that a change to the wording is noticed.
  const std::string text = "Failed to resolve LOCALAPPDATA for the default file manager registry snapshot";
  EXPECT_EQ(write_registry_snapshot(sample()).error().message, text);
  // This resolver succeeds, so the error can only come from the missing variable, which is checked
  // first.
  EXPECT_EQ(load_registry_snapshot([] { return Result<std::string>("/x"); }).error().message, text);
}

TEST(SnapshotClock, NewSnapshotIsValid) {
  auto s = new_registry_snapshot("p", empty_registry_roots());
  EXPECT_TRUE(validate_registry_snapshot(s));
  // Relies on the clock of the test machine being past this bound.
  EXPECT_GT(s.created_at_unix_seconds, 1600000000u);
}

}  // namespace
}  // namespace nolvo::default_file_manager
