// The library-backed decoders (PNG, JPEG, GIF, WebP, TIFF) over arbitrary bytes, the first byte
// choosing the format: a picture or an error, never a buffer other than the announced size nor
// one beyond the limits, and the header's dimensions agreeing with the decoded picture.

#include "imaging/codec.hpp"

#include <algorithm>

#include "imaging/png.hpp"
#include "imaging/testing/image_fixtures.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"

namespace {

using nolvo::imaging::ImageFormat;
constexpr ImageFormat kFormats[] = {ImageFormat::kPng, ImageFormat::kJpeg, ImageFormat::kGif, ImageFormat::kWebP,
                                    ImageFormat::kTiff};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ImageFormat format = kFormats[data[0] % std::size(kFormats)];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const nolvo::imaging::DecoderLimits limits{256, 256, 1 << 20};
  auto dims = nolvo::imaging::read_dimensions(format, bytes, limits);
  if (dims) FUZZ_CHECK(dims->width <= 256 && dims->height <= 256);
  auto image = nolvo::imaging::decode_image(format, bytes, limits);
  if (image) {
    FUZZ_CHECK(image->width >= 1 && image->width <= 256 && image->height >= 1 && image->height <= 256);
    FUZZ_CHECK(image->rgba.size() == size_t{image->width} * image->height * 4);
    if (dims) FUZZ_CHECK(dims->width == image->width && dims->height == image->height);
  }
  // Streamed and reduced decodes (rows into the resampler, DCT scaling, libwebp's scaler) to a
  // quarter of the size: the target size or an error.
  auto quarter = [](nolvo::imaging::Dimensions d) {
    return nolvo::imaging::Dimensions{std::max(1u, d.width / 4), std::max(1u, d.height / 4)};
  };
  for (auto* decode : {&nolvo::imaging::decode_image_resized, &nolvo::imaging::decode_image_reduced}) {
    auto small = (*decode)(format, bytes, limits, quarter);
    if (!small) continue;
    FUZZ_CHECK(small->rgba.size() == size_t{small->width} * small->height * 4);
    if (image) FUZZ_CHECK(small->width == quarter({image->width, image->height}).width);
  }
  if (dims) (void)nolvo::imaging::decode_memory_estimate(format, bytes, *dims, quarter(*dims), limits);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  namespace t = nolvo::imaging::testing;
  auto picture = t::gradient(7, 5);
  t::GifFrame frame = t::grey_frame(3, 2, {0, 1, 2, 3, 4, 5});
  frame.left = 1, frame.transparent = 2, frame.interlaced = true;
  const std::pair<uint8_t, std::string> files[] = {
      {0, *nolvo::imaging::encode_png_rgba(picture)},
      {1, t::make_jpeg(picture)},
      {2, t::make_gif(5, 4, {frame, frame})},
      {3, t::make_webp(picture)},
      {4, t::make_tiff(picture)},
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const auto& [selector, file] : files) {
    std::vector<uint8_t> seed{selector};
    seed.insert(seed.end(), file.begin(), file.end());
    seeds.push_back(std::move(seed));
  }
  return seeds;
}
