/*
 * Runs the thumbnail generator on files made mostly in a temporary folder and judges it by the
 * path it answers, the pixels of the cached PNG, the number of cache files or the error text. The
 * fixture keeps sources under src/, apart from the cache folder, because a source inside the cache
 * would be answered as itself. Expected cache paths come from thumbnail_cache_key, fed the same
 * made-up time and size that the fixture sends. Several sources are padded or patched so that they
 * land just on either side of a limit. The last two tests call the generator from several threads
 * at once.
 */
#include "src/image_thumbnails/image_thumbnail.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <thread>

#include "imaging/png.hpp"
#include "imaging/testing/image_fixtures.hpp"
#include "src/image_thumbnails/cache.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::image_thumbnails {
namespace {

namespace sfs = std::filesystem;
namespace fx = imaging::testing;
using imaging::RgbaImage;

// `png` grown to `total` bytes by a private ancillary chunk ("prVt") right after IHDR.
std::string padded_png(const std::string& png, size_t total) {
  // Length, type and CRC take 4 bytes each. `total` must be at least png.size() + 12, or the
  // unsigned subtraction below wraps round to a huge length.
  const size_t overhead = 12;
  const size_t length = total - png.size() - overhead;
  std::string chunk;
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((length >> shift) & 0xFF);
  chunk += "prVt";
  chunk += std::string(length, 'p');
  // A PNG chunk's CRC covers the type and the data but not the length field, hence the 4 bytes
  // skipped.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((crc >> shift) & 0xFF);
  // IHDR ends at byte 33: 8 of signature, then 4 length, 4 type, 13 data and 4 CRC. It has to stay
  // the first chunk, so the padding goes in behind it.
  return png.substr(0, 33) + chunk + png.substr(33);
}

// `bytes` followed by zeros up to `size` bytes, the zeros taking no disk space.
void write_sparse(const std::string& path, const std::string& bytes, uint64_t size) {
  testing::write_file(path, bytes);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

RgbaImage read_png(const std::string& path) {
  auto image = imaging::decode_png_rgba(testing::read_file(path), 4096);
  EXPECT_TRUE(image.has_value()) << path;
  // An undecodable file yields an empty image, so callers go on to compare a width of 0 instead of
  // dereferencing nothing.
  return image ? *image : RgbaImage{};
}

std::vector<std::string> cache_files(const std::string& cache) {
  std::vector<std::string> names;
  // The folder may not exist yet: direct answers write nothing, and directory_iterator would throw
  // on a missing folder.
  if (!sfs::exists(cache)) return names;
  for (const auto& entry : sfs::directory_iterator(cache)) names.push_back(entry.path().filename());
  return names;
}

class ImageThumbnailTest : public ::testing::Test {
 protected:
  Result<std::string> generate(const std::string& path, uint32_t box = 384) {
    // Time 1 and size 2 are not the file's real ones. They only enter the key, so tests can
    // rebuild the expected path with the same two numbers.
    return generate_image_thumbnail_file(cache_, path, 1, 2, box);
  }
  std::string put(std::string_view name, const std::string& bytes) {
    std::string path = dir_ / ("src/" + std::string(name));
    testing::write_file(path, bytes);
    return path;
  }
  // Direct answers are canonical paths, so a temporary folder reached through a symlink would
  // otherwise fail the comparison. Cache keys are built from the path as given instead.
  std::string canonical(const std::string& path) { return sfs::canonical(path); }

  testing::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  std::string cache_ = dir_ / "data/image-thumbnails";
};

TEST_F(ImageThumbnailTest, EffectiveBoxIs384UnlessSmaller) {
  EXPECT_EQ(effective_max_dimension(std::nullopt), 384u);
  EXPECT_EQ(effective_max_dimension(0), 384u);
  EXPECT_EQ(effective_max_dimension(1000), 384u);
  EXPECT_EQ(effective_max_dimension(200), 200u);
}

TEST_F(ImageThumbnailTest, SmallWebPicturesAreAnsweredDirectlyLargerOnesScaledIntoTheCache) {
  const std::string png = *imaging::encode_png_rgba(fx::gradient(300, 200));
  // 100 KB: within the box and small, answered by its canonical path; nothing is written.
  std::string small = put("small.png", padded_png(png, 100'000));
  EXPECT_EQ(generate(small), canonical(small));
  EXPECT_TRUE(cache_files(cache_).empty());
  // A PNG named .jpg is taken as PNG by its signature and answered the same way.
  std::string named_jpg = put("photo.jpg", padded_png(png, 100'000));
  EXPECT_EQ(generate(named_jpg), canonical(named_jpg));
  // The upper-case extension, again over PNG bytes, must not push a small picture into the cache.
  std::string upper = put("PHOTO.JPG", *imaging::encode_png_rgba(fx::gradient(30, 20)));
  EXPECT_EQ(generate(upper), canonical(upper));
  EXPECT_TRUE(cache_files(cache_).empty());

  // 600 KB: enlarged to touch the box, as a PNG in the cache under its key.
  std::string large = put("large.png", padded_png(png, 600'000));
  // 600,000 bytes exceed kMaxDirectBytes (524,288) although 300x200 fits the box. The scale is 384
  // / 300 = 1.28, which gives 384x256.
  auto thumb = generate(large);
  ASSERT_TRUE(thumb.has_value()) << thumb.error().message;
  EXPECT_EQ(*thumb, thumbnail_cache_key(cache_, large, 1, 2, 384));
  RgbaImage out = read_png(*thumb);
  EXPECT_EQ(out.width, 384u);
  EXPECT_EQ(out.height, 256u);
  // A second request is a hit; another box is another file.
  EXPECT_EQ(generate(large), *thumb);
  auto smaller = generate(large, 200);
  ASSERT_TRUE(smaller.has_value());
  EXPECT_EQ(*smaller, thumbnail_cache_key(cache_, large, 1, 2, 200));
  EXPECT_EQ(read_png(*smaller).width, 200u);
  EXPECT_EQ(cache_files(cache_).size(), 2u);
}

TEST_F(ImageThumbnailTest, GifsAreAlwaysMadeFromTheirFirstFrame) {
  // Every pixel has index 1, so the palette alone sets the colour: this frame is all red and its
  // copy below all blue.
  fx::GifFrame red = fx::grey_frame(100, 100, std::vector<uint8_t>(100 * 100, 1));
  red.palette = {0x000000, 0xFF0000};
  fx::GifFrame blue = red;
  blue.palette = {0x000000, 0x0000FF};
  std::string gif = put("anim.gif", fx::make_gif(100, 100, {red, blue}));
  auto thumb = generate(gif);
  ASSERT_TRUE(thumb.has_value()) << thumb.error().message;
  RgbaImage out = read_png(*thumb);
  ASSERT_EQ(out.width, 384u);
  ASSERT_EQ(out.height, 384u);
  // Four bytes a pixel: red at i, blue at i + 2. A picture taken from the second frame would have
  // these two swapped.
  for (size_t i = 0; i < out.rgba.size(); i += 4) {
    ASSERT_EQ(out.rgba[i], 255);
    ASSERT_EQ(out.rgba[i + 2], 0);
  }

  // Enlarging 0, 255 with the triangle filter.
  std::string pair = put("pair.gif", fx::make_gif(2, 1, {fx::grey_frame(2, 1, {0, 255})}));
  auto small = generate(pair, 4);
  ASSERT_TRUE(small.has_value()) << small.error().message;
  RgbaImage grey = read_png(*small);
  ASSERT_EQ(grey.width, 4u);
  ASSERT_EQ(grey.height, 2u);
  // Output pixel x samples the source at (x + 0.5) / 2 - 0.5, that is -0.25, 0.25, 0.75 and 1.25.
  // The outer two see one source pixel only and keep 0 and 255; the inner two blend to 63.75 and
  // 191.25. The tolerance of 1 leaves room for rounding.
  const int expected[] = {0, 64, 191, 255};
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) EXPECT_NEAR(grey.rgba[(y * 4 + x) * 4], expected[x], 1) << x << "," << y;
  }

  // The name decides: a PNG called .gif fails in the GIF decoder.
  std::string fake = put("fake.gif", *imaging::encode_png_rgba(fx::gradient(4, 4)));
  auto refused = generate(fake);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("Failed to read GIF thumbnail source: ")) << refused.error().message;
}

TEST_F(ImageThumbnailTest, OtherFormatsScaleToTheBox) {
  // Each longer side exceeds 384, so none is answered directly, and the scale is 384 over that
  // side. For tall.webp 10 * 384 / 500 = 7.68 rounds to 8; for line.png 0.384 is held up to 1, as
  // a side may not vanish. The icon's directory entry says 256x256 but its bitmap is 600x300, and
  // the result follows the bitmap.
  const struct {
    const char* name;
    std::string bytes;
    uint32_t width, height;
  } cases[] = {
      {"wide.jpeg", fx::make_jpeg(fx::gradient(2000, 1000)), 384, 192},
      {"line.png", *imaging::encode_png_rgba(fx::gradient(1000, 1)), 384, 1},
      {"tall.webp", fx::make_webp(fx::gradient(10, 500)), 8, 384},
      {"scan.tiff", fx::make_tiff(fx::gradient(800, 600)), 384, 288},
      {"old.bmp", fx::make_bmp(fx::gradient(600, 600), 24), 384, 384},
      {"app.ico", fx::make_ico({{256, 256, 32, fx::make_dib(fx::gradient(600, 300), 32, true)}}), 384, 192},
  };
  for (const auto& c : cases) {
    auto thumb = generate(put(c.name, c.bytes));
    ASSERT_TRUE(thumb.has_value()) << c.name << ": " << thumb.error().message;
    RgbaImage out = read_png(*thumb);
    EXPECT_EQ(out.width, c.width) << c.name;
    EXPECT_EQ(out.height, c.height) << c.name;
  }
}

TEST_F(ImageThumbnailTest, LimitsAndRefusals) {
  const std::string png = *imaging::encode_png_rgba(fx::gradient(300, 200));
  // The file size limit comes after the header has been read.
  write_sparse(dir_ / "src/huge.png", png, 134'217'729);
  EXPECT_EQ(generate(dir_ / "src/huge.png").error().message, "Image is too large to thumbnail");
  // Exactly 128 MiB is still accepted, one byte more is not. The zeros after the PNG's end do not
  // stop it from decoding.
  write_sparse(dir_ / "src/limit.png", png, 134'217'728);
  auto at_limit = generate(dir_ / "src/limit.png");
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message;
  EXPECT_EQ(read_png(*at_limit).width, 384u);

  // Overwrites the big-endian width at byte 16 and height at byte 20 of the IHDR data, leaving the
  // pixel data and CRC as they were. This claims a huge picture without building one.
  auto with_size = [&](uint32_t w, uint32_t h) {
    std::string bytes = png;
    for (int i = 0; i < 4; ++i) {
      bytes[16 + i] = static_cast<char>(w >> (24 - 8 * i));
      bytes[20 + i] = static_cast<char>(h >> (24 - 8 * i));
    }
    return bytes;
  };
  // 40000 x 10 is only 400,000 pixels, so it is the limit on a side that refuses it.
  EXPECT_EQ(generate(put("wide.png", with_size(40000, 10))).error().message,
            "Failed to read image thumbnail dimensions: Image size 40000x10 exceeds the limit of 32768x32768");
  // 7072 squared is 50,013,184, just over kMaxSourcePixels, while 7071 squared is 49,999,041, just
  // under.
  EXPECT_EQ(generate(put("many.png", with_size(7072, 7072))).error().message,
            "Image dimensions are too large to thumbnail");
  // 7071 x 7071 passes the pixel limit and reaches the decoder (this header lies about its data).
  auto decoded = generate(put("fewer.png", with_size(7071, 7071)));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_TRUE(decoded.error().message.starts_with("Failed to decode image thumbnail source: "))
      << decoded.error().message;
  EXPECT_EQ(generate(put("unknown.txt", "plain text")).error().message,
            "Failed to read image thumbnail dimensions: The image format could not be determined");

  // The .png names show that the kind of file is judged from its metadata, not its extension.
  sfs::create_directories(dir_ / "src/folder.png");
  EXPECT_EQ(generate(dir_ / "src/folder.png").error().message, "Thumbnail source is not a file");
  // Opening a pipe for reading blocks until a writer comes, and /dev/zero has no end, so both must
  // be refused before any read or the test would hang.
  ASSERT_EQ(::mkfifo((dir_ / "src/pipe.png").c_str(), 0644), 0);
  for (const std::string& special : {dir_ / "src/pipe.png", std::string("/dev/zero")}) {
    EXPECT_EQ(generate(special).error().message, "Thumbnail source is not a file") << special;
  }
  EXPECT_TRUE(generate(dir_ / "src/missing.png").error().message.starts_with("Failed to read image metadata: "));

  // Whatever lies in the cache folder is answered as itself.
  testing::write_file(cache_ + "/big.png", padded_png(png, 600'000));
  // Counted afresh because earlier requests in this test have already filled the cache with
  // thumbnails.
  const size_t before = cache_files(cache_).size();
  EXPECT_EQ(generate(cache_ + "/big.png"), canonical(cache_ + "/big.png"));
  EXPECT_EQ(cache_files(cache_).size(), before);
}

TEST_F(ImageThumbnailTest, AnythingAtTheFinalPathIsAHit) {
  // Padded past the direct limit, since a small 50x50 picture would be answered by its own path
  // without a look at the cache.
  std::string source = put("big.png", padded_png(*imaging::encode_png_rgba(fx::gradient(50, 50)), 600'000));
  const std::string final_path = thumbnail_cache_key(cache_, source, 1, 2, 384);
  // A folder stands in for the thumbnail: only existence counts, so it must be answered and left
  // in place, not replaced.
  sfs::create_directories(final_path);
  EXPECT_EQ(generate(source), final_path);
  EXPECT_TRUE(sfs::is_directory(final_path));
}

TEST_F(ImageThumbnailTest, ConcurrentRequestsForOneNewThumbnailShareOnePath) {
  std::string source = put("shared.png", padded_png(*imaging::encode_png_rgba(fx::gradient(700, 500)), 800'000));
  for (int round = 0; round < 5; ++round) {
    // A new box each round means a new key, so all four threads start from a miss.
    const uint32_t box = 100 + round;
    std::vector<Result<std::string>> results(4);
    std::vector<std::thread> threads;
    // Each thread writes its own element and the vector is not resized, so no lock is needed.
    for (auto& r : results) threads.emplace_back([&, box] { r = generate(source, box); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, thumbnail_cache_key(cache_, source, 1, 2, box));
    }
  }
  // Losers of the race must not leave temporary files behind: five boxes, five files.
  for (const std::string& name : cache_files(cache_)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  EXPECT_EQ(cache_files(cache_).size(), 5u);
}

// A folder at its item limit is cleared in the middle of a burst: no request may fail for it,
// nor answer a path that the clear then removed.
TEST_F(ImageThumbnailTest, AClearDuringABurstSparesWhatTheBurstMakesAndAnswers) {
  // 600 pixels wide, so every request has to go through the cache.
  const std::string source = put("photo.png", *imaging::encode_png_rgba(fx::gradient(600, 400)));
  sfs::create_directories(cache_);
  for (int i = 0; i < 4990; ++i) testing::write_file(cache_ + "/old" + std::to_string(i), "");
  constexpr int kThreads = 8, kEach = 25;  // enough commits for at least one due check
  std::vector<std::vector<Result<std::string>>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // t * 25 + i runs from 0 to 199 without repeats, so each of the 200 requests has its own
        // key and makes its own file.
        answers[t].push_back(generate_image_thumbnail_file(cache_, source, uint64_t(t) * kEach + i, 2, 384));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Existence is checked only after all threads are done, which also catches a file removed after
  // its path was answered.
  for (const auto& mine : answers) {
    for (const auto& answer : mine) {
      ASSERT_TRUE(answer.has_value()) << answer.error().message;
      EXPECT_TRUE(sfs::exists(*answer)) << *answer;
    }
  }
  EXPECT_FALSE(sfs::exists(cache_ + "/old0"));  // the clear did run
}

}  // namespace
}  // namespace nolvo::image_thumbnails
