/*
 * Packs unsigned 64-bit integers into groups of seven bits and unpacks them again. The writer
 * appends to the caller's buffer; the reader works through a cursor that it stores back only on
 * success.
 */
#include "obrinda/sstable/internal/varint.hpp"

namespace obrinda::sstable {

std::size_t sstable_write_varint(std::uint64_t value, std::vector<std::uint8_t>& buffer) {
  std::size_t written = 1;
  while (value >= 0x80) {
    // For 300 the cast keeps 0x2C and the flag makes it 0xAC; 300 >> 7 is 2, written as the last
    // byte 0x02.
    buffer.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
    ++written;
  }
  buffer.push_back(static_cast<std::uint8_t>(value));
  return written;
}

common::IoResult<std::uint64_t> sstable_read_varint(std::span<const std::uint8_t> bytes,
                                                    std::size_t* offset) {
  std::uint64_t value = 0;
  std::size_t pos = *offset;
  for (std::size_t i = 0; i < kMaxVarintLen; ++i, ++pos) {
    if (pos >= bytes.size()) return common::invalid_data("truncated varint");
    const std::uint8_t byte = bytes[pos];
    const std::uint64_t group = byte & 0x7F;
    // The tenth byte holds only the top bit of a u64.
    if (i == kMaxVarintLen - 1 && group > 1) return common::invalid_data("varint overflow");
    // `i` is at most 9, so the shift stays at 63 or less, within the width of a u64.
    value |= group << (7 * i);
    if ((byte & 0x80) == 0) {
      *offset = pos + 1;
      return value;
    }
  }
  return common::invalid_data("varint overflow");
}

}  // namespace obrinda::sstable
