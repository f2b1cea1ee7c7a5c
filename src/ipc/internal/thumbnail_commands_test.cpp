// The thumbnail commands through the headless host.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/base64.hpp"
#include "imaging/png.hpp"
#include "imaging/testing/image_fixtures.hpp"
#include "src/image_thumbnails/cache.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

class ThumbnailCommandsTest : public ::testing::Test {
 protected:
  // The host runs from a link of its own, so its data folder (and the thumbnail cache in it) is
  // this test's: tests that run side by side never clear each other's cache.
  ThumbnailCommandsTest()
      : client_(testing::link_headless_binary(NOLVO_HEADLESS_BIN, dir_ / "bin"), {"XDG_DATA_HOME=" + (dir_ / "xdg")}) {
    Json dirs = client_.call("get_app_dirs", Json::object());
    cache_ = dirs["value"]["appDataDir"].get<std::string>() + "/image-thumbnails";
  }

  Json value(const std::string& command, const Json& payload) {
    Json r = client_.call(command, payload);
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    return r["value"];
  }
  std::string error(const std::string& command, const Json& payload) {
    Json r = client_.call(command, payload);
    EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
    return r.dump();
  }

  testing::TempDir dir_;
  HeadlessClient client_;
  std::string cache_;
};

TEST_F(ThumbnailCommandsTest, ImageThumbnailsUseTheEffectiveBoxInTheirKey) {
  const std::string source = dir_ / "photo.webp";
  testing::write_file(source, imaging::testing::make_webp(imaging::testing::gradient(800, 400)));
  const std::pair<Json, uint32_t> boxes[] = {{nullptr, 384}, {0, 384}, {1000, 384}, {200, 200}};
  for (const auto& [max_dimension, box] : boxes) {
    Json payload{{"path", source}, {"modifiedTime", 1700000000000}, {"size", 12345}};
    if (!max_dimension.is_null()) payload["maxDimension"] = max_dimension;
    Json path = value("generate_image_thumbnail", payload);
    ASSERT_TRUE(path.is_string()) << path.dump();
    EXPECT_EQ(path.get<std::string>(),
              image_thumbnails::thumbnail_cache_key(cache_, source, 1700000000000, 12345, box));
    auto image = imaging::decode_png_rgba(testing::read_file(path.get<std::string>()), 1024);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, box);
    EXPECT_EQ(image->height, box / 2);
  }
  std::filesystem::create_directories(dir_ / "folder.png");
  EXPECT_NE(error("generate_image_thumbnail", {{"path", dir_ / "folder.png"}, {"modifiedTime", 1}, {"size", 1}})
                .find("Thumbnail source is not a file"),
            std::string::npos);
}

TEST_F(ThumbnailCommandsTest, VideoFramesAreStoredAndLookedUp) {
  const std::string video = dir_ / "clip.mkv";
  testing::write_file(video, "video");
  Json key{{"path", video}, {"modifiedTime", 7}, {"size", 5}, {"width", 320}, {"height", 180}};
  EXPECT_TRUE(value("get_cached_video_thumbnail", key).is_null());
  Json store = key;
  store["thumbnailDataUrl"] = "data:image/jpeg;base64," + base64_encode("\xFF\xD8 frame");
  Json path = value("cache_video_thumbnail", store);
  ASSERT_TRUE(path.is_string());
  EXPECT_EQ(path.get<std::string>(), image_thumbnails::video_thumbnail_cache_key(cache_, video, 7, 5, 320, 180));
  EXPECT_EQ(value("get_cached_video_thumbnail", key), path);
  key["height"] = 181;
  EXPECT_TRUE(value("get_cached_video_thumbnail", key).is_null());
  key["height"] = 0;
  EXPECT_NE(error("get_cached_video_thumbnail", key).find("Video thumbnail dimensions are invalid"), std::string::npos);
}

// More thumbnails than the blocking pool has threads, then a listing: the listing must not
// queue behind them. On one shared pool it waited for every thumbnail queued ahead of it.
TEST_F(ThumbnailCommandsTest, AThumbnailBurstDoesNotHoldUpAListing) {
  constexpr int kBlockingThreads = 512;  // the blocking pool's limit
  constexpr int kQueuedBehind = 300;     // requests beyond it
  const std::string source = dir_ / "scan.png";
  // Large enough that a host held up for a while by a loaded machine still answers few of them.
  testing::write_file(source, *imaging::encode_png_rgba(imaging::testing::gradient(2400, 1800)));
  const std::string folder = dir_ / "one";
  std::filesystem::create_directories(folder);
  testing::write_file(folder + "/only.txt", "x");

  std::set<int> thumbnails;
  for (int i = 0; i < kBlockingThreads + kQueuedBehind; ++i) {
    // Each time is a key of its own, so every request decodes.
    thumbnails.insert(client_.invoke("generate_image_thumbnail", {{"path", source}, {"modifiedTime", i}, {"size", 1}}));
  }
  auto listing = client_.response(client_.invoke("read_dir", {{"path", folder}}), std::chrono::seconds(120));
  ASSERT_TRUE(listing.has_value());
  EXPECT_TRUE((*listing)["ok"].get<bool>()) << listing->dump();
  size_t answered_before = 0;
  for (const Json& line : client_.seen()) {
    if (line.value("op", "") == "response" && thumbnails.contains(line["id"].get<int>())) ++answered_before;
  }
  EXPECT_LT(answered_before, size_t{kQueuedBehind / 2});

  // Every thumbnail is still made.
  for (int id : thumbnails) {
    auto r = client_.response(id, std::chrono::seconds(120));
    ASSERT_TRUE(r.has_value()) << id;
    EXPECT_TRUE((*r)["ok"].get<bool>()) << r->dump();
  }
}

// The host's peak resident memory so far, in bytes (VmHWM).
uint64_t peak_resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A burst of large pictures: no request holds a whole decoded picture, so the host's peak grows
// by less than a quarter of a picture for each decode that can run at once (one per processor).
TEST_F(ThumbnailCommandsTest, ABurstOfLargePicturesNeverHoldsAPictureWhole) {
  constexpr uint32_t kWidth = 4000, kHeight = 3000;
  constexpr uint64_t kPictureBytes = uint64_t{kWidth} * kHeight * 4;
  const std::string source = dir_ / "large.png";
  testing::write_file(source, *imaging::encode_png_rgba(imaging::testing::gradient(kWidth, kHeight)));
  // Codec libraries and pool threads in place before the measure starts.
  ASSERT_TRUE(value("generate_image_thumbnail", {{"path", source}, {"modifiedTime", 0}, {"size", 1}}).is_string());
  const uint64_t before = peak_resident_bytes(client_.pid());
  ASSERT_GT(before, 0u);
  std::vector<int> ids;
  for (int i = 1; i <= 48; ++i) {
    ids.push_back(client_.invoke("generate_image_thumbnail", {{"path", source}, {"modifiedTime", i}, {"size", 1}}));
  }
  for (int id : ids) {
    auto r = client_.response(id, std::chrono::seconds(120));
    ASSERT_TRUE(r.has_value()) << id;
    EXPECT_TRUE((*r)["ok"].get<bool>()) << r->dump();
  }
  const uint64_t growth = peak_resident_bytes(client_.pid()) - before;
  const uint64_t at_once = std::min<uint64_t>(ids.size(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_LT(growth, at_once * kPictureBytes / 4) << "peak grew by " << growth;
}

}  // namespace
}  // namespace nolvo::ipc
