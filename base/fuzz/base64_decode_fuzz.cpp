// Strict base64 over arbitrary text: whatever it accepts re-encodes to exactly the same text.

#include "base/base64.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = nolvo::base64_decode_strict(text);
  if (decoded) FUZZ_CHECK(nolvo::base64_encode(*decoded) == text);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (std::string_view text : {"Zm9vYmFy", "Zm9vYg==", "Zm9vYmE=", "/+/+AAA="})
    seeds.emplace_back(text.begin(), text.end());
  return seeds;
}
