// The path probes and batch queries through the headless host.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// Makes a call that is expected to succeed and returns its value. It uses EXPECT because ASSERT
// cannot be used in a function that returns a value; after a failure the test goes on and the
// message shows the command, payload and reply.
Json value_of(HeadlessClient& client, const std::string& cmd, const Json& payload) {
  Json r = client.call(cmd, payload);
  EXPECT_TRUE(r["ok"].get<bool>()) << cmd << " " << payload.dump() << " " << r.dump();
  return r["value"];
}

TEST(ProbeCommands, ParentDirUnderPosix) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // The parent is worked out from the text alone: `/a/../b` gives `/a/..` without resolving the
  // dots, a trailing slash is ignored, and a backslash is an ordinary character in a name.
  const std::pair<const char*, Json> cases[] = {
      {"/home/me/docs", "/home/me"}, {"/home/me/", "/home"}, {"/", nullptr},
      {"docs", ""},                  {"", nullptr},          {"/a/../b", "/a/.."},
      {"/a\\b/c", "/a\\b"},
  };
  for (const auto& [path, parent] : cases) {
    EXPECT_EQ(value_of(client, "get_parent_dir", {{"path", path}}), parent) << path;
  }
}

TEST(ProbeCommands, SynchronousProbes) {
  testing::TempDir dir;
  testing::write_file(dir / "f.txt", "x");
  std::filesystem::create_directory(dir / "d");
  // The target `none` is never created, so the link itself exists but leads nowhere.
  std::filesystem::create_symlink(dir / "none", dir / "dangling");
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  EXPECT_EQ(value_of(client, "path_exists", {{"path", dir / "f.txt"}}), true);
  // Existence is judged by following the link, so a dangling one counts as not existing.
  EXPECT_EQ(value_of(client, "path_exists", {{"path", dir / "dangling"}}), false);
  EXPECT_EQ(value_of(client, "path_is_regular_file", {{"path", dir / "f.txt"}}), true);
  EXPECT_EQ(value_of(client, "path_is_regular_file", {{"path", dir / "d"}}), false);
  // Answers come back one per path and in the order asked. A path that does not exist is false,
  // not an error, so positions still match the request.
  EXPECT_EQ(value_of(client, "paths_are_directories", {{"paths", {"/", dir / "none", dir / "f.txt", dir / "d"}}}),
            Json({true, false, false, true}));
  EXPECT_EQ(value_of(client, "paths_are_directories", {{"paths", Json::array()}}), Json::array());
}

TEST(ProbeCommands, TimedProbesAndBatches) {
  testing::TempDir dir;
  testing::write_file(dir / "d/a.txt", "abc");
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  EXPECT_EQ(value_of(client, "path_exists_with_timeout", {{"path", dir / "d"}, {"timeoutMs", 10000}}), true);
  // `timeoutMs` may be left out, as here, or be null, as in the next call.
  EXPECT_EQ(value_of(client, "path_exists_with_timeout", {{"path", dir / "none"}}), false);
  Json entry = value_of(client, "get_dir_entry_with_timeout", {{"path", dir / "d/a.txt"}, {"timeoutMs", nullptr}});
  EXPECT_EQ(entry["name"], "a.txt");
  EXPECT_EQ(entry["size"], 3);

  Json missing = client.call("get_dir_entry_with_timeout", {{"path", dir / "none"}});
  EXPECT_EQ(missing["error"], "Path does not exist: " + (dir / "none"));
  // A wrong type is refused while decoding, and the message names the argument, the command and
  // the expected type.
  Json bad = client.call("path_exists_with_timeout", {{"path", dir.path()}, {"timeoutMs", "soon"}});
  EXPECT_EQ(bad["error"],
            "invalid args `timeoutMs` for command `path_exists_with_timeout`: invalid type: string \"soon\", expected u64");

  // Three paths give one record: the nonexistent one is dropped and the repeated `d` is counted
  // once. Results therefore have to be matched by `path`, not by position.
  Json counts = value_of(client, "get_dir_item_counts_batch",
                         {{"paths", {dir / "d", dir / "none", dir / "d"}}, {"options", {{"includeHidden", true}}}});
  EXPECT_EQ(counts, Json::parse(R"([{"path":")" + (dir / "d") + R"(","item_count":1}])"));
  // No `options` are sent, so the batch runs with the defaults.
  Json links = value_of(client, "get_link_metadata_batch", {{"paths", {dir / "d/a.txt"}}});
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]["path"], dir / "d/a.txt");
}

}  // namespace
}  // namespace nolvo::ipc
