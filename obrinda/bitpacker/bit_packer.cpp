/*
 * Picks a bit width from the largest value to store, jumping from 56 straight to 64.
 */
#include "obrinda/bitpacker/bit_packer.hpp"

#include <bit>

namespace obrinda::bitpacker {

std::uint8_t bit_width_for_amplitude(std::uint64_t amplitude) {
  if (amplitude == 0) return 0;
  if (amplitude < (std::uint64_t{1} << 56)) return static_cast<std::uint8_t>(std::bit_width(amplitude));
  return 64;
}

}  // namespace obrinda::bitpacker
