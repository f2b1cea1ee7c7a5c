// Deleting items and the Recycle Bin test through the headless host.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/trash.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

TEST(DeleteCommands, ForGoodAndMissingItems) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "D/a/b");
  // D/ab begins with the same letters as D/a but does not lie inside it; a test for nesting that
  // compared bare prefixes would wrongly drop it.
  std::filesystem::create_directories(dir / "D/ab");
  testing::write_file(dir / "D/a/b/c.txt", "x");
  testing::write_file(dir / "one", "");
  testing::write_file(dir / "two", "");
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  Json r = client.call("delete_items",
                       {{"paths", {dir / "D/a", dir / "D/a/b", dir / "D/a/b/c.txt", dir / "D/ab"}}, {"useTrash", false}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // Four paths count as two items: D/a/b and c.txt go along with D/a, and D/ab stands alone.
  EXPECT_EQ(r["value"].dump(),
            R"({"success":true,"error":null,"copied_count":2,"failed_count":0,"skipped_count":0,"moved_paths":[]})");
  EXPECT_FALSE(std::filesystem::exists(dir / "D/a"));
  EXPECT_FALSE(std::filesystem::exists(dir / "D/ab"));

  r = client.call("delete_items", {{"paths", {dir / "one", dir / "gone", dir / "two"}}, {"useTrash", false}});
  // The missing path in the middle does not stop the run: "one" and "two" are both deleted, giving
  // 2 done and 1 failed.
  EXPECT_EQ(r["value"].dump(), R"({"success":false,"error":)" + Json("Path does not exist: " + (dir / "gone")).dump() +
                                   R"(,"copied_count":2,"failed_count":1,"skipped_count":0,"moved_paths":[]})");

  // A path that is only a blank counts as no path, so nothing is tried and the counts are null.
  r = client.call("delete_items", {{"paths", Json::array({" "})}, {"useTrash", true}});
  EXPECT_EQ(r["value"].dump(),
            R"({"success":false,"error":"No paths to delete","copied_count":null,"failed_count":null,"skipped_count":null,"moved_paths":[]})");

  r = client.call("recycle_bin_unavailable_paths", {{"paths", {dir / "one", "relative\\x"}}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // Neither a file already deleted above nor a relative path is reported on this platform.
  EXPECT_EQ(r["value"], Json::array());
}

TEST(DeleteCommands, ToTheTrashKeepsOriginalPaths) {
  testing::TempDir dir;
  // The host gets a data folder of its own, so the test does not fill the user's trash.
  std::string data_home = dir / "data";
  std::filesystem::create_directories(data_home);
  std::filesystem::create_directories(dir / "D/f");
  testing::write_file(dir / "D/f/in.txt", "x");
  testing::write_file(dir / "D/g.txt", "y");
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_DATA_HOME=" + data_home});

  Json r = client.call("delete_items", {{"paths", {dir / "D/f", dir / "D/f/in.txt", dir / "D/g.txt"}}, {"useTrash", true}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // Three paths, two items: in.txt travels inside its folder f and gets no entry of its own.
  EXPECT_EQ(r["value"].dump(),
            R"({"success":true,"error":null,"copied_count":2,"failed_count":0,"skipped_count":0,"moved_paths":[]})");
  EXPECT_FALSE(std::filesystem::exists(dir / "D/f"));
  EXPECT_FALSE(std::filesystem::exists(dir / "D/g.txt"));
  EXPECT_TRUE(std::filesystem::exists(data_home + "/Trash/files/f/in.txt"));

  // list_trash runs in the test's own process, which the host's environment does not reach, so the
  // variable is set around the call and put back afterwards.
  const char* old = getenv("XDG_DATA_HOME");
  // Copied at once, because setenv may make the pointer from getenv invalid.
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  auto listed = platform::list_trash();
  // A variable that was unset before is removed again, not left as an empty string.
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> originals;
  // Entries from other trash folders are filtered out, and the rest are sorted so that the
  // comparison does not depend on listing order.
  for (const auto& e : *listed)
    if (e.trash_dir.starts_with(data_home)) originals.push_back(e.original_path);
  std::sort(originals.begin(), originals.end());
  EXPECT_EQ(originals, (std::vector<std::string>{dir / "D/f", dir / "D/g.txt"}));
}

}  // namespace
}  // namespace nolvo::ipc
