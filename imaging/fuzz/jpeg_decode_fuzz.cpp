// The JPEG decoder over arbitrary bytes: a picture or an error, with the pixel buffer always the
// size the header announced and never above the side bound.

#include "imaging/jpeg.hpp"
#include "imaging/testdata/tiny_jpeg.hpp"
#include "obrinda-common/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto image = nolvo::imaging::decode_jpeg_rgba(bytes, 64);
  if (image) {
    FUZZ_CHECK(image->width >= 1 && image->width <= 64 && image->height >= 1 && image->height <= 64);
    FUZZ_CHECK(image->rgba.size() == size_t{image->width} * image->height * 4);
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::string_view jpeg = nolvo::imaging::testdata::tiny_jpeg();
  return {std::vector<std::uint8_t>(jpeg.begin(), jpeg.end())};
}
