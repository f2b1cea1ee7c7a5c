/*
 * Packs and unpacks blocks of 128 integers at a fixed bit width, and turns sorted document ids
 * into small deltas and back. The SSE2 kernels treat a row of four values as one vector, so the
 * four lanes advance together, and a table picks the kernel made for the width. The scalar kernels
 * compute the place of each value directly and produce the same bytes. For sorted ids, the caller
 * first asks for the width, then packs; unpacking needs the same width and predecessor, since
 * neither is stored in the block.
 */
#include "obrinda/postings/internal/block_packer.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define OBRINDA_BLOCK_PACKER_SSE2 1
#endif

namespace obrinda::postings {

namespace {

// Width 32 is handled apart because shifting a 32-bit value by 32 is undefined. low_mask(3) is 7
// and low_mask(0) is 0.
constexpr std::uint32_t low_mask(std::uint32_t bits) {
  return bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits) - 1;
}

// memcpy allows any alignment of p, and the swap keeps the stored format little-endian on
// big-endian machines.
std::uint32_t load_le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

void store_le32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, 4);
}

#if OBRINDA_BLOCK_PACKER_SSE2

// One instance per width, so every shift below is a constant and the loops unroll.
template <std::uint32_t B>
void pack_sse2(const std::uint32_t* in, std::uint8_t* out) {
  // acc gathers the current word of each lane and filled counts the bits it holds. With B = 5, six
  // rows fill 30 bits; row 6 adds its low 2 bits, the word is stored, and its upper 3 bits start
  // the next one. As 32 * B is a multiple of 32, the last row always completes a word and nothing
  // is left to flush.
  const __m128i mask = _mm_set1_epi32(static_cast<int>(low_mask(B)));
  __m128i acc = _mm_setzero_si128();
  std::uint32_t filled = 0;
  for (std::uint32_t r = 0; r < 32; ++r) {
    // Without the mask, bits above the width would run into the values of the next rows.
    __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * r)), mask);
    acc = _mm_or_si128(acc, _mm_slli_epi32(v, static_cast<int>(filled)));
    filled += B;
    if (filled >= 32) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), acc);
      out += 16;
      filled -= 32;
      // The low B - filled bits have already gone out with the stored word.
      acc = filled > 0 ? _mm_srli_epi32(v, static_cast<int>(B - filled)) : _mm_setzero_si128();
    }
  }
}

template <std::uint32_t B>
void unpack_sse2(const std::uint8_t* in, std::uint32_t* out) {
  const __m128i mask = _mm_set1_epi32(static_cast<int>(low_mask(B)));
  __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  std::uint32_t used = 0;
  for (std::uint32_t r = 0; r < 32; ++r) {
    __m128i v = _mm_srli_epi32(word, static_cast<int>(used));
    used += B;
    if (used >= 32) {
      in += 16;
      used -= 32;
      // After the last row used is 0, so no load takes place; it would read 16 bytes past the end
      // of the block.
      if (r + 1 < 32 || used > 0) {
        word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        // The old word gave the low B - used bits, so the new word supplies the rest above them.
        // The mask below removes what belongs to later rows.
        if (used > 0) v = _mm_or_si128(v, _mm_slli_epi32(word, static_cast<int>(B - used)));
      }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * r), _mm_and_si128(v, mask));
  }
}

template <>
void pack_sse2<0>(const std::uint32_t*, std::uint8_t*) {}
// Width 0 needs its own form: the general one loads 16 bytes before its loop, but such a block has
// none.
template <>
void unpack_sse2<0>(const std::uint8_t*, std::uint32_t* out) {
  std::memset(out, 0, kBlockLen * 4);
}

using PackFn = void (*)(const std::uint32_t*, std::uint8_t*);
using UnpackFn = void (*)(const std::uint8_t*, std::uint32_t*);

// Entry w is the kernel for width w, since the pack expands the indices in order.
template <std::size_t... W>
constexpr std::array<PackFn, 33> pack_table(std::index_sequence<W...>) {
  return {&pack_sse2<static_cast<std::uint32_t>(W)>...};
}
template <std::size_t... W>
constexpr std::array<UnpackFn, 33> unpack_table(std::index_sequence<W...>) {
  return {&unpack_sse2<static_cast<std::uint32_t>(W)>...};
}

constexpr auto kPack = pack_table(std::make_index_sequence<33>());
constexpr auto kUnpack = unpack_table(std::make_index_sequence<33>());

#endif

}  // namespace

std::size_t pack_block_scalar(const std::uint32_t* values, std::uint32_t bits, std::uint8_t* out) {
  const std::size_t len = packed_block_len(bits);
  if (bits == 0) return 0;
  // The words are built up by OR and must start at zero. Just the block's own bytes are cleared;
  // what follows in the buffer stays as it was.
  std::memset(out, 0, len);
  const std::uint32_t mask = low_mask(bits);
  for (std::uint32_t lane = 0; lane < 4; ++lane) {
    for (std::uint32_t row = 0; row < 32; ++row) {
      const std::uint64_t v = values[4 * row + lane] & mask;
      // With 5 bits, row 6 starts at bit 30, which is word 0, shift 30. Successive words of one
      // lane lie 16 bytes apart, with the other three lanes between them.
      const std::uint32_t bit = row * bits;
      const std::uint32_t word = bit / 32;
      const std::uint32_t shift = bit % 32;
      std::uint8_t* p = out + 16 * word + 4 * lane;
      store_le32(p, load_le32(p) | static_cast<std::uint32_t>(v << shift));
      // The value crosses into the lane's next word. This implies shift > 0, as bits is at most
      // 32, so the shift by 32 - shift below stays under 32.
      if (shift + bits > 32) {
        std::uint8_t* q = p + 16;
        store_le32(q, load_le32(q) | static_cast<std::uint32_t>(v >> (32 - shift)));
      }
    }
  }
  return len;
}

std::size_t unpack_block_scalar(const std::uint8_t* in, std::uint32_t bits, std::uint32_t* values) {
  if (bits == 0) {
    std::memset(values, 0, kBlockLen * 4);
    return 0;
  }
  const std::uint32_t mask = low_mask(bits);
  for (std::uint32_t lane = 0; lane < 4; ++lane) {
    for (std::uint32_t row = 0; row < 32; ++row) {
      const std::uint32_t bit = row * bits;
      const std::uint32_t word = bit / 32;
      const std::uint32_t shift = bit % 32;
      const std::uint8_t* p = in + 16 * word + 4 * lane;
      std::uint64_t v = load_le32(p) >> shift;
      // The next word is read only when the value reaches into it. Row 31 ends exactly on a word
      // boundary, so the read stays inside the block.
      if (shift + bits > 32) v |= std::uint64_t{load_le32(p + 16)} << (32 - shift);
      values[4 * row + lane] = static_cast<std::uint32_t>(v) & mask;
    }
  }
  return packed_block_len(bits);
}

// bits must be 0 to 32, as it indexes a table of 33 kernels.
std::size_t pack_block(const std::uint32_t* values, std::uint32_t bits, std::uint8_t* out) {
#if OBRINDA_BLOCK_PACKER_SSE2
  kPack[bits](values, out);
  return packed_block_len(bits);
#else
  return pack_block_scalar(values, bits, out);
#endif
}

std::size_t unpack_block(const std::uint8_t* in, std::uint32_t bits, std::uint32_t* values) {
#if OBRINDA_BLOCK_PACKER_SSE2
  kUnpack[bits](in, values);
  return packed_block_len(bits);
#else
  return unpack_block_scalar(in, bits, values);
#endif
}

// The OR has the same highest set bit as the largest value, so no maximum is needed: 5 and 2 give
// 7, which is 3 bits wide, as is 5.
std::uint32_t block_num_bits(const std::uint32_t* values) {
  std::uint32_t all = 0;
  for (std::size_t i = 0; i < kBlockLen; ++i) all |= values[i];
  return static_cast<std::uint32_t>(std::bit_width(all));
}

// The ids must rise strictly and start above the predecessor. An equal or smaller id would wrap to
// a huge delta and demand up to 32 bits. Ids 10 and 12 after predecessor 9 give deltas 0 and 1.
std::uint32_t block_num_bits_strictly_sorted(const std::uint32_t* values, std::uint32_t predecessor,
                                             bool has_predecessor) {
  std::uint32_t all = has_predecessor ? values[0] - predecessor - 1 : values[0];
  for (std::size_t i = 1; i < kBlockLen; ++i) all |= values[i] - values[i - 1] - 1;
  return static_cast<std::uint32_t>(std::bit_width(all));
}

// bits should come from block_num_bits_strictly_sorted with the same predecessor arguments, since
// pack_block cuts off higher bits without notice.
std::size_t pack_block_strictly_sorted(const std::uint32_t* docs, std::uint32_t predecessor,
                                       bool has_predecessor, std::uint32_t bits, std::uint8_t* out) {
  std::uint32_t deltas[kBlockLen];
  deltas[0] = has_predecessor ? docs[0] - predecessor - 1 : docs[0];
  for (std::size_t i = 1; i < kBlockLen; ++i) deltas[i] = docs[i] - docs[i - 1] - 1;
  return pack_block(deltas, bits, out);
}

namespace {

// docs[i] = start + (docs[0] + step) + ... + (docs[i] + step), wrapping.
void running_sums(std::uint32_t* docs, std::uint32_t start, std::uint32_t step) {
#if defined(OBRINDA_BLOCK_PACKER_SSE2)
  // Four at a time: sums inside the vector by two shifted adds, then the carry of the ones
  // before.
  __m128i carry = _mm_set1_epi32(static_cast<int>(start));
  const __m128i steps = _mm_set1_epi32(static_cast<int>(step));
  for (std::size_t i = 0; i < kBlockLen; i += 4) {
    auto* at = reinterpret_cast<__m128i*>(docs + i);
    __m128i v = _mm_add_epi32(_mm_loadu_si128(at), steps);
    // Lanes a, b, c, d become a, a+b, b+c, c+d here, and the shift by two lanes below completes
    // them to a, a+b, a+b+c, a+b+c+d.
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi32(v, carry);
    _mm_storeu_si128(at, v);
    // Copies the top lane, the last id so far, into all four lanes as the start of the next group.
    carry = _mm_shuffle_epi32(v, 0xFF);
  }
#else
  std::uint32_t doc = start;
  for (std::size_t i = 0; i < kBlockLen; ++i) {
    doc += docs[i] + step;
    docs[i] = doc;
  }
#endif
}

}  // namespace

std::size_t unpack_block_strictly_sorted(const std::uint8_t* in, std::uint32_t predecessor,
                                         bool has_predecessor, std::uint32_t bits,
                                         std::uint32_t* docs) {
  // The deltas land in docs itself and are then summed in place, so no second buffer is needed.
  const std::size_t len = unpack_block(in, bits, docs);
  // Wrapping arithmetic: without a predecessor the first id is its delta (start "-1" + 1).
  running_sums(docs, has_predecessor ? predecessor : 0xFFFFFFFFu, 1);
  return len;
}

std::size_t unpack_block_sorted(const std::uint8_t* in, std::uint32_t predecessor, std::uint32_t bits,
                                std::uint32_t* docs) {
  const std::size_t len = unpack_block(in, bits, docs);
  // With step 0 a delta of 0 repeats the id before it. There is no flag for a missing predecessor;
  // passing 0 makes the first id equal to its delta.
  running_sums(docs, predecessor, 0);
  return len;
}

}  // namespace obrinda::postings
