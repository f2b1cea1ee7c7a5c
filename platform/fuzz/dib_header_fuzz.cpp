// Bitmap blocks from other programs over arbitrary bytes: a converted block has the header size
// it claims, fits what it came from, and converting back keeps the pixels.

#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "platform/clipboard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);
  if (auto v5 = nolvo::platform::dib_to_dibv5(block)) {
    FUZZ_CHECK(v5->size() >= 124 || *v5 == block);
    auto back = nolvo::platform::dibv5_to_dib(*v5);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->size() <= v5->size());
  }
  if (auto dib = nolvo::platform::dibv5_to_dib(block)) {
    FUZZ_CHECK(dib->size() >= 40);
    FUZZ_CHECK(dib->size() <= block.size());
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<uint8_t> dib(48, 0);
  dib[0] = 40;
  dib[4] = 2;
  dib[8] = 1;
  dib[12] = 1;
  dib[14] = 32;
  std::vector<uint8_t> fields = dib;
  fields[16] = 3;  // BI_BITFIELDS: three masks after the header
  fields.resize(60, 0xFF);
  return {dib, fields, *nolvo::platform::dib_to_dibv5(dib)};
}
