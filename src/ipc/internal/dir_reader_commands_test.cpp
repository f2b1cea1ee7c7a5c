// The listing commands through the headless host.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "src/dir_reader/read.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

TEST(ListingCommands, ReadDirListsFoldersFirstWithCounts) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "b");
  testing::write_file(dir / "A.txt", "a");
  testing::write_file(dir / "c.txt", "cc");
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  Json r = client.call("read_dir", {{"path", dir.path()}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  const Json& v = r["value"];
  ASSERT_EQ(v["entries"].size(), 3u);
  EXPECT_EQ(v["entries"][0]["name"], "b");
  EXPECT_EQ(v["entries"][1]["name"], "A.txt");
  EXPECT_EQ(v["entries"][2]["name"], "c.txt");
  EXPECT_EQ(v["dir_count"], 1);
  EXPECT_EQ(v["file_count"], 2);
  EXPECT_EQ(v["total_count"], 3);

  // The options record in its array form decodes; the same listing comes back.
  Json with_array = client.call("read_dir_with_timeout",
                         {{"path", dir.path()}, {"timeoutMs", 10000}, {"options", {false, false, false, true, false}}});
  ASSERT_TRUE(with_array["ok"].get<bool>()) << with_array.dump();
  EXPECT_EQ(with_array["value"]["entries"], v["entries"]);
}

// A listing answers with the text of the direct writer: the reply line must be the very line
// the JSON tree of the same listing gave, awkward names included.
TEST(ListingCommands, ReplyLineIsTheLineOfTheTree) {
  testing::TempDir dir;
  const std::string names[] = {"plain.txt", "quote\"d", "back\\slash", "ctl\x01\x1f\x7f", "new\nline\ttab",
                               "caf\xc3\xa9.TXT", "\xe6\x97\xa5\xe6\x9c\xac", "emoji\xf0\x9f\x98\x80",
                               "sep\xe2\x80\xa8", "bad\xff\xfe", ".hidden"};
  for (const auto& name : names) testing::write_file(dir / name, "x");
  std::filesystem::create_directory(dir / "sub\"dir\\");
  testing::write_file(dir / "sub\"dir\\/.h", "");
  ASSERT_EQ(::symlink("gone\xff\xc3(\"\\\x02", (dir / "link-bad").c_str()), 0);
  ASSERT_EQ(::symlink("caf\xc3\xa9.TXT", (dir / "link-ok").c_str()), 0);

  dir_reader::ReadDirOptions all{true, true, true, false, false};
  dir_reader::ReadDirOptions folders{true, true, true, true, true};
  struct Case { const char* cmd; Json payload; dir_reader::ReadDirOptions options; };
  const Case cases[] = {
      {"read_dir", {{"path", dir.path()}}, {}},
      {"read_dir_with_timeout",
       {{"path", dir.path()}, {"timeoutMs", 10000},
        {"options", {{"includeShortcutTargets", true}, {"includeHardLinkCounts", true}, {"includeItemCounts", true},
                     {"includeHiddenItemCounts", false}}}},
       all},
      {"read_dir", {{"path", dir.path()}, {"options", {true, true, true, true, true}}}, folders},
  };
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  for (const auto& c : cases) {
    // A first listing sets the access times a listing may touch, so both below see the same.
    ASSERT_TRUE(dir_reader::read_dir_entries_job(dir.path(), c.options));
    int id = client.invoke(c.cmd, c.payload);
    std::optional<std::string> line = client.next_text();
    ASSERT_TRUE(line) << c.payload.dump();
    auto listed = dir_reader::read_dir_entries_job(dir.path(), c.options);
    ASSERT_TRUE(listed);
    OrderedJson tree = {{"op", "response"}, {"id", id}, {"ok", true}, {"value", OrderedJson(*listed)}};
    EXPECT_EQ(*line, dump_compact(tree)) << c.payload.dump();
  }
}

TEST(ListingCommands, ErrorsAndTimeOut) {
  testing::TempDir dir;
  testing::write_file(dir / "f.txt", "x");
  // A 0 ms race is lost only by a job that ends before the first look: a big folder keeps the
  // listing slower than that look.
  std::filesystem::create_directory(dir / "big");
  for (int i = 0; i < 3000; ++i) testing::write_file(dir / ("big/f" + std::to_string(i)), "");
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  struct Case { const char* cmd; Json payload; std::string error; };
  const Case cases[] = {
      {"read_dir", {{"path", dir / "missing"}}, "Path does not exist: " + (dir / "missing")},
      {"read_dir_with_timeout", {{"path", dir / "f.txt"}}, "Path is not a directory: " + (dir / "f.txt")},
      {"read_dir_with_timeout", {{"path", dir / "big"}, {"timeoutMs", 0}}, "Reading directory timed out after 0 ms"},
      {"read_dir_with_timeout", {{"path", dir.path()}, {"timeoutMs", -1}},
       "invalid args `timeoutMs` for command `read_dir_with_timeout`: invalid value: integer `-1`, expected u64"},
      {"read_dir", {{"path", dir.path()}, {"options", {{"includeShortcutTargets", true}}}},
       "invalid args `options` for command `read_dir`: missing field `includeHardLinkCounts`"},
  };
  for (const auto& c : cases) {
    Json r = client.call(c.cmd, c.payload);
    EXPECT_FALSE(r["ok"].get<bool>()) << c.payload.dump();
    EXPECT_EQ(r["error"], c.error) << c.payload.dump();
  }
}

}  // namespace
}  // namespace nolvo::ipc
