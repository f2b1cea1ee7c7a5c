// The directory-size commands through the headless host.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/headless_client.hpp"
#include "testing/headless_host.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using testing::start_host;
using Json = HeadlessClient::Json;

// A host of its own: hosts that share a runtime folder hand their start over to each other.
Json record(const std::string& path, uint64_t size, const char* status, uint64_t files, uint64_t dirs,
            const Json& error = nullptr) {
  return Json{{"path", path}, {"size", size}, {"status", status}, {"file_count", files},
              {"dir_count", dirs}, {"error", error}, {"skipped_count", 0}};
}

// Events named `event` seen so far, after reading more lines for up to `wait`. Lines that
// response() passed over are in client.seen(); lines read here are kept in `read`.
std::vector<Json> events(HeadlessClient& client, std::vector<Json>& read, const std::string& event,
                         std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::optional<Json> line = client.next(left);
    if (!line) break;
    read.push_back(std::move(*line));
  }
  std::vector<Json> lines = client.seen();
  lines.insert(lines.end(), read.begin(), read.end());
  std::vector<Json> out;
  for (const Json& line : lines) {
    if (line["op"] == "event" && line["event"] == event) out.push_back(line["payload"]);
  }
  return out;
}

TEST(DirSizeCommands, GetDirSizeAnswersAndEmitsResultAndProgress) {
  testing::TempDir dir;
  testing::write_file(dir / "f", "0123456789");
  std::filesystem::create_directory(dir / "sub");
  testing::TempDir runtime;
  HeadlessClient client = start_host(runtime);

  Json r = client.call("get_dir_size", {{"path", dir.path()}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"], record(dir.path(), 10, "Complete", 1, 1));

  // A batch for the subfolder finds it in the cache: Complete with zeros, no walk, no event.
  Json sub = client.call("get_dir_sizes_batch", {{"paths", {dir / "sub"}}, {"timeoutMs", 1000}});
  EXPECT_EQ(sub["value"], Json::array({record(dir / "sub", 0, "Complete", 0, 0)}));

  // While a calculation tracks progress the progress thread reports it every 250 ms, and once more
  // after it ended. A calculation that ends before the thread looks is never reported, so the
  // tree is counted again until a report comes.
  std::filesystem::create_directory(dir / "big");
  for (int i = 0; i < 5000; ++i) std::ofstream(dir / ("big/" + std::to_string(i)));
  std::vector<Json> read, progress;
  for (int attempt = 0; attempt < 10 && progress.empty(); ++attempt) {
    Json big = client.call("get_dir_size", {{"path", dir / "big"}});
    EXPECT_EQ(big["value"], record(dir / "big", 0, "Complete", 5000, 0));
    progress = events(client, read, "dir-size-progress", std::chrono::milliseconds(400));
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(progress.back().is_array());

  // One "dir-size-result" per finished calculation, with the answer's record.
  size_t for_dir = 0;
  for (const Json& result : events(client, read, "dir-size-result", std::chrono::milliseconds(0))) {
    if (result["path"] == dir.path()) {
      ++for_dir;
      EXPECT_EQ(result, record(dir.path(), 10, "Complete", 1, 1));
    }
  }
  EXPECT_EQ(for_dir, 1u);

  Json missing = client.call("get_dir_size", {{"path", dir / "missing"}});
  EXPECT_EQ(missing["value"], record(dir / "missing", 0, "Error", 0, 0, "Path does not exist"));
}

TEST(DirSizeCommands, BatchCasesAndArgumentErrors) {
  testing::TempDir dir;
  testing::write_file(dir / "a/f", "abc");
  testing::TempDir runtime;
  HeadlessClient client = start_host(runtime);

  Json empty = client.call("get_dir_sizes_batch", {{"paths", Json::array()}});
  EXPECT_EQ(empty["value"], Json::array());

  Json twice = client.call("get_dir_sizes_batch",
                    {{"paths", {dir / "a", dir / "a", dir / "none"}}, {"timeoutMs", nullptr}, {"useCache", nullptr}});
  ASSERT_TRUE(twice["ok"].get<bool>()) << twice.dump();
  ASSERT_EQ(twice["value"].size(), 3u);
  EXPECT_EQ(twice["value"][0], record(dir / "a", 3, "Complete", 1, 0));
  EXPECT_EQ(twice["value"][1], twice["value"][0]);
  EXPECT_EQ(twice["value"][2], record(dir / "none", 0, "Error", 0, 0, "Path does not exist"));

  // The largest time-out the decoder takes is no limit, not one that has passed already.
  Json endless = client.call("get_dir_size", {{"path", dir / "a"}, {"timeoutMs", UINT64_MAX}});
  EXPECT_EQ(endless["value"], record(dir / "a", 3, "Complete", 1, 0));
  endless = client.call("get_dir_sizes_batch", {{"paths", {dir / "a"}}, {"timeoutMs", UINT64_MAX}, {"useCache", false}});
  EXPECT_EQ(endless["value"], Json::array({record(dir / "a", 3, "Complete", 1, 0)}));

  Json unpinned = client.call("get_dir_sizes_batch", {{"paths", {dir / "a"}}, {"requirePin", true}, {"useCache", false}});
  EXPECT_EQ(unpinned["value"], Json::array({record(dir / "a", 0, "Cancelled", 0, 0)}));

  struct Case { const char* cmd; Json payload; std::string error; };
  const Case cases[] = {
      {"get_dir_size", {{"path", dir.path()}, {"timeoutMs", -1}},
       "invalid args `timeoutMs` for command `get_dir_size`: invalid value: integer `-1`, expected u64"},
      {"get_dir_sizes_batch", {{"paths", {dir.path()}}, {"useCache", "yes"}},
       "invalid args `useCache` for command `get_dir_sizes_batch`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    Json r = client.call(c.cmd, c.payload);
    EXPECT_FALSE(r["ok"].get<bool>()) << c.payload.dump();
    EXPECT_EQ(r["error"], c.error) << c.payload.dump();
  }
}

TEST(DirSizeCommands, RegistryCommands) {
  testing::TempDir dir;
  testing::write_file(dir / "a/f", "abcd");
  testing::TempDir runtime;
  HeadlessClient client = start_host(runtime);
  struct Case { const char* cmd; Json payload; Json value; };
  const Case cases[] = {
      {"pin_dir_sizes", {{"paths", {dir / "a"}}}, nullptr},
      {"cancel_dir_size", {{"path", dir / "a"}}, false},
      {"get_active_calculations", Json::object(), Json::array()},
      {"get_dir_size_progress", {{"path", dir / "a"}}, nullptr},
      {"get_dir_sizes_batch", {{"paths", {dir / "a"}}, {"requirePin", true}},
       Json::array({record(dir / "a", 4, "Complete", 1, 0)})},
      {"remap_dir_size_cache", {{"oldPath", dir / "a"}, {"newPath", dir / "b"}}, nullptr},
      {"invalidate_dir_size_cache", {{"paths", {dir / "b"}}}, nullptr},
      {"clear_dir_size_cache", Json::object(), nullptr},
      {"unpin_dir_sizes", {{"paths", {dir / "a"}}}, nullptr},
  };
  for (const auto& c : cases) {
    Json r = client.call(c.cmd, c.payload);
    ASSERT_TRUE(r["ok"].get<bool>()) << c.cmd << " " << r.dump();
    EXPECT_EQ(r["value"], c.value) << c.cmd;
  }
}

}  // namespace
}  // namespace nolvo::ipc
