#include "src/image_thumbnails/video_thumbnail.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.hpp"
#include "src/image_thumbnails/cache.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::image_thumbnails {
namespace {

namespace sfs = std::filesystem;

std::string jpeg_url(std::string_view bytes) { return "data:image/jpeg;base64," + base64_encode(bytes); }

// The default size of 18 is the length of the text SetUp writes, while the time of 5 is just a
// number. Storing still works with it, so the key takes the time from the caller.
class VideoThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_file(video_, "not really a video"); }
  Result<std::string> store(uint32_t w, uint32_t h, const std::string& url, uint64_t time = 5) {
    return store_video_thumbnail(cache_, video_, time, 18, w, h, url);
  }
  Result<std::optional<std::string>> lookup(uint32_t w, uint32_t h, uint64_t time = 5, uint64_t size = 18) {
    return read_cached_video_thumbnail(cache_, video_, time, size, w, h);
  }
  // The lookup's answer; "error" when it failed.
  std::optional<std::string> found(uint32_t w, uint32_t h, uint64_t time = 5, uint64_t size = 18) {
    // Folds a failed lookup into a text that no stored path equals, so a test that expects a miss
    // cannot pass on an error.
    auto r = lookup(w, h, time, size);
    return r ? *r : std::optional<std::string>("error");
  }

  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in order of declaration.
  testing::TempDir dir_;
  std::string cache_ = dir_ / "data/image-thumbnails";
  std::string video_ = dir_ / "clip.mp4";
};

TEST_F(VideoThumbnailTest, StoresTheFrameAsSentAndFindsItAgain) {
  // The space after the last hex escape ends it; a letter from a to f placed there would be read
  // as part of the escape.
  const std::string frame = "\xFF\xD8\xFF\xE0 any bytes at all";
  auto stored = store(384, 216, jpeg_url(frame));
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(*stored, video_thumbnail_cache_key(cache_, video_, 5, 18, 384, 216));
  EXPECT_EQ(testing::read_file(*stored), frame);
  // An existing key answers without looking at the data URL.
  EXPECT_EQ(store(384, 216, "not a data url"), *stored);

  EXPECT_EQ(found(384, 216), std::optional<std::string>(*stored));
  // From here each lookup changes one thing: the height, the two sides swapped, the time, then the
  // size. Each must miss, so all of them belong to the key.
  EXPECT_EQ(found(384, 215), std::optional<std::string>());
  EXPECT_EQ(found(216, 384), std::optional<std::string>());
  EXPECT_EQ(found(384, 216, 6), std::optional<std::string>());
  EXPECT_EQ(found(384, 216, 5, 19), std::optional<std::string>());
  // The lookup never looks at the video.
  sfs::remove(video_);
  EXPECT_EQ(found(384, 216), std::optional<std::string>(*stored));
  // Work files carry ".tmp-" in their names, and none may remain once a store has succeeded.
  for (const auto& entry : sfs::directory_iterator(cache_)) {
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos);
  }
}

TEST_F(VideoThumbnailTest, RefusesBadSizesSourcesAndDataUrls) {
  const std::string ok = jpeg_url("jpeg");
  // Zero is checked before the upper limit: 0 by 500 breaks both rules and gets the "invalid"
  // text. The limit is 384 a side, which the first test stores and 385 here exceeds.
  EXPECT_EQ(store(0, 500, ok).error().message, "Video thumbnail dimensions are invalid");
  EXPECT_EQ(store(385, 10, ok).error().message, "Video thumbnail dimensions are too large");
  EXPECT_EQ(lookup(10, 0).error().message, "Video thumbnail dimensions are invalid");
  EXPECT_EQ(lookup(10, 385).error().message, "Video thumbnail dimensions are too large");

  // The prefix must match to the letter, so another case or an extra parameter counts as an
  // unsupported format. The newline in the last base64 case is byte 10 at offset 4, after four
  // good symbols.
  const std::pair<std::string, std::string> refused[] = {
      {"data:image/jpeg;base64", "Video thumbnail data URL is invalid"},
      {"data:image/png;base64,AAAA", "Video thumbnail format is unsupported"},
      {"DATA:image/jpeg;base64,AAAA", "Video thumbnail format is unsupported"},
      {"data:image/jpeg;charset=x;base64,AAAA", "Video thumbnail format is unsupported"},
      {"data:image/jpeg;base64,", "Video thumbnail is empty"},
      {"data:image/jpeg;base64,Zg", "Failed to decode video thumbnail: Invalid padding"},
      {"data:image/jpeg;base64,Zm9v\n", "Failed to decode video thumbnail: Invalid symbol 10 at offset 4"},
      {jpeg_url(std::string(2'097'153, 'x')), "Video thumbnail is too large"},
  };
  for (const auto& [url, text] : refused) {
    auto result = store(100, 100, url);
    ASSERT_FALSE(result.has_value()) << url.substr(0, 40);
    EXPECT_EQ(result.error().message, text) << url.substr(0, 40);
  }
  // 2 MiB exactly is accepted and one byte more was refused above. All these calls share one key,
  // so a file left by a refused call would have answered here with the wrong size.
  auto largest = store(100, 100, jpeg_url(std::string(2'097'152, 'x')));
  ASSERT_TRUE(largest.has_value()) << largest.error().message;
  EXPECT_EQ(sfs::file_size(*largest), 2'097'152u);

  sfs::create_directories(dir_ / "folder.mp4");
  EXPECT_EQ(store_video_thumbnail(cache_, dir_ / "folder.mp4", 1, 2, 10, 10, ok).error().message,
            "Video thumbnail source is not a file");
  EXPECT_EQ(store_video_thumbnail(cache_, "/dev/zero", 1, 2, 10, 10, ok).error().message,
            "Video thumbnail source is not a file");
  EXPECT_TRUE(store_video_thumbnail(cache_, dir_ / "gone.mp4", 1, 2, 10, 10, ok)
                  .error()
                  .message.starts_with("Failed to read video metadata: "));
}

TEST_F(VideoThumbnailTest, TheLookupCreatesNothing) {
  EXPECT_EQ(found(10, 10), std::optional<std::string>());
  // SetUp never creates the cache folder, and each test gets a new fixture, so a folder found here
  // could only come from the lookup.
  EXPECT_FALSE(sfs::exists(cache_));
}

}  // namespace
}  // namespace nolvo::image_thumbnails
