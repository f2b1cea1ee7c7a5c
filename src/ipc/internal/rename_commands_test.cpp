// Renaming, restoring from the Recycle Bin and the conflict check through the headless host.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

namespace stdfs = std::filesystem;
using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// Directory iteration has no fixed order, so the names are sorted. The sort goes by byte value,
// which puts "Report.txt" before "a.txt".
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RenameCommands, RenameItem) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "a");
  testing::write_file(dir / "b.txt", "b");
  testing::write_file(dir / "report.txt", "r");
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  // The new name differs from the existing b.txt only in case and is still a clash. The refusal is
  // an ordinary value with success false, so the call itself reports ok.
  Json r = client.call("rename_item", {{"sourcePath", dir / "a.txt"}, {"newName", "B.txt"}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"].dump(),
            R"({"success":false,"error":"A file or folder with the name 'B.txt' already exists","copied_count":null,"failed_count":null,"skipped_count":null,"moved_paths":[]})");

  // Changing only the case of an item's own name is allowed, because the one name that matches is
  // the item being renamed.
  r = client.call("rename_item", {{"sourcePath", dir / "report.txt"}, {"newName", "Report.txt"}});
  EXPECT_EQ(r["value"].dump(),
            R"({"success":true,"error":null,"copied_count":1,"failed_count":0,"skipped_count":0,"moved_paths":[]})");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"Report.txt", "a.txt", "b.txt"}));

  r = client.call("rename_item", {{"sourcePath", dir / "gone"}, {"newName", "x"}});
  // The / operator binds tighter than +, so the path is joined first and then appended to the
  // message.
  EXPECT_EQ(r["value"]["error"], "Source path does not exist: " + dir / "gone");

  // A missing argument fails the call before any renaming is tried, unlike a refused rename, which
  // answers with a value.
  r = client.call("rename_item", {{"sourcePath", dir / "a.txt"}});
  EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
}

TEST(RenameCommands, RestoreTrashedItems) {
  testing::TempDir dir;
  const std::string data_home = dir / "data";
  stdfs::create_directories(data_home);
  const std::string path = dir / "D/report.txt";
  // The trash lives under XDG_DATA_HOME, so pointing it into the temporary folder keeps the user's
  // own trash out of the test.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_DATA_HOME=" + data_home});

  // Deleting the same path twice leaves two trash entries with one original path, told apart by
  // their content.
  for (const char* content : {"first", "second"}) {
    testing::write_file(path, content);
    Json r = client.call("delete_items", {{"paths", {path}}, {"useTrash", true}});
    ASSERT_EQ(r["value"]["success"], true) << r.dump();
  }
  Json r = client.call("restore_trashed_items", {{"paths", {path}}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"], nullptr);
  // Of two entries for one path, the one deleted last is restored.
  EXPECT_EQ(testing::read_file(path), "second");

  // The path is occupied by the file just restored, so the call fails and the older entry stays in
  // the trash for the later step.
  r = client.call("restore_trashed_items", {{"paths", {path}}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "Path already exists: " + path) << r.dump();

  r = client.call("restore_trashed_items", {{"paths", {dir / "D/other.txt"}}});
  EXPECT_EQ(r["error"], "Not found in the trash: " + dir / "D/other.txt") << r.dump();

  // Removing the file directly, past the trash, frees the path without adding a third entry.
  stdfs::remove(path);
  r = client.call("restore_trashed_items", {{"paths", {path}}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(testing::read_file(path), "first");
  // Both restores moved their files out, so nothing is left behind.
  EXPECT_TRUE(stdfs::is_empty(data_home + "/Trash/files"));
}

TEST(RenameCommands, CheckConflicts) {
  testing::TempDir dir;
  testing::write_file(dir / "src/photos/x.jpg", "xx");
  testing::write_file(dir / "src/photos/sub/y.jpg", "yyy");
  testing::write_file(dir / "src/photos/new.jpg", "n");
  testing::write_file(dir / "dst/photos/x.jpg", "x");
  testing::write_file(dir / "dst/photos/sub/y.jpg", "y");
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  Json r = client.call("check_conflicts", {{"sourcePaths", {dir / "src/photos"}}, {"destinationPath", dir / "dst"}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  const Json& list = r["value"];
  // Only files present on both sides count. The folders photos and sub exist on both sides but are
  // not listed themselves, and new.jpg has no counterpart, which leaves two conflicts.
  ASSERT_EQ(list.size(), 2u) << list.dump();
  std::vector<std::string> relative;
  for (const Json& c : list) {
    std::vector<std::string> keys;
    for (const auto& item : c.items()) keys.push_back(item.key());
    // The comparison covers the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"source_path", "source_name", "source_is_dir", "source_size",
                                              "source_modified_ms", "destination_path", "destination_is_dir",
                                              "destination_size", "destination_modified_ms", "relative_path",
                                              "replace_removes_source"}));
    // The relative path starts with the name of the source folder, as in photos/x.jpg, so it can
    // be appended to either root.
    std::string rel = c["relative_path"];
    relative.push_back(rel);
    EXPECT_EQ(c["source_path"], dir / "src/" + rel);
    EXPECT_EQ(c["destination_path"], dir / "dst/" + rel);
    EXPECT_EQ(c["source_is_dir"], false);
    EXPECT_EQ(c["replace_removes_source"], false);
    EXPECT_TRUE(c["source_modified_ms"].is_number_unsigned());
  }
  // Sorting makes the check independent of the order in which conflicts are found.
  std::sort(relative.begin(), relative.end());
  EXPECT_EQ(relative, (std::vector<std::string>{"photos/sub/y.jpg", "photos/x.jpg"}));

  r = client.call("check_conflicts", {{"sourcePaths", {dir / "src/photos"}}, {"destinationPath", dir / "nowhere"}});
  // A destination that does not exist holds nothing to clash with, so the answer is an empty list
  // and not an error.
  EXPECT_EQ(r["value"], Json::array());
}

}  // namespace
}  // namespace nolvo::ipc
