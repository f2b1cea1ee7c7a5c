/*
 * Feeds simulated drags over the window to the headless host and compares the events it writes for
 * the main window. One test covers dragged files, the other dragged text that holds links. Each
 * sends its lines, closes the input so that the host finishes its queue and exits, and then
 * collects the events up to the exit line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/headless_client.hpp"

namespace nolvo::host::headless {
namespace {

using testing::HeadlessClient;

// The event lines the host writes until it exits.
std::vector<std::string> events_until_exit(HeadlessClient& client) {
  std::vector<std::string> events;
  while (auto line = client.next()) {
    if ((*line)["op"] == "exit") break;
    if ((*line)["op"] == "event") events.push_back(line->dump());
  }
  return events;
}

TEST(HeadlessDrag, FileDragSendsTheShellEventsToMain) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  client.send_line(R"({"op":"drag","phase":"enter","paths":["/a"],"position":{"x":1,"y":2}})");
  client.send_line(R"({"op":"drag","phase":"over","position":{"x":3,"y":4}})");
  client.send_line(R"({"op":"drag","phase":"drop","paths":["/a"],"position":{"x":5,"y":6}})");
  client.close_input();
  // Whole numbers sent as 1 and 2 come back as 1.0 and 2.0, since positions are kept as doubles.
  EXPECT_EQ(events_until_exit(client),
            (std::vector<std::string>{
                R"({"op":"event","target":"main","event":"shell://drag-enter","payload":{"paths":["/a"],"position":{"x":1.0,"y":2.0}}})",
                R"({"op":"event","target":"main","event":"shell://drag-over","payload":{"position":{"x":3.0,"y":4.0}}})",
                R"({"op":"event","target":"main","event":"shell://drag-drop","payload":{"paths":["/a"],"position":{"x":5.0,"y":6.0}}})",
            }));
  EXPECT_EQ(client.wait(), 0);
}

TEST(HeadlessDrag, LinkTextSendsUrlEventsAndRefusedTextNothing) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Neither the ftp line nor the one in upper case yields an event: the three events expected
  // below belong to the second drag.
  client.send_line(R"({"op":"drag","phase":"enter","text":"ftp://z\nHTTP://q.test"})");
  client.send_line(R"({"op":"drag","phase":"leave"})");
  // The carriage return and the spaces around the second address are trimmed, and the ftp line is
  // left out of the list.
  client.send_line(R"({"op":"drag","phase":"enter","text":"https://x.test/a\r\n  http://y.test \nftp://z"})");
  client.send_line(R"({"op":"drag","phase":"drop","text":"https://x.test/a\r\n  http://y.test \nftp://z"})");
  client.close_input();
  auto events = events_until_exit(client);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0],
            R"({"op":"event","target":"main","event":"app://url-drag-enter","payload":{"urls":["https://x.test/a","http://y.test"],"position":{"x":0.0,"y":0.0}}})");
  // A drop of links sends two events: first the file drop with no paths, then the one that carries
  // the addresses.
  EXPECT_EQ(events[1],
            R"({"op":"event","target":"main","event":"shell://drag-drop","payload":{"paths":[],"position":{"x":0.0,"y":0.0}}})");
  EXPECT_EQ(events[2],
            R"({"op":"event","target":"main","event":"app://url-drop","payload":{"urls":["https://x.test/a","http://y.test"],"position":{"x":0.0,"y":0.0}}})");
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace nolvo::host::headless
