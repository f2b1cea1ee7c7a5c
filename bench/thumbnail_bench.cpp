// Makes thumbnails of 20 JPEGs of 4000 x 3000 and 10 PNGs of 2000 x 2000 with
// generate_image_thumbnail_file (empty cache, one thread) and with ImageMagick's
// `convert -limit thread 1 IN -filter Triangle -resize 384x384 -define png:compression-level=1 OUT`,
// one run each, and prints the time of ours over the time of convert.
//
//   thumbnail_bench [folder]   (no folder: the pictures are made in a temporary folder)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/scoped_folder.hpp"
#include "imaging/png.hpp"
#include "imaging/testing/image_fixtures.hpp"
#include "src/image_thumbnails/image_thumbnail.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fx = nolvo::imaging::testing;

// A photograph-like picture: smooth shading with grain, so that it compresses as photos do.
nolvo::imaging::RgbaImage photo(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  nolvo::imaging::RgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = image.rgba.data() + (size_t{y} * width + x) * 4;
      int grain = static_cast<int>(rng() % 24);
      p[0] = static_cast<uint8_t>((x * 200 / width + grain + seed * 10) % 256);
      p[1] = static_cast<uint8_t>((y * 200 / height + grain) % 256);
      p[2] = static_cast<uint8_t>(((x + y) * 100 / (width + height) + grain * 2) % 256);
      p[3] = 255;
    }
  }
  return image;
}

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) try {
  std::string root;
  nolvo::bench::ScopedFolder made;  // only a folder of our own is removed
  if (argc > 1) {
    root = argv[1];
  } else {
    made = nolvo::bench::ScopedFolder::make_temporary("nolvo-thumbnail-bench");
    root = made.path();
  }
  const std::string sources = root + "/sources";
  std::filesystem::create_directories(sources);
  std::vector<std::string> files;
  for (uint32_t i = 0; i < 20; ++i) files.push_back(sources + "/photo" + std::to_string(i) + ".jpg");
  for (uint32_t i = 0; i < 10; ++i) files.push_back(sources + "/scan" + std::to_string(i) + ".png");
  for (uint32_t i = 0; i < files.size(); ++i) {
    if (std::filesystem::exists(files[i])) continue;
    if (i < 20) {
      write(files[i], fx::make_jpeg(photo(4000, 3000, i), 90));
    } else {
      write(files[i], *nolvo::imaging::encode_png_rgba(photo(2000, 2000, i)));
    }
  }

  const std::string cache = root + "/cache";
  std::filesystem::remove_all(cache);
  auto start = Clock::now();
  for (const std::string& file : files) {
    auto made = nolvo::image_thumbnails::generate_image_thumbnail_file(cache, file, 1, 2, 384);
    if (!made || !made->starts_with(cache)) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), made ? "answered directly" : made.error().message.c_str());
      return 1;
    }
  }
  const double ours = seconds_since(start);

  const std::string out = root + "/convert";
  std::filesystem::create_directories(out);
  start = Clock::now();
  for (size_t i = 0; i < files.size(); ++i) {
    std::string command = "convert -limit thread 1 '" + files[i] +
                          "' -filter Triangle -resize 384x384 -define png:compression-level=1 '" + out + "/" +
                          std::to_string(i) + ".png'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "convert failed: %s\n", command.c_str());
      return 1;
    }
  }
  const double convert = seconds_since(start);
  std::printf("ours %.3f s, convert %.3f s, ours / convert = %.2f (goal <= 0.5)\n", ours, convert, ours / convert);
  return 0;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
