/*
 * Decodes and packs runs of values in plain C++ on top of BitUnpacker and BitPacker, and lets
 * unpack_u64 and pack_u64 choose between these forms and the AVX2 ones. The choice is made on each
 * call through has_avx2, which remembers its answer.
 */
#include "obrinda/bitpacker/kernels.hpp"

#include <algorithm>
#include <cstring>

#include "obrinda/bitpacker/bit_packer.hpp"
#include "obrinda/bitpacker/bit_unpacker.hpp"
#include "obrinda/bitpacker/internal/cpu_features.hpp"

namespace obrinda::bitpacker {

std::size_t unpack32_scalar(std::uint8_t width, std::span<const std::uint8_t> in,
                            std::uint32_t* out) {
  if (width == 0) {
    std::fill_n(out, 32, 0u);
    return 0;
  }
  const BitUnpacker unpacker(width);
  for (std::uint32_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint32_t>(unpacker.get(i, in));
  // 32 * width bits are always whole bytes, so the next block starts on a byte boundary.
  return std::size_t{4} * width;
}

void unpack_u64_scalar(std::uint8_t width, std::span<const std::uint8_t> data,
                       std::uint32_t first, std::span<std::uint64_t> out) {
  if (width == 0) {
    std::fill(out.begin(), out.end(), 0u);
    return;
  }
  const BitUnpacker unpacker(width);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = unpacker.get(static_cast<std::uint32_t>(first + i), data);
  }
}

void unpack_u64(std::uint8_t width, std::span<const std::uint8_t> data, std::uint32_t first,
                std::span<std::uint64_t> out) {
  if (has_avx2()) {
    unpack_u64_avx2(width, data, first, out);
  } else {
    unpack_u64_scalar(width, data, first, out);
  }
}

namespace {

// The result of a sink into memory, which cannot fail.
struct Written {
  // BitPacker::flush tests the sink's result as a condition, which needs this conversion.
  explicit operator bool() const { return true; }
};

}  // namespace

void pack_u64_scalar(std::uint8_t width, std::span<const std::uint64_t> values, std::uint8_t* out) {
  // out is captured by reference and moves past each write, so the bytes from flush land right
  // behind the last full word.
  auto sink = [&out](const std::uint8_t* bytes, std::size_t len) {
    std::memcpy(out, bytes, len);
    out += len;
    return Written{};
  };
  BitPacker packer;
  for (std::uint64_t v : values) packer.write(v, width, sink);
  // Up to 63 bits may still be pending: three values of width 7 leave 21, written here as 3 bytes.
  packer.flush(sink);
}

void pack_u64(std::uint8_t width, std::span<const std::uint64_t> values, std::uint8_t* out) {
  if (has_avx2()) {
    pack_u64_avx2(width, values, out);
  } else {
    pack_u64_scalar(width, values, out);
  }
}

}  // namespace obrinda::bitpacker
