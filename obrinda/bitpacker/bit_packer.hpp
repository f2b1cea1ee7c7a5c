#pragma once
// Writes unsigned integers of a fixed bit width as a dense little-endian bit stream: value i of
// width w occupies stream bits i*w .. i*w + w - 1, least significant bit first. The stream
// carries neither width nor count; the enclosing format keeps both.

#include <cstddef>
#include <cstdint>

namespace obrinda::bitpacker {

// The width needed to store every value from 0 to `amplitude`: 0 for 0, the bit length below
// 2^56, and 64 from 2^56 on (widths 57 to 63 are never produced, so a reader's 8-byte window
// always covers a whole value).
std::uint8_t bit_width_for_amplitude(std::uint64_t amplitude);

// Number of bytes that `count` values of `width` bits take in a stream.
inline std::uint64_t packed_len(std::uint64_t count, std::uint8_t width) {
  // count * width may exceed 64 bits only for counts no stream can hold; split to stay exact.
  return (count / 8) * width + ((count % 8) * width + 7) / 8;
}

// Writer state of one stream. Buffers nothing beyond its 64-bit accumulator.
//
// The sink is a callable `sink(const std::uint8_t* bytes, std::size_t len) -> R`, where R is
// default-constructible as success and converts to true on success (std::expected<void, E>
// fits). write and flush return the sink's result unchanged.
class BitPacker {
 public:
  // Appends `value` with `width` bits (0 to 64). Requires: value < 2^width for width below 64;
  // a larger value corrupts the values after it.
  template <class Sink>
  auto write(std::uint64_t value, std::uint8_t width, Sink&& sink) -> decltype(sink(nullptr, 0)) {
    const unsigned old = pending_;
    accumulator_ |= value << old;
    const unsigned total = old + width;
    if (total < 64) {
      pending_ = static_cast<std::uint8_t>(total);
      return {};
    }
    std::uint8_t bytes[8];
    store_le(accumulator_, bytes);
    if (total == 64) {
      accumulator_ = 0;
      pending_ = 0;
    } else {
      // old > 0 here since width <= 64: the bits of value that did not fit.
      accumulator_ = value >> (64 - old);
      pending_ = static_cast<std::uint8_t>(total - 64);
    }
    return sink(bytes, 8);
  }

  // Writes out the pending bits as the fewest whole bytes. Called once after the last value.
  // When the sink fails, the packer keeps its state.
  template <class Sink>
  auto flush(Sink&& sink) -> decltype(sink(nullptr, 0)) {
    if (pending_ == 0) return {};
    std::uint8_t bytes[8];
    store_le(accumulator_, bytes);
    auto result = sink(bytes, (pending_ + 7u) / 8u);
    if (result) {
      accumulator_ = 0;
      pending_ = 0;
    }
    return result;
  }

  // Bits written but not yet handed to the sink (0 to 63).
  std::uint8_t pending_bits() const { return pending_; }

 private:
  static void store_le(std::uint64_t v, std::uint8_t* out) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

  std::uint64_t accumulator_ = 0;  // bits not yet emitted, oldest in bit 0
  std::uint8_t pending_ = 0;       // valid bits in the accumulator
};

}  // namespace obrinda::bitpacker
