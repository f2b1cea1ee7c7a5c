// The folder watch commands through the headless host.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// The next "dir-change" event, from the lines already read or still to come.
std::optional<Json> next_dir_change(HeadlessClient& client, size_t& consumed) {
  // Lines already in seen() are used up before the client is asked for a new one.
  for (;;) {
    while (consumed < client.seen().size()) {
      // `consumed` moves past each line looked at, matching or not, so a later call continues
      // after it.
      const Json& line = client.seen()[consumed++];
      if (line["op"] == "event" && line["event"] == "dir-change") return line;
    }
    // The five seconds apply to one line, so an unrelated line starts the wait again.
    auto line = client.next(5s);
    if (!line) return std::nullopt;
    if ((*line)["op"] == "event" && (*line)["event"] == "dir-change") return line;
  }
}

TEST(DirWatcherCommands, WatchCreateUnwatch) {
  testing::TempDir dir;
  testing::write_file(dir / "file.txt", "x");
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  // A file and a missing path are refused with different messages, and neither ends up in the list
  // checked below.
  EXPECT_EQ(client.call("watch_directory", {{"path", dir / "file.txt"}})["error"],
            "Path is not a directory: " + (dir / "file.txt"));
  EXPECT_EQ(client.call("watch_directory", {{"path", dir / "none"}})["error"],
            "Path does not exist: " + (dir / "none"));

  Json watched = client.call("watch_directory", {{"path", dir.path()}});
  ASSERT_TRUE(watched["ok"].get<bool>()) << watched.dump();
  EXPECT_EQ(watched["value"], nullptr);
  // A second watch on the same folder succeeds, yet the list still names it once.
  ASSERT_TRUE(client.call("watch_directory", {{"path", dir.path()}})["ok"].get<bool>());
  EXPECT_EQ(client.call("get_watched_directories", Json::object())["value"], Json({dir.path()}));

  // Taken after the watch calls and before the write: earlier lines are skipped, and the event for
  // new.txt cannot be missed.
  size_t consumed = client.seen().size();
  testing::write_file(dir / "new.txt", "");
  auto event = next_dir_change(client, consumed);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["target"], "*");
  EXPECT_EQ((*event)["payload"],
            Json({{"watchedPath", dir.path()}, {"changedPath", dir / "new.txt"}, {"kind", "create"}}));

  // Two watches, two unwatches.
  ASSERT_TRUE(client.call("unwatch_directory", {{"path", dir.path()}})["ok"].get<bool>());
  // Two watches less one unwatch leaves one, so the folder is still listed; the next unwatch
  // empties the list.
  EXPECT_EQ(client.call("get_watched_directories", Json::object())["value"], Json({dir.path()}));
  ASSERT_TRUE(client.call("unwatch_directory", {{"path", dir.path()}})["ok"].get<bool>());
  EXPECT_EQ(client.call("get_watched_directories", Json::object())["value"], Json::array());
  // A path that was never watched answers with null too.
  EXPECT_EQ(client.call("unwatch_directory", {{"path", dir / "never"}})["value"], nullptr);
}

}  // namespace
}  // namespace nolvo::ipc
