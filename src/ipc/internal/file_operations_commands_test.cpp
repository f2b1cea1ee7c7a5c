// The item commands through the headless host.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

TEST(ItemCommands, CreateItemAndEnsureDirectory) {
  testing::TempDir dir;
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // The whole record is compared as text, so the names, the order of the keys and the nulls are
  // all pinned.
  const std::string done =
      R"({"success":true,"error":null,"copied_count":1,"failed_count":0,"skipped_count":0,"moved_paths":[]})";

  // The blanks around the name are trimmed, so the folder on disk is "New folder".
  Json r = client.call("create_item", {{"directoryPath", dir.path()}, {"name", "  New folder  "}, {"isDirectory", true}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"].dump(), done);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "New folder"));

  r = client.call("create_item", {{"directoryPath", dir / "New folder"}, {"name", "a.txt"}, {"isDirectory", false}});
  EXPECT_EQ(r["value"].dump(), done);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "New folder/a.txt"));

  // None of x, y and z exists. The missing parents are created too, yet the count stays 1.
  r = client.call("ensure_directory", {{"directoryPath", dir / "x/y/z"}});
  EXPECT_EQ(r["value"].dump(), done);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y/z"));
}

// Separates two kinds of failure: an operation that is refused answers ok with success false,
// while a missing argument makes the reply itself fail.
TEST(ItemCommands, RefusalsAreResultsNotErrors) {
  testing::TempDir dir;
  testing::write_file(dir / "file", "");
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  struct Case {
    const char* cmd;
    Json payload;
    std::string value;
  };
  // Builds the refusal record of create_item, whose counts are all null. The text goes through
  // Json so that it is quoted and escaped as in the reply.
  auto refused = [](const std::string& text) {
    return R"({"success":false,"error":)" + Json(text).dump() +
           R"(,"copied_count":null,"failed_count":null,"skipped_count":null,"moved_paths":[]})";
  };
  // The last case is spelled out because ensure_directory counts the failure as 1. Its literal
  // needs the delimiter j, as the message contains a closing parenthesis followed by a quote.
  const Case cases[] = {
      {"create_item", {{"directoryPath", dir.path()}, {"name", "a/b"}, {"isDirectory", true}},
       refused("Name contains invalid path separators")},
      {"create_item", {{"directoryPath", dir.path()}, {"name", ".."}, {"isDirectory", true}}, refused("Invalid name: ..")},
      {"create_item", {{"directoryPath", dir.path()}, {"name", "file"}, {"isDirectory", false}},
       refused("Path already exists: " + (dir / "file"))},
      {"ensure_directory", {{"directoryPath", dir / "file"}},
       R"j({"success":false,"error":"Cannot create a file when that file already exists. (os error 183)","copied_count":null,"failed_count":1,"skipped_count":null,"moved_paths":[]})j"},
  };
  for (const Case& c : cases) {
    Json r = client.call(c.cmd, c.payload);
    // Checked before the value, since an error reply would have none to compare.
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["value"].dump(), c.value) << c.payload.dump();
  }
  // A bad argument is still the command layer's error.
  Json r = client.call("create_item", {{"directoryPath", dir.path()}, {"name", "n"}});
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["error"], "invalid args `isDirectory` for command `create_item`: command create_item missing required key isDirectory");
}

}  // namespace
}  // namespace nolvo::ipc
