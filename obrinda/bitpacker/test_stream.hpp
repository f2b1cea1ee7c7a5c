#pragma once
// Test helper: packs values of one width into a byte vector.

#include <cstdint>
#include <expected>
#include <vector>

#include "obrinda/bitpacker/bit_packer.hpp"

namespace obrinda::bitpacker::testing {

inline std::vector<std::uint8_t> pack(const std::vector<std::uint64_t>& values, std::uint8_t width) {
  std::vector<std::uint8_t> bytes;
  auto sink = [&](const std::uint8_t* p, std::size_t n) -> std::expected<void, int> {
    bytes.insert(bytes.end(), p, p + n);
    return {};
  };
  BitPacker packer;
  // The sink appends to memory and never fails.
  for (std::uint64_t v : values) (void)packer.write(v, width, sink);
  (void)packer.flush(sink);
  return bytes;
}

inline std::uint64_t width_mask(unsigned width) {
  return width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

}  // namespace obrinda::bitpacker::testing
