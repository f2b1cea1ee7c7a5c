// Opens arbitrary bytes as blockwise-linear column values (codec byte 2) and reads them every way.

#include "obrinda/columnar/fuzz/column_values_fuzz.hpp"

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  return obrinda::columnar::fuzz::seeds_for(obrinda::columnar::U64CodecKind::kBlockwiseLinear);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  obrinda::columnar::fuzz::fuzz_column_values(2, data, size);
  return 0;
}
