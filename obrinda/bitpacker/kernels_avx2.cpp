// AVX2 forms of the decoding kernels. Only these functions carry the avx2 target, so the rest
// of the program runs on any x86-64 processor; callers check has_avx2() first.
//
// Eight consecutive values of width w starting at a position that is a multiple of 8 take
// exactly w bytes and start on a byte boundary, so the byte and bit offset of each of the 8
// values is a constant of w: one shuffle places each value's bytes in its lane, one variable
// shift and one mask finish it.

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>

#include "obrinda/bitpacker/bit_packer.hpp"
#include "obrinda/bitpacker/bit_unpacker.hpp"
#include "obrinda/bitpacker/kernels.hpp"

namespace obrinda::bitpacker {
namespace {

// 8 values into 32-bit lanes, widths up to 25 (a value plus its bit offset fits 32 bits).
// Values 0-3 come from a 16-byte load at the group's start, values 4-7 from one at hi_offset.
struct U32Plan {
  std::array<std::int8_t, 32> shuffle{};
  std::array<std::uint32_t, 8> shift{};
  std::uint32_t hi_offset = 0;
};

constexpr U32Plan make_u32_plan(unsigned w) {
  U32Plan plan;
  plan.hi_offset = (4 * w) / 8;
  for (unsigned j = 0; j < 8; ++j) {
    const unsigned bit = j * w;
    const unsigned base = j < 4 ? 0 : plan.hi_offset;
    const unsigned lane_byte = j < 4 ? j * 4 : 16 + (j - 4) * 4;
    for (unsigned b = 0; b < 4; ++b) {
      plan.shuffle[lane_byte + b] = static_cast<std::int8_t>(bit / 8 - base + b);
    }
    plan.shift[j] = bit % 8;
  }
  return plan;
}

// 8 values into 64-bit lanes, widths up to 56, in two registers of 4. Each 128-bit half holds
// a pair of values loaded with one 16-byte load from the first value's byte (offset[m]).
struct U64Plan {
  std::array<std::uint32_t, 4> offset{};
  std::array<std::int8_t, 32> shuffle_a{};  // pairs 0 and 1
  std::array<std::int8_t, 32> shuffle_b{};  // pairs 2 and 3
  std::array<std::uint64_t, 4> shift_a{};
  std::array<std::uint64_t, 4> shift_b{};
};

constexpr U64Plan make_u64_plan(unsigned w) {
  U64Plan plan;
  for (unsigned m = 0; m < 4; ++m) {
    const unsigned first_bit = 2 * m * w;
    const unsigned second_bit = (2 * m + 1) * w;
    plan.offset[m] = first_bit / 8;
    const unsigned delta = second_bit / 8 - first_bit / 8;  // at most 7 for w <= 56
    auto& shuffle = m < 2 ? plan.shuffle_a : plan.shuffle_b;
    auto& shift = m < 2 ? plan.shift_a : plan.shift_b;
    const unsigned half = (m % 2) * 16;
    for (unsigned b = 0; b < 8; ++b) {
      shuffle[half + b] = static_cast<std::int8_t>(b);
      shuffle[half + 8 + b] = static_cast<std::int8_t>(delta + b);
    }
    shift[(m % 2) * 2] = first_bit % 8;
    shift[(m % 2) * 2 + 1] = second_bit % 8;
  }
  return plan;
}

template <class Plan, std::size_t N, Plan (*make)(unsigned)>
constexpr std::array<Plan, N> make_plans() {
  std::array<Plan, N> plans{};
  for (unsigned w = 0; w < N; ++w) plans[w] = make(w);
  return plans;
}

// Packing 8 values of width w (1 to 56) into the w bytes of their group: each value is shifted
// by its bit offset within its first byte (at most 63 bits then), and every 16-byte output chunk
// is the OR of one byte shuffle per value whose significant bytes reach into the chunk.
struct PackPlan {
  std::array<std::uint64_t, 8> shift{};
  std::uint32_t chunks = 0;                 // ceil(w / 16)
  std::array<std::uint8_t, 4> first{};      // values reaching chunk c: first[c] .. last[c]
  std::array<std::uint8_t, 4> last{};
  std::array<std::array<std::array<std::int8_t, 16>, 8>, 4> mask{};  // [chunk][value]
};

constexpr PackPlan make_pack_plan(unsigned w) {
  PackPlan plan;
  plan.chunks = (w + 15) / 16;
  for (unsigned c = 0; c < 4; ++c) {
    plan.first[c] = 8;
    plan.last[c] = 0;
    for (unsigned j = 0; j < 8; ++j) {
      for (unsigned k = 0; k < 16; ++k) plan.mask[c][j][k] = -128;  // 0x80: a zero byte
    }
  }
  for (unsigned j = 0; j < 8; ++j) {
    const unsigned bit = j * w;
    plan.shift[j] = bit % 8;
    const unsigned first_byte = bit / 8;
    const unsigned significant = (bit % 8 + w + 7) / 8;
    for (unsigned t = 0; t < significant; ++t) {
      const unsigned q = first_byte + t;
      const unsigned c = q / 16;
      if (c >= 4) continue;
      plan.mask[c][j][q % 16] = static_cast<std::int8_t>((j % 2) * 8 + t);
      if (j < plan.first[c]) plan.first[c] = static_cast<std::uint8_t>(j);
      if (j > plan.last[c]) plan.last[c] = static_cast<std::uint8_t>(j);
    }
  }
  return plan;
}

constexpr auto kU32Plans = make_plans<U32Plan, 26, make_u32_plan>();
constexpr auto kU64Plans = make_plans<U64Plan, 57, make_u64_plan>();
constexpr auto kPackPlans = make_plans<PackPlan, 57, make_pack_plan>();

// Entry m lists the positions of the set bits of m in increasing order, then zeros.
constexpr std::array<std::array<std::uint8_t, 8>, 256> make_compress_table() {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (m & (1u << lane)) table[m][k++] = static_cast<std::uint8_t>(lane);
    }
  }
  return table;
}

constexpr auto kCompress = make_compress_table();

__attribute__((target("avx2"))) inline __m256i load_pair(const std::uint8_t* lo,
                                                          const std::uint8_t* hi) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// Bytes a group of 8 may touch from its first byte.
constexpr std::size_t u32_reach(unsigned w) { return kU32Plans[w].hi_offset + 16; }
constexpr std::size_t u64_reach(unsigned w) { return kU64Plans[w].offset[3] + 16; }

__attribute__((target("avx2"))) inline void decode8_u64(const std::uint8_t* p, const U64Plan& plan,
                                                         __m256i mask, __m256i& a, __m256i& b) {
  const __m256i shuffle_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.shuffle_a.data()));
  const __m256i shuffle_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.shuffle_b.data()));
  const __m256i shift_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.shift_a.data()));
  const __m256i shift_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.shift_b.data()));
  a = _mm256_shuffle_epi8(load_pair(p + plan.offset[0], p + plan.offset[1]), shuffle_a);
  b = _mm256_shuffle_epi8(load_pair(p + plan.offset[2], p + plan.offset[3]), shuffle_b);
  a = _mm256_and_si256(_mm256_srlv_epi64(a, shift_a), mask);
  b = _mm256_and_si256(_mm256_srlv_epi64(b, shift_b), mask);
}

}  // namespace

__attribute__((target("avx2"))) std::size_t unpack32_avx2(std::uint8_t width,
                                                          std::span<const std::uint8_t> in,
                                                          std::uint32_t* out) {
  if (width == 0) {
    const __m256i zero = _mm256_setzero_si256();
    for (int i = 0; i < 32; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), zero);
    return 0;
  }
  const std::size_t used = std::size_t{4} * width;
  if (width == 32) {
    std::memcpy(out, in.data(), 128);
    return used;
  }
  const std::uint8_t* p = in.data();
  const std::size_t avail = in.size();
  const BitUnpacker unpacker(width);
  if (width <= 25) {
    const U32Plan& plan = kU32Plans[width];
    const __m256i shuffle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.shuffle.data()));
    const __m256i shift = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.shift.data()));
    const __m256i mask = _mm256_set1_epi32(static_cast<int>((1u << width) - 1));
    const std::size_t reach = u32_reach(width);
    auto decode8 = [&](unsigned g) __attribute__((target("avx2"))) {
      const std::uint8_t* at = p + std::size_t{g} * width;
      __m256i v = _mm256_shuffle_epi8(load_pair(at, at + plan.hi_offset), shuffle);
      v = _mm256_and_si256(_mm256_srlv_epi32(v, shift), mask);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), v);
    };
    // Common case: the loads of all four groups stay inside `in`.
    if (3 * std::size_t{width} + reach <= avail) {
      decode8(0);
      decode8(1);
      decode8(2);
      decode8(3);
      return used;
    }
    for (unsigned g = 0; g < 4; ++g) {
      if (std::size_t{g} * width + reach <= avail) {
        decode8(g);
      } else {
        for (unsigned j = 8 * g; j < 32; ++j) out[j] = static_cast<std::uint32_t>(unpacker.get(j, in));
        break;
      }
    }
    return used;
  }
  // Widths 26 to 31: decode in 64-bit lanes and keep the low halves.
  const U64Plan& plan = kU64Plans[width];
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(unpacker.mask()));
  const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
  const std::size_t reach = u64_reach(width);
  for (unsigned g = 0; g < 4; ++g) {
    const std::size_t at = std::size_t{g} * width;
    if (at + reach <= avail) {
      __m256i a, b;
      decode8_u64(p + at, plan, mask, a, b);
      a = _mm256_permutevar8x32_epi32(a, low_halves);
      b = _mm256_permutevar8x32_epi32(b, low_halves);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g),
                          _mm256_permute2x128_si256(a, b, 0x20));
    } else {
      for (unsigned j = 8 * g; j < 32; ++j) out[j] = static_cast<std::uint32_t>(unpacker.get(j, in));
      break;
    }
  }
  return used;
}

__attribute__((target("avx2"))) void unpack_u64_avx2(std::uint8_t width,
                                                     std::span<const std::uint8_t> data,
                                                     std::uint32_t first,
                                                     std::span<std::uint64_t> out) {
  const std::size_t n = out.size();
  if (n == 0) return;
  if (width == 0) {
    std::fill(out.begin(), out.end(), 0u);
    return;
  }
  if (width == 64) {
    std::memcpy(out.data(), data.data() + std::size_t{first} * 8, n * 8);
    return;
  }
  const BitUnpacker unpacker(width);
  std::size_t i = 0;
  for (; i < n && (first + i) % 8 != 0; ++i) {
    out[i] = unpacker.get(static_cast<std::uint32_t>(first + i), data);
  }
  const U64Plan& plan = kU64Plans[width];
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(unpacker.mask()));
  const std::size_t reach = u64_reach(width);
  for (; i + 8 <= n; i += 8) {
    const std::size_t at = (std::size_t{first} + i) / 8 * width;
    if (at + reach > data.size()) break;
    __m256i a, b;
    decode8_u64(data.data() + at, plan, mask, a, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.data() + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.data() + i + 4), b);
  }
  for (; i < n; ++i) out[i] = unpacker.get(static_cast<std::uint32_t>(first + i), data);
}

__attribute__((target("avx2"))) void pack_u64_avx2(std::uint8_t width,
                                                   std::span<const std::uint64_t> values,
                                                   std::uint8_t* out) {
  const std::size_t n = values.size();
  if (n == 0 || width == 0) return;
  if (width == 64) {
    std::memcpy(out, values.data(), n * 8);
    return;
  }
  if (width > 56) {
    pack_u64_scalar(width, values, out);
    return;
  }
  const PackPlan& plan = kPackPlans[width];
  const __m256i shift_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.shift.data()));
  const __m256i shift_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.shift.data() + 4));
  // Whole chunks are stored, so a group needs 16 * chunks bytes of room; the bytes past its
  // own w are zeros that the next group overwrites.
  const std::size_t total = packed_len(n, width);
  const std::size_t room = std::size_t{16} * plan.chunks;
  std::size_t g = 0;
  for (; (g + 1) * 8 <= n && g * width + room <= total; ++g) {
    const std::uint64_t* v = values.data() + 8 * g;
    const __m256i a = _mm256_sllv_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)), shift_a);
    const __m256i b = _mm256_sllv_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 4)), shift_b);
    const __m128i lanes[4] = {_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1),
                              _mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1)};
    std::uint8_t* group = out + g * width;
    for (std::uint32_t c = 0; c < plan.chunks; ++c) {
      __m128i chunk = _mm_setzero_si128();
      for (unsigned j = plan.first[c]; j <= plan.last[c]; ++j) {
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.mask[c][j].data()));
        chunk = _mm_or_si128(chunk, _mm_shuffle_epi8(lanes[j / 2], mask));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(group + 16 * c), chunk);
    }
  }
  // The rest starts on a byte boundary (after whole groups of 8).
  pack_u64_scalar(width, values.subspan(8 * g), out + g * width);
}

__attribute__((target("avx2"))) std::size_t filter_groups_of_8_avx2(std::uint32_t* values,
                                                                    std::size_t groups,
                                                                    std::uint32_t first_row,
                                                                    std::uint32_t low,
                                                                    std::uint32_t high) {
  // Signed comparisons act as unsigned ones once 2^31 is taken off every operand.
  const __m256i bias = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i lo = _mm256_set1_epi32(static_cast<int>(low ^ 0x80000000u));
  const __m256i hi = _mm256_set1_epi32(static_cast<int>(high ^ 0x80000000u));
  const __m256i eight = _mm256_set1_epi32(8);
  __m256i rows = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first_row)),
                                  _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  std::size_t k = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const __m256i v = _mm256_xor_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 8 * g)), bias);
    const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(lo, v), _mm256_cmpgt_epi32(v, hi));
    const unsigned m = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(outside))) & 0xFFu;
    const __m256i order = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompress[m].data())));
    // Writes 8 entries at k <= 8g: all of them were read already.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + k),
                        _mm256_permutevar8x32_epi32(rows, order));
    k += static_cast<std::size_t>(std::popcount(m));
    rows = _mm256_add_epi32(rows, eight);
  }
  return k;
}

__attribute__((target("avx2"))) std::size_t filter_u64_groups_of_8_avx2(const std::uint64_t* values,
                                                                        std::size_t groups,
                                                                        std::uint32_t first_row,
                                                                        std::uint64_t low,
                                                                        std::uint64_t high,
                                                                        std::uint32_t* rows) {
  // In range when v - low <= high - low (unsigned); signed once 2^63 is taken off both sides.
  const __m256i bias = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull));
  const __m256i lo = _mm256_set1_epi64x(static_cast<long long>(low));
  const __m256i span = _mm256_set1_epi64x(static_cast<long long>((high - low) ^ 0x8000000000000000ull));
  const __m256i eight = _mm256_set1_epi32(8);
  __m256i ids = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first_row)),
                                 _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  std::size_t k = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 8 * g));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 8 * g + 4));
    const __m256i out_a = _mm256_cmpgt_epi64(_mm256_xor_si256(_mm256_sub_epi64(a, lo), bias), span);
    const __m256i out_b = _mm256_cmpgt_epi64(_mm256_xor_si256(_mm256_sub_epi64(b, lo), bias), span);
    const unsigned outside = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(out_a))) |
                             static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(out_b))) << 4;
    const unsigned m = ~outside & 0xFFu;
    const __m256i order = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompress[m].data())));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + k), _mm256_permutevar8x32_epi32(ids, order));
    k += static_cast<std::size_t>(std::popcount(m));
    ids = _mm256_add_epi32(ids, eight);
  }
  return k;
}

}  // namespace obrinda::bitpacker
