// The BMP and DIB decoder over arbitrary bytes (the first byte picks a BMP file, a packed DIB or
// an icon DIB): a picture or an error, the buffer always the announced size within the limits.

#include "imaging/bmp.hpp"
#include "imaging/testing/image_fixtures.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const nolvo::imaging::DecoderLimits limits{256, 256, 1 << 20};
  nolvo::Result<nolvo::imaging::Dimensions> dims;
  nolvo::Result<nolvo::imaging::RgbaImage> image;
  switch (data[0] % 3) {
    case 0:
      dims = nolvo::imaging::bmp_dimensions(bytes, limits);
      image = nolvo::imaging::decode_bmp(bytes, limits);
      break;
    default: {
      nolvo::imaging::DibLayout layout{std::nullopt, data[0] % 3 == 2};
      dims = nolvo::imaging::dib_dimensions(bytes, layout, limits);
      image = nolvo::imaging::decode_dib(bytes, layout, limits);
    }
  }
  if (image) {
    FUZZ_CHECK(dims.has_value());
    FUZZ_CHECK(image->width == dims->width && image->height == dims->height);
    FUZZ_CHECK(image->width >= 1 && image->width <= 256 && image->height >= 1 && image->height <= 256);
    FUZZ_CHECK(image->rgba.size() == size_t{image->width} * image->height * 4);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  namespace t = nolvo::imaging::testing;
  auto picture = t::gradient(5, 3);
  picture.rgba[3] = 0;
  const std::pair<uint8_t, std::string> files[] = {
      {0, t::make_bmp(picture, 24)},
      {0, t::make_bmp(picture, 32)},
      {1, t::make_dib(picture, 24)},
      {2, t::make_dib(picture, 32, true)},
      {2, t::make_dib(picture, 24, true)},
      {1, t::make_rle_dib(5, 3, 8, {0xFF0000, 0x00FF00},
                          std::string("\x03\x01\x00\x00\x00\x02\x01\x01\x00\x03\x00\x01\x00\x00\x01", 15))},
      {1, t::make_rle_dib(5, 3, 4, {0xFF0000, 0x00FF00}, std::string("\x05\x10\x00\x00\x00\x01", 6))},
  };
  // A clipboard CF_DIBV5: a 124-byte header with bit-field masks (alpha included), 2 x 1 at 32 bits.
  std::string v5(124, '\0');
  auto put = [&v5](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) v5[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(0, 124), put(4, 2), put(8, 1), put(12, 1 | 32 << 16), put(16, 3);
  put(40, 0xFF0000), put(44, 0xFF00), put(48, 0xFF), put(52, 0xFF000000);
  v5 += std::string("\x01\x02\x03\x80\x04\x05\x06\xFF", 8);
  std::vector<std::vector<uint8_t>> seeds{{1}};
  seeds.back().insert(seeds.back().end(), v5.begin(), v5.end());
  for (const auto& [selector, file] : files) {
    std::vector<uint8_t> seed{selector};
    seed.insert(seed.end(), file.begin(), file.end());
    seeds.push_back(std::move(seed));
  }
  return seeds;
}
