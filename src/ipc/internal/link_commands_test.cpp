// `create_links` through the headless host.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// One client makes three calls: a success with a repeated source, a destination that is a file,
// and an unknown kind.
TEST(LinkCommands, CreateLinksAnswersResultRecord) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "dest");
  testing::write_file(dir / "a.txt", "a");
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  // The same source is given twice. The first link takes `a.txt` in `dest`, so the second has to
  // be numbered, `a.txt (1)`, instead of replacing it or failing.
  Json r = client.call("create_links", {{"sourcePaths", {dir / "a.txt", dir / "a.txt"}},
                                        {"destinationPath", dir / "dest"},
                                        {"linkKind", "hardlink"}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  Json want = {{"success", true}, {"createdPaths", {dir / "dest/a.txt", dir / "dest/a.txt (1)"}}, {"failedItems", Json::array()}};
  EXPECT_EQ(r["value"], want);
  // The original name and the two new links share one inode, hence 3. Plain copies would leave the
  // count at 1.
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "a.txt"), 3u);

  r = client.call("create_links", {{"sourcePaths", {dir / "a.txt"}},
                                   {"destinationPath", dir / "a.txt"},
                                   {"linkKind", "symlink"}});
  ASSERT_FALSE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["error"], "Destination is not a directory");

  // `softlink` is not one of the accepted names, so the call must fail even though its paths are
  // usable.
  r = client.call("create_links", {{"sourcePaths", {dir / "a.txt"}},
                                   {"destinationPath", dir / "dest"},
                                   {"linkKind", "softlink"}});
  ASSERT_FALSE(r["ok"].get<bool>()) << r.dump();
}

}  // namespace
}  // namespace nolvo::ipc
