/*
 * Checks the scalar and AVX2 kernels against one reference: random values are cut to the width and
 * packed by BitPacker through pack(). The decoding tests compare both kernels with the values that
 * went in, the packing test compares them with the packed bytes. The generators have fixed seeds,
 * so a failure comes back with the same data. Without AVX2 the decoding tests are skipped whole,
 * while the packing test still checks the scalar kernel.
 */
#include "obrinda/bitpacker/kernels.hpp"

#include <gtest/gtest.h>

#include <random>

#include "obrinda/bitpacker/internal/cpu_features.hpp"
#include "obrinda/bitpacker/test_stream.hpp"

namespace obrinda::bitpacker {
namespace {

using testing::pack;
using testing::width_mask;

TEST(Unpack32, ScalarAndAvx2GiveTheSameValuesForWidthsUpTo32) {
  if (!has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937_64 rng(4);
  for (unsigned width = 0; width <= 32; ++width) {
    std::vector<std::uint64_t> values(96);
    for (auto& v : values) v = rng() & width_mask(width);
    const auto bytes = pack(values, static_cast<std::uint8_t>(width));
    // Blocks 0 and 1 have bytes after them; block 2 ends exactly with the span (tail path).
    for (unsigned block = 0; block < 3; ++block) {
      // 32 values take 4 * width bytes, so each block starts on a byte boundary. At width 26 block
      // 2 has 104 bytes: its last group starts at 78 and would load up to 113, so it is decoded
      // value by value.
      const std::span<const std::uint8_t> in = std::span(bytes).subspan(block * 4 * width);
      std::uint32_t scalar[32], vector[32];
      ASSERT_EQ(unpack32_scalar(static_cast<std::uint8_t>(width), in, scalar), 4 * width);
      ASSERT_EQ(unpack32_avx2(static_cast<std::uint8_t>(width), in, vector), 4 * width);
      for (unsigned i = 0; i < 32; ++i) {
        ASSERT_EQ(scalar[i], values[block * 32 + i]) << "width " << width;
        ASSERT_EQ(vector[i], values[block * 32 + i]) << "width " << width << " index " << i;
      }
    }
  }
}

TEST(UnpackU64, ScalarAndAvx2GiveTheSameValuesForEveryWidth) {
  if (!has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937_64 rng(5);
  std::vector<unsigned> widths;
  // Widths 57 to 63 stay out: kU64Plans ends at 56, and 64 is copied before a plan is looked up.
  for (unsigned w = 0; w <= 56; ++w) widths.push_back(w);
  widths.push_back(64);
  for (unsigned width : widths) {
    std::vector<std::uint64_t> values(257);
    for (auto& v : values) v = rng() & width_mask(width);
    const auto bytes = pack(values, static_cast<std::uint8_t>(width));
    for (int round = 0; round < 30; ++round) {
      const auto first = static_cast<std::uint32_t>(rng() % values.size());
      // Round 0 runs to the end of the stream, where the wide loads no longer fit; later rounds
      // may also ask for 0 values.
      const std::size_t len = round == 0 ? values.size() - first : rng() % (values.size() - first + 1);
      std::vector<std::uint64_t> scalar(len), vector(len);
      unpack_u64_scalar(static_cast<std::uint8_t>(width), bytes, first, scalar);
      unpack_u64_avx2(static_cast<std::uint8_t>(width), bytes, first, vector);
      for (std::size_t i = 0; i < len; ++i) {
        ASSERT_EQ(scalar[i], values[first + i]);
        ASSERT_EQ(vector[i], values[first + i]) << "width " << width << " first " << first;
      }
    }
  }
}

TEST(PackU64, ScalarAndAvx2WriteTheBytesOfTheBitPacker) {
  std::mt19937_64 rng(6);
  std::vector<unsigned> widths;
  for (unsigned w = 0; w <= 64; ++w) widths.push_back(w);
  for (unsigned width : widths) {
    // Counts on both sides of a multiple of 8 mix vector groups with a scalar rest. At width 20 a
    // group stores 32 bytes: 8 values (20 bytes) go all scalar, 16 values (40 bytes) get one
    // vector group.
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 63u, 64u, 65u, 200u, 513u}) {
      std::vector<std::uint64_t> values(n);
      for (auto& v : values) v = rng() & width_mask(width);
      if (n > 0) values[0] = width_mask(width);
      const auto expected = pack(values, static_cast<std::uint8_t>(width));
      ASSERT_EQ(expected.size(), packed_len(n, static_cast<std::uint8_t>(width)));
      // One guard byte past the end shows that nothing is written beyond the stream.
      std::vector<std::uint8_t> scalar(expected.size() + 1, 0xA5);
      pack_u64_scalar(static_cast<std::uint8_t>(width), values, scalar.data());
      ASSERT_EQ(std::vector<std::uint8_t>(scalar.begin(), scalar.end() - 1), expected) << width;
      ASSERT_EQ(scalar.back(), 0xA5);
      if (!has_avx2()) continue;
      std::vector<std::uint8_t> vector(expected.size() + 1, 0xA5);
      pack_u64_avx2(static_cast<std::uint8_t>(width), values, vector.data());
      ASSERT_EQ(std::vector<std::uint8_t>(vector.begin(), vector.end() - 1), expected)
          << "width " << width << " count " << n;
      ASSERT_EQ(vector.back(), 0xA5);
    }
  }
}

}  // namespace
}  // namespace obrinda::bitpacker
