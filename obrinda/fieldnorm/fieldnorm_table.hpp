#pragma once
// Field norms are stored as one byte per document and field: the index of the largest entry of
// a fixed 256-entry table that does not exceed the token (or value) count. 0 to 40 are exact;
// above that the table has eight steps per doubling.

#include <array>
#include <cstdint>

namespace obrinda::fieldnorm {

// value(i) = i for i <= 40; (8 + (i - 40) mod 8) * 2^(1 + (i - 40) div 8) + 24 above.
inline constexpr std::array<std::uint32_t, 256> kFieldnormTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    table[i] = i <= 40 ? i : (8 + (i - 40) % 8) * (std::uint32_t{1} << (1 + (i - 40) / 8)) + 24;
  }
  return table;
}();

// The count a stored id stands for.
constexpr std::uint32_t id_to_fieldnorm(std::uint8_t id) { return kFieldnormTable[id]; }

// The largest id whose table value does not exceed `fieldnorm`.
constexpr std::uint8_t fieldnorm_to_id(std::uint32_t fieldnorm) {
  if (fieldnorm <= 40) return static_cast<std::uint8_t>(fieldnorm);  // the exact part of the table
  std::uint32_t lo = 0;    // table[lo] <= fieldnorm always (table[0] == 0)
  std::uint32_t hi = 256;  // first index known to exceed, or the end
  while (hi - lo > 1) {
    const std::uint32_t mid = (lo + hi) / 2;
    if (kFieldnormTable[mid] <= fieldnorm) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return static_cast<std::uint8_t>(lo);
}

}  // namespace obrinda::fieldnorm
