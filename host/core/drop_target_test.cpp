/*
 * Checks the line filter for dropped text and the exact order and JSON of the events a drag
 * produces. Each drag test collects the events of several steps in one vector, so an event too
 * many or out of order shows up as a difference in the list of names.
 */
#include "host/core/drop_target.hpp"

#include <gtest/gtest.h>

namespace nolvo::host {
namespace {

std::vector<std::string> names(const std::vector<DropEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.event);
  return out;
}

// The cases cover mixed line ends and padding, an address in mid-line, upper-case schemes, blank
// lines around a link, and empty text.
TEST(DroppedUrls, KeepsTrimmedWebAddressLinesInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> urls;
  } cases[] = {
      {"https://x.test/a\r\n  http://y.test \nftp://z", {"https://x.test/a", "http://y.test"}},
      {"see https://x.test", {}},
      {"HTTPS://x.test\nHttp://y.test", {}},
      {"\n\r\n\thttp://a.test\t\r\n", {"http://a.test"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dropped_urls(c.text), c.urls) << c.text;
}

// Each step gets its own position, which proves that an event carries the position of its own step
// and not that of the enter.
TEST(DropTarget, FileDragSendsShellEventsWithPaths) {
  DropTarget target;
  DragData data{{"/a"}, ""};
  std::vector<DropEvent> out;
  EXPECT_EQ(target.drag_enter(&data, {1, 2}, out), DropEffect::kCopy);
  EXPECT_EQ(target.drag_over({3, 4}, out), DropEffect::kCopy);
  EXPECT_EQ(target.drop(&data, {5, 6}, out), DropEffect::kCopy);
  ASSERT_EQ(names(out), (std::vector<std::string>{"shell://drag-enter", "shell://drag-over", "shell://drag-drop"}));
  // Positions are doubles, so the whole number 1 is dumped as 1.0; the expected text also fixes
  // the member order.
  EXPECT_EQ(out[0].payload.dump(), R"({"paths":["/a"],"position":{"x":1.0,"y":2.0}})");
  EXPECT_EQ(out[1].payload.dump(), R"({"position":{"x":3.0,"y":4.0}})");
  EXPECT_EQ(out[2].payload.dump(), R"({"paths":["/a"],"position":{"x":5.0,"y":6.0}})");
}

// With no paths there is no shell enter event, yet the shell drop event still comes, with an empty
// list, ahead of the URL drop.
TEST(DropTarget, LinkDragSendsUrlEventsAndAnEmptyDrop) {
  DropTarget target;
  DragData data{{}, "https://x.test/a\r\n  http://y.test \nftp://z"};
  std::vector<DropEvent> out;
  EXPECT_EQ(target.drag_enter(&data, {0, 0}, out), DropEffect::kCopy);
  target.drop(&data, {7, 8}, out);
  ASSERT_EQ(names(out), (std::vector<std::string>{"app://url-drag-enter", "shell://drag-drop", "app://url-drop"}));
  EXPECT_EQ(out[0].payload.dump(), R"({"urls":["https://x.test/a","http://y.test"],"position":{"x":0.0,"y":0.0}})");
  EXPECT_EQ(out[1].payload.dump(), R"({"paths":[],"position":{"x":7.0,"y":8.0}})");
  EXPECT_EQ(out[2].payload.dump(), R"({"urls":["https://x.test/a","http://y.test"],"position":{"x":7.0,"y":8.0}})");
}

TEST(DropTarget, FilesAndLinksSendBothEnterEventsFilesFirst) {
  DropTarget target;
  DragData data{{"/a", "/b"}, "http://y.test"};
  std::vector<DropEvent> out;
  target.drag_enter(&data, {0, 0}, out);
  EXPECT_EQ(names(out), (std::vector<std::string>{"shell://drag-enter", "app://url-drag-enter"}));
}

TEST(DropTarget, RefusedDragSendsNothing) {
  DropTarget target;
  DragData refused{{}, "ftp://z\nHTTP://x.test"};
  std::vector<DropEvent> out;
  EXPECT_EQ(target.drag_enter(&refused, {0, 0}, out), DropEffect::kNone);
  EXPECT_EQ(target.drag_over({1, 1}, out), DropEffect::kNone);
  target.drag_leave(out);
  target.drop(&refused, {1, 1}, out);
  EXPECT_EQ(target.drag_enter(nullptr, {0, 0}, out), DropEffect::kNone);
  EXPECT_TRUE(out.empty());
}

// The second drag carries nothing, so its enter turns the earlier acceptance off and its leave
// adds no event: two names remain, both from the first drag.
TEST(DropTarget, LeaveIsSentOnlyForAnAcceptedDragAndANewEnterResets) {
  DropTarget target;
  DragData files{{"/a"}, ""};
  std::vector<DropEvent> out;
  target.drag_enter(&files, {0, 0}, out);
  target.drag_leave(out);
  DragData none;
  target.drag_enter(&none, {0, 0}, out);
  target.drag_leave(out);
  EXPECT_EQ(names(out), (std::vector<std::string>{"shell://drag-enter", "shell://drag-leave"}));
  EXPECT_TRUE(out[1].payload.is_null());
  EXPECT_FALSE(target.accepted());
}

}  // namespace
}  // namespace nolvo::host
