#include "obrinda/bitpacker/bit_unpacker.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "obrinda/bitpacker/bit_packer.hpp"
#include "obrinda/bitpacker/internal/cpu_features.hpp"
#include "obrinda/bitpacker/kernels.hpp"

namespace obrinda::bitpacker {
namespace {

[[noreturn]] void stop(const char* message) {
  std::fprintf(stderr, "obrinda fatal: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

BitUnpacker::BitUnpacker(std::uint8_t width) : width_(width) {
  if (!is_valid_width(width)) stop("assertion failed: num_bits <= 7 * 8 || num_bits == 64");
  mask_ = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

std::uint64_t BitUnpacker::get_tail(std::uint64_t byte, unsigned shift,
                                    std::span<const std::uint8_t> data) const {
  if (width_ == 0) return 0;
  assert(byte < data.size() && "bit unpacker read past the stream");
  std::uint8_t buffer[8] = {};
  std::memcpy(buffer, data.data() + byte, data.size() - byte);
  std::uint64_t word;
  std::memcpy(&word, buffer, 8);
  return (word >> shift) & mask_;
}

void BitUnpacker::get_range(std::uint32_t first, std::span<std::uint64_t> out,
                            std::span<const std::uint8_t> data) const {
  unpack_u64(width_, data, first, out);
}

void BitUnpacker::rows_in_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t start,
                                      std::uint32_t end, std::span<const std::uint8_t> data,
                                      std::vector<std::uint32_t>& rows) const {
  detail::rows_in_value_range(*this, has_avx2(), low, high, start, end, data, rows);
}

namespace detail {

void rows_in_value_range(const BitUnpacker& unpacker, bool use_simd, std::uint64_t low,
                         std::uint64_t high, std::uint32_t start, std::uint32_t end,
                         std::span<const std::uint8_t> data, std::vector<std::uint32_t>& rows) {
  const std::uint8_t width = unpacker.width();
  if (width > 32) {
    // Branch-free: every row is written and kept only when its value lies in the range, so
    // a mixed column costs no mispredictions.
    if (end <= start || low > high) {
      rows.clear();
      return;
    }
    rows.resize(end - start);
    std::uint32_t* out = rows.data();
    const std::uint64_t span = high - low;
    std::size_t k = 0;
    std::uint32_t r = start;
    // Runs of whole groups of 8 the stream holds are decoded in bulk, then compared.
    std::uint64_t buffer[256];
    for (;;) {
      const std::uint32_t chunk = std::min<std::uint32_t>((end - r) / 8 * 8, std::size(buffer));
      if (chunk == 0 || packed_len(std::uint64_t{r} + chunk, width) > data.size()) break;
      if (use_simd) {
        unpack_u64_avx2(width, data, r, std::span(buffer, chunk));
        // Writes 8 entries at k <= r - start: inside the rows still to come.
        k += filter_u64_groups_of_8_avx2(buffer, chunk / 8, r, low, high, out + k);
      } else {
        unpack_u64_scalar(width, data, r, std::span(buffer, chunk));
        for (std::uint32_t i = 0; i < chunk; ++i) {
          out[k] = r + i;
          k += (buffer[i] - low) <= span ? 1 : 0;
        }
      }
      r += chunk;
    }
    for (; r < end; ++r) {
      out[k] = r;
      k += (unpacker.get(r, data) - low) <= span ? 1 : 0;
    }
    rows.resize(k);
    return;
  }
  // No value of 32 bits or fewer reaches a low bound of 2^32.
  if (low > 0xFFFFFFFFu) {
    rows.clear();
    return;
  }
  const auto low32 = static_cast<std::uint32_t>(low);
  const auto high32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(high, 0xFFFFFFFFu));
  const std::uint32_t n = end > start ? end - start : 0;
  rows.resize(n);
  if (packed_len(std::uint64_t{start} + n, width) > data.size()) {
    stop("Requested index is out of bounds.");
  }
  std::uint32_t* values = rows.data();

  // Decode. The head brings the position to a multiple of 8, whose first bit lies on a byte
  // boundary for every width, so that blocks of 32 can follow.
  if (width == 0) {
    std::fill_n(values, n, 0u);
  } else {
    const std::uint32_t head = 8 - (start % 8);
    const std::uint64_t aligned = std::uint64_t{start} + head;
    std::uint32_t i = 0;
    if (aligned + 32 <= end) {
      for (; i < head; ++i) values[i] = static_cast<std::uint32_t>(unpacker.get(start + i, data));
      std::span<const std::uint8_t> in = data.subspan(aligned * width / 8);
      const std::uint32_t blocks = (n - head) / 32;
      for (std::uint32_t b = 0; b < blocks; ++b, i += 32) {
        const std::size_t used = use_simd ? unpack32_avx2(width, in, values + i)
                                          : unpack32_scalar(width, in, values + i);
        in = in.subspan(used);
      }
    }
    for (; i < n; ++i) values[i] = static_cast<std::uint32_t>(unpacker.get(start + i, data));
  }

  // Filter in place; the write position never passes the read position.
  std::size_t k = 0;
  std::uint32_t i = 0;
  if (use_simd) {
    k = filter_groups_of_8_avx2(values, n / 8, start, low32, high32);
    i = n / 8 * 8;
  }
  for (; i < n; ++i) {
    const std::uint32_t v = values[i];
    values[k] = start + i;
    k += (low32 <= v && v <= high32) ? 1 : 0;
  }
  rows.resize(k);
}

}  // namespace detail
}  // namespace obrinda::bitpacker
