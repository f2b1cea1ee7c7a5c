// The ICO decoder over arbitrary bytes: a picture or an error, the buffer always the announced
// size within the limits, and the dimensions read first agreeing with the picture.

#include "imaging/internal/ico.hpp"
#include "imaging/png.hpp"
#include "imaging/testing/image_fixtures.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const nolvo::imaging::DecoderLimits limits{256, 256, 1 << 20};
  auto dims = nolvo::imaging::ico_dimensions(bytes, limits);
  auto image = nolvo::imaging::decode_ico(bytes, limits);
  if (image) {
    FUZZ_CHECK(dims.has_value());
    FUZZ_CHECK(image->width == dims->width && image->height == dims->height);
    FUZZ_CHECK(image->rgba.size() == size_t{image->width} * image->height * 4);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  namespace t = nolvo::imaging::testing;
  auto small = t::gradient(4, 4);
  small.rgba[3] = 0;
  auto large = t::gradient(9, 6);
  std::vector<std::string> files = {
      t::make_ico({{4, 4, 32, t::make_dib(small, 32, true)}, {9, 6, 32, *nolvo::imaging::encode_png_rgba(large)}}),
      t::make_ico({{4, 4, 24, t::make_dib(small, 24, true)}}),
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const auto& file : files) seeds.emplace_back(file.begin(), file.end());
  return seeds;
}
