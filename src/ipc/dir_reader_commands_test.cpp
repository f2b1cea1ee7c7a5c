// The listing commands through the headless host.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

  // Without options or a time limit the command lists by its defaults.
  Json r = client.call("read_dir", {{"path", dir.path()}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  const Json& v = r["value"];
  ASSERT_EQ(v["entries"].size(), 3u);
  // The folder "b" comes ahead of "A.txt", which a plain sort by name would put first.
  EXPECT_EQ(v["entries"][0]["name"], "b");
  EXPECT_EQ(v["entries"][1]["name"], "A.txt");
  EXPECT_EQ(v["entries"][2]["name"], "c.txt");
  EXPECT_EQ(v["dir_count"], 1);
  EXPECT_EQ(v["file_count"], 2);
  EXPECT_EQ(v["total_count"], 3);

  // The options record in its array form decodes; the same listing comes back.
  Json with_array = client.call("read_dir_with_timeout",
                         {{"path", dir.path()}, {"timeoutMs", 10000}, {"options", {false, false, false, true, false}}});
  // The five options go by position, so their order must follow the members of the options record.
  ASSERT_TRUE(with_array["ok"].get<bool>()) << with_array.dump();
  EXPECT_EQ(with_array["value"]["entries"], v["entries"]);
}

TEST(ListingCommands, ErrorsAndTimeOut) {
  testing::TempDir dir;
  testing::write_file(dir / "f.txt", "x");
  // A 0 ms race is lost only by a job that ends before the first look: a big folder keeps the
  // listing slower than that look.
  std::filesystem::create_directory(dir / "big");
  // The files are empty because their number, not their size, is what makes the listing slow.
  for (int i = 0; i < 3000; ++i) testing::write_file(dir / ("big/f" + std::to_string(i)), "");
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // The error is a std::string as some texts hold the path of the temporary folder, known only at
  // run time.
  struct Case { const char* cmd; Json payload; std::string error; };
  // Errors of the listing itself come back bare, while a bad argument is framed with its key and
  // command. The second case leaves out timeoutMs and still reaches the path check, so that
  // argument is optional. The last case shows that an options object must be complete: giving one
  // flag makes the next absent one an error.
  const Case cases[] = {
      {"read_dir", {{"path", dir / "missing"}}, "Path does not exist: " + (dir / "missing")},
      {"read_dir_with_timeout", {{"path", dir / "f.txt"}}, "Path is not a directory: " + (dir / "f.txt")},
      {"read_dir_with_timeout", {{"path", dir / "big"}, {"timeoutMs", 0}}, "Reading directory timed out after 0 ms"},
      {"read_dir_with_timeout", {{"path", dir.path()}, {"timeoutMs", -1}},
       "invalid args `timeoutMs` for command `read_dir_with_timeout`: invalid value: integer `-1`, expected u64"},
      {"read_dir", {{"path", dir.path()}, {"options", {{"includeShortcutTargets", true}}}},
       "invalid args `options` for command `read_dir`: missing field `includeHardLinkCounts`"},
  };
  // One host answers the cases in turn, so a failed or timed-out call must not keep it from
  // serving the next.
  for (const auto& c : cases) {
    Json r = client.call(c.cmd, c.payload);
    EXPECT_FALSE(r["ok"].get<bool>()) << c.payload.dump();
    EXPECT_EQ(r["error"], c.error) << c.payload.dump();
  }
}

}  // namespace
}  // namespace nolvo::ipc
