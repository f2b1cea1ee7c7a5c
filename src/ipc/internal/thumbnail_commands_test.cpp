// The thumbnail commands through the headless host.

#include <gtest/gtest.h>

#include <filesystem>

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
  ThumbnailCommandsTest() : client_(NOLVO_HEADLESS_BIN, {"XDG_DATA_HOME=" + (dir_ / "xdg")}) {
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

}  // namespace
}  // namespace nolvo::ipc
