// Opens arbitrary bytes as bitpacked column values (codec byte 0) and reads them every way.

#include "obrinda/bitpacker/bit_packer.hpp"
#include "obrinda/columnar/column_values/internal/column_stats.hpp"
#include "obrinda/columnar/fuzz/column_values_fuzz.hpp"

namespace {

// Whether min + gcd * q stays below 2^64 for every q the width can hold.
bool packed_values_cannot_wrap(const std::uint8_t* data, std::size_t size) {
  obrinda::common::ByteCursor cursor(data, size);
  auto stats = obrinda::columnar::column_stats_read(cursor);
  if (!stats) return true;
  const std::uint8_t width = obrinda::bitpacker::bit_width_for_amplitude(stats->amplitude());
  const unsigned __int128 largest_q = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
  return stats->min_value + largest_q * stats->gcd <= ~std::uint64_t{0};
}

}  // namespace

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  return obrinda::columnar::fuzz::seeds_for(obrinda::columnar::U64CodecKind::kBitpacked);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  obrinda::columnar::fuzz::fuzz_column_values(0, data, size, packed_values_cannot_wrap(data, size));
  return 0;
}
