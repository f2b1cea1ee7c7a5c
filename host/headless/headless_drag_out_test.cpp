/*
 * Runs the headless host as a child program and checks what it writes when a page starts a drag
 * out of the window. Each test scripts the end of the drag first, then invokes the drag command
 * and compares the lines in order: the drag itself, the channel message with the result, and the
 * response. Order matters, because a script is used up by the first drag after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "imaging/png.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::host::headless {
namespace {

using Json = testing::HeadlessClient::Json;
using testing::HeadlessClient;

// The lines up to and including the response to `id`.
std::vector<Json> lines_until_response(HeadlessClient& client, int id) {
  std::vector<Json> lines;
  // The loop also ends when the client has no further line, so a missing response shows up in the
  // tests' size checks.
  while (auto line = client.next()) {
    lines.push_back(*line);
    if ((*line)["op"] == "response" && (*line)["id"] == id) break;
  }
  return lines;
}

TEST(HeadlessDragOut, TwoFilesMovedAndDroppedAtTheScriptedCursor) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "a");
  testing::write_file(dir / "b c.txt", "b");
  std::vector<uint8_t> rgba(4 * 4 * 4, 255);
  std::string image = "data:image/png;base64," + base64_encode(*imaging::encode_png_rgba(4, 4, rgba));
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Sent ahead of the invoke, so the outcome is stored before the drag begins.
  client.send_line(R"({"op":"drag-out","result":"drop","cursor":{"x":812,"y":410}})");
  int id = client.invoke("plugin:drag|start_drag", Json{{"item", {dir / "a.txt", dir / "b c.txt"}},
                                                         {"image", image},
                                                         {"options", {{"mode", "move"}}},
                                                         {"onEvent", "__CHANNEL__:7"}});
  std::vector<Json> lines = lines_until_response(client, id);
  ASSERT_EQ(lines.size(), 3u);
  // Effect 2 stands for the move asked for in the options, and the space in the second name comes
  // out as %20.
  EXPECT_EQ(lines[0], (Json{{"op", "drag-out"},
                            {"effect", 2},
                            {"uris", {"file://" + dir.path() + "/a.txt", "file://" + dir.path() + "/b%20c.txt"}},
                            {"image", {{"width", 4}, {"height", 4}}}}));
  // Compared as text, which also fixes the order of the keys; id 7 comes from "__CHANNEL__:7".
  EXPECT_EQ(lines[1].dump(),
            R"({"op":"channel","id":7,"message":{"result":"Dropped","cursorPos":{"x":812,"y":410}}})");
  EXPECT_EQ(lines[2], (Json{{"op", "response"}, {"id", id}, {"ok", true}, {"value", nullptr}}));
}

TEST(HeadlessDragOut, DataItemCancelsAndBadImageOrPathsAreHandled) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "a");
  HeadlessClient client(NOLVO_HEADLESS_BIN, {}, dir.path());
  client.send_line(R"({"op":"drag-out","result":"drop","cursor":{"x":1,"y":2}})");
  int data = client.invoke("plugin:drag|start_drag",
                           Json{{"item", {{"data", "x"}, {"types", {"text/plain"}}}}, {"onEvent", 3}});
  std::vector<Json> lines = lines_until_response(client, data);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["effect"], 1);
  EXPECT_EQ(lines[0]["uris"], Json::array({"file://" + dir.path()}));
  // The script says drop, yet a data item is reported as Cancel; the scripted cursor still comes
  // through.
  EXPECT_EQ(lines[1]["message"], (Json{{"result", "Cancel"}, {"cursorPos", {{"x", 1}, {"y", 2}}}}));

  // A picture that does not decode: a drag without one, copy by default, cancelled unscripted.
  int bad = client.invoke("plugin:drag|start_drag", Json{{"item", {dir / "a.txt"}},
                                                          {"image", "data:image/png;base64,AAAA"},
                                                          {"onEvent", 4}});
  lines = lines_until_response(client, bad);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["image"], nullptr);
  EXPECT_EQ(lines[0]["effect"], 1);
  EXPECT_EQ(lines[1]["message"]["result"], "Cancel");

  // A path that does not exist is refused before any drag starts, so the error response is the
  // only line.
  int missing = client.invoke("plugin:drag|start_drag", Json{{"item", {dir / "gone"}}, {"onEvent", 5}});
  lines = lines_until_response(client, missing);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["error"], "invalid shell path: " + (dir / "gone"));
}

}  // namespace
}  // namespace nolvo::host::headless
