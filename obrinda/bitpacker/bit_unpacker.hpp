#pragma once
// Reads values back from a bit stream written by BitPacker, by position, in constant time.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace obrinda::bitpacker {

static_assert(std::endian::native == std::endian::little, "the stream is read as little-endian words");

class BitUnpacker {
 public:
  // Widths a reader can take: 0 to 56 and 64. With these an 8-byte window starting at the byte
  // that holds a value's first bit always covers the whole value.
  static constexpr bool is_valid_width(unsigned width) { return width <= 56 || width == 64; }

  BitUnpacker() = default;  // width 0
  // Requires: is_valid_width(width); otherwise stops the process. Readers check widths taken
  // from stored data with is_valid_width first and report damaged data.
  explicit BitUnpacker(std::uint8_t width);

  std::uint8_t width() const { return width_; }
  std::uint64_t mask() const { return mask_; }

  // The value at `index`. Requires: the value's first byte lies inside `data` (a width-0
  // stream may be empty). Only values starting in the last 7 bytes take the slower tail read.
  std::uint64_t get(std::uint32_t index, std::span<const std::uint8_t> data) const {
    const std::uint64_t bit = std::uint64_t{index} * width_;
    const std::uint64_t byte = bit >> 3;
    if (byte + 8 <= data.size()) {
      std::uint64_t word;
      std::memcpy(&word, data.data() + byte, 8);
      return (word >> (bit & 7)) & mask_;
    }
    return get_tail(byte, static_cast<unsigned>(bit & 7), data);
  }

  // Values at first .. first + out.size() - 1, decoded in bulk. Requires: data holds them.
  void get_range(std::uint32_t first, std::span<std::uint64_t> out,
                 std::span<const std::uint8_t> data) const;

  // Replaces the content of `rows` with every row r, start <= r < end, whose value lies in
  // [low, high], in increasing order. For widths up to 32, stops the process with
  // "Requested index is out of bounds." when data ends before row end; above 32 the caller
  // must bound the rows by the stream's length.
  void rows_in_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t start,
                           std::uint32_t end, std::span<const std::uint8_t> data,
                           std::vector<std::uint32_t>& rows) const;

 private:
  std::uint64_t get_tail(std::uint64_t byte, unsigned shift,
                         std::span<const std::uint8_t> data) const;

  std::uint8_t width_ = 0;
  std::uint64_t mask_ = 0;  // 2^width - 1
};

namespace detail {
// rows_in_value_range with the vector paths on or off; both give the same rows.
void rows_in_value_range(const BitUnpacker& unpacker, bool use_simd, std::uint64_t low,
                         std::uint64_t high, std::uint32_t start, std::uint32_t end,
                         std::span<const std::uint8_t> data, std::vector<std::uint32_t>& rows);
}  // namespace detail

}  // namespace obrinda::bitpacker
