// `copy_items` and `move_items` through the headless host.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// The calls work on one destination folder in turn, so each meets the files that the earlier ones
// left there.
TEST(CopyMoveCommands, CopyItemsAnswersResultRecord) {
  testing::TempDir dir;
  testing::write_file(dir / "src/a.txt", "new");
  testing::write_file(dir / "src/F/x.txt", "x");
  testing::write_file(dir / "dst/a.txt", "old");
  testing::write_file(dir / "dst/F/x.txt", "old x");
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  // No choice: the clashing file gets a free name.
  Json r = client.call("copy_items", {{"sourcePaths", {dir / "src/a.txt"}}, {"destinationPath", dir / "dst"}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // The clash is neither a failure nor a skip: the file counts as copied, and moved_paths stays
  // empty for a copy.
  EXPECT_EQ(r["value"].dump(),
            R"({"success":true,"error":null,"copied_count":1,"failed_count":0,"skipped_count":0,"moved_paths":[]})");
  EXPECT_EQ(testing::read_file(dir / "dst/a (1).txt"), "new");

  // Per-path choices in both record forms; the general choice is not used.
  r = client.call("copy_items", {{"sourcePaths", {dir / "src/a.txt", dir / "src/F"}},
                                 {"destinationPath", dir / "dst"},
                                 {"conflictResolution", "skip"},
                                 {"perPathResolutions",
                                  {{{"destination_path", dir / "dst/a.txt"}, {"resolution", "replace"}},
                                   {dir / "dst/F/x.txt", "skip"}}}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // The two copied items are the two sources. Folder F counts as copied although its only file,
  // F/x.txt, was kept back by its own choice and makes up the one skipped.
  EXPECT_EQ(r["value"].dump(),
            R"({"success":true,"error":null,"copied_count":2,"failed_count":0,"skipped_count":1,"moved_paths":[]})");
  // Had the general "skip" been used, this file would still hold "old".
  EXPECT_EQ(testing::read_file(dir / "dst/a.txt"), "new");
  EXPECT_EQ(testing::read_file(dir / "dst/F/x.txt"), "old x");

  r = client.call("copy_items", {{"sourcePaths", {dir / "src/F"}}, {"destinationPath", dir / "src/F"},
                                 {"conflictResolution", nullptr}, {"perPathResolutions", nullptr}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // An item that cannot be copied is reported inside an ok reply, with its path in front of the
  // reason, and adds to failed_count.
  EXPECT_EQ(r["value"]["error"], (dir / "src/F") + ": Cannot copy a folder into itself");
  EXPECT_EQ(r["value"]["failed_count"], 1);

  r = client.call("copy_items", {{"sourcePaths", {dir / "src/a.txt"}}, {"destinationPath", dir / "nope"}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // With no destination the operation ends before items are counted, so the counts are null and
  // not 0. The message goes through dump so that the path is quoted and escaped as in the reply.
  EXPECT_EQ(r["value"].dump(), R"({"success":false,"error":)" +
                                   Json("Destination path does not exist: " + (dir / "nope")).dump() +
                                   R"(,"copied_count":null,"failed_count":null,"skipped_count":null,"moved_paths":[]})");

  // sourcePaths is required, so decoding fails and the reply itself is not ok, unlike the failures
  // above, which come back as a value.
  r = client.call("copy_items", {{"destinationPath", dir / "dst"}});
  EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
}

// An absent or null per-path list leaves the general choice in force; an empty one switches it off.
TEST(CopyMoveCommands, PerPathListAbsentNullOrEmpty) {
  testing::TempDir dir;
  testing::write_file(dir / "src/a.txt", "new");
  testing::write_file(dir / "dst/a.txt", "old");
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  struct Case {
    const char* name;
    Json per_path;  // a discarded value stands for an absent key
    uint32_t copied;
    uint32_t skipped;
  };
  // All cases share one destination. The first two skip and change nothing, so the file a (1).txt
  // checked at the end can only come from the empty list.
  const Case cases[] = {
      {"absent", Json(Json::value_t::discarded), 0, 1},
      {"null", nullptr, 0, 1},
      {"empty", Json::array(), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = {{"sourcePaths", {dir / "src/a.txt"}}, {"destinationPath", dir / "dst"}, {"conflictResolution", "skip"}};
    // A discarded value is not real JSON and cannot be sent, so its key is left out of the payload
    // altogether.
    if (!c.per_path.is_discarded()) args["perPathResolutions"] = c.per_path;
    Json r = client.call("copy_items", args);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["value"]["copied_count"], c.copied);
    EXPECT_EQ(r["value"]["skipped_count"], c.skipped);
  }
  // The clashing file is untouched in all three cases, since skipping and keeping both each leave
  // it alone.
  EXPECT_EQ(testing::read_file(dir / "dst/a.txt"), "old");
  EXPECT_EQ(testing::read_file(dir / "dst/a (1).txt"), "new");
}

// Moves differ from copies in what they report and in how they treat a clash when no choice is
// given.
TEST(CopyMoveCommands, MoveItemsRecordsMovedPaths) {
  testing::TempDir dir;
  testing::write_file(dir / "src/a.txt", "a");
  testing::write_file(dir / "src/b.txt", "b");
  testing::write_file(dir / "dst/b.txt", "old");
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  // b.txt clashes and no choice is sent. A copy would take a free name here, but a move skips the
  // file, so the counts are 1 copied and 1 skipped, and only a.txt is listed as moved.
  Json r = client.call("move_items", {{"sourcePaths", {dir / "src/a.txt", dir / "src/b.txt"}},
                                      {"destinationPath", dir / "dst"}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  Json want = {{"success", true},
               {"error", nullptr},
               {"copied_count", 1},
               {"failed_count", 0},
               {"skipped_count", 1},
               {"moved_paths", {{{"from", dir / "src/a.txt"}, {"to", dir / "dst/a.txt"}}}}};
  EXPECT_EQ(r["value"], want);

  // An empty per-path list keeps both, whatever the general choice.
  r = client.call("move_items", {{"sourcePaths", {dir / "src/b.txt"}},
                                 {"destinationPath", dir / "dst"},
                                 {"conflictResolution", "skip"},
                                 {"perPathResolutions", Json::array()}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // The record names the path the file really got, b (1).txt, and not the one first aimed at.
  want = {{"success", true},
          {"error", nullptr},
          {"copied_count", 1},
          {"failed_count", 0},
          {"skipped_count", 0},
          {"moved_paths", {{{"from", dir / "src/b.txt"}, {"to", dir / "dst/b (1).txt"}}}}};
  EXPECT_EQ(r["value"], want);
  // The source has to be gone, which tells a move from a copy; the older file keeps its content.
  EXPECT_FALSE(std::filesystem::exists(dir / "src/b.txt"));
  EXPECT_EQ(testing::read_file(dir / "dst/b.txt"), "old");
}

}  // namespace
}  // namespace nolvo::ipc
