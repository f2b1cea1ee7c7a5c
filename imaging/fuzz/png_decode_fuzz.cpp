// The PNG decoder over arbitrary bytes: a picture or an error, with the pixel buffer always the
// size the header announced and never above the side bound.

#include "imaging/png.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto image = nolvo::imaging::decode_png_rgba(bytes, 64);
  if (image) {
    FUZZ_CHECK(image->width >= 1 && image->width <= 64 && image->height >= 1 && image->height <= 64);
    FUZZ_CHECK(image->rgba.size() == size_t{image->width} * image->height * 4);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (auto [w, h] : {std::pair{1u, 1u}, {5u, 3u}}) {
    nolvo::imaging::RgbaImage image{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 0x7F)};
    std::string png = *nolvo::imaging::encode_png_rgba(image);
    seeds.emplace_back(png.begin(), png.end());
  }
  return seeds;
}
