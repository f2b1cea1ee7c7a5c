/*
 * Checks that the kernels in use and the scalar reference write the same bytes and give the values
 * back, then pins the bit layout with one worked block, and last covers the delta forms for sorted
 * ids. Random values come from fixed seeds, so failures can be repeated.
 */
#include "obrinda/postings/internal/block_packer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace obrinda::postings {
namespace {

TEST(BlockPackerTest, KernelsAgreeAndRoundTripForEveryWidth) {
  std::mt19937 rng(7);
  for (std::uint32_t bits = 0; bits <= 32; ++bits) {
    for (int round = 0; round < 20; ++round) {
      std::uint32_t values[kBlockLen];
      // Width 32 is taken apart, as shifting 1u by 32 is undefined.
      const std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
      for (auto& v : values) v = static_cast<std::uint32_t>(rng()) & mask;
      if (bits > 0 && round == 0) values[rng() % kBlockLen] = mask;  // the width's top value
      if (bits > 0) {
        ASSERT_LE(block_num_bits(values), bits);
      }

      std::vector<std::uint8_t> fast(packed_block_len(bits) + 16, 0xAB);
      std::vector<std::uint8_t> slow(packed_block_len(bits) + 16, 0xAB);
      ASSERT_EQ(pack_block(values, bits, fast.data()), packed_block_len(bits));
      ASSERT_EQ(pack_block_scalar(values, bits, slow.data()), packed_block_len(bits));
      ASSERT_EQ(fast, slow) << "width " << bits;  // the guard bytes past the block stay too

      std::uint32_t back[kBlockLen];
      std::uint32_t back_scalar[kBlockLen];
      ASSERT_EQ(unpack_block(fast.data(), bits, back), packed_block_len(bits));
      // Both unpackers read the same packed bytes, so each is tested against the original values
      // and not just against the other.
      unpack_block_scalar(fast.data(), bits, back_scalar);
      for (std::size_t i = 0; i < kBlockLen; ++i) {
        ASSERT_EQ(back[i], values[i]) << bits << " " << i;
        ASSERT_EQ(back_scalar[i], values[i]) << bits << " " << i;
      }
    }
  }
}

TEST(BlockPackerTest, LaneLayout) {
  // Width 1: value i sets bit (i / 4) of the lane word at byte 4 * (i % 4).
  std::uint32_t values[kBlockLen] = {};
  values[5] = 1;    // lane 1, row 1
  values[127] = 1;  // lane 3, row 31
  std::uint8_t out[16] = {};
  pack_block(values, 1, out);
  // Value 5 sets bit 1 in the word at byte 4, giving 2 there. Value 127 sets bit 31 in the word at
  // byte 12; little-endian order puts that in the top bit of byte 15, so 0x80.
  const std::uint8_t expected[16] = {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 16), std::vector<std::uint8_t>(expected, expected + 16));
  EXPECT_EQ(block_num_bits(values), 1u);
}

TEST(BlockPackerTest, StrictlySortedDocuments) {
  std::uint32_t docs[kBlockLen];
  for (std::size_t i = 0; i < kBlockLen; ++i) docs[i] = static_cast<std::uint32_t>(i);
  EXPECT_EQ(block_num_bits_strictly_sorted(docs, 0, false), 0u);  // 0..127: every delta 0

  std::mt19937 rng(3);
  std::uint32_t doc = 1000;
  // Gaps run from 1 to 5000, so the ids rise strictly, and the first is above 1000, which makes
  // 999 a valid predecessor.
  for (auto& d : docs) d = doc += 1 + rng() % 5000;
  for (bool has_pred : {false, true}) {
    const std::uint32_t pred = has_pred ? 999 : 0;
    const std::uint32_t bits = block_num_bits_strictly_sorted(docs, pred, has_pred);
    std::vector<std::uint8_t> packed(packed_block_len(bits));
    pack_block_strictly_sorted(docs, pred, has_pred, bits, packed.data());
    std::uint32_t back[kBlockLen];
    unpack_block_strictly_sorted(packed.data(), pred, has_pred, bits, back);
    for (std::size_t i = 0; i < kBlockLen; ++i) ASSERT_EQ(back[i], docs[i]);
  }
  // Plain deltas (no minus one) against a predecessor.
  std::uint32_t deltas[kBlockLen];
  for (auto& d : deltas) d = 2;
  // A block of width 2 takes 16 * 2 = 32 bytes.
  std::uint8_t packed[32];
  pack_block(deltas, 2, packed);
  std::uint32_t back[kBlockLen];
  unpack_block_sorted(packed, 10, 2, back);
  EXPECT_EQ(back[0], 12u);
  // The last id has all 128 deltas of 2 added to the predecessor: 10 + 256 = 266.
  EXPECT_EQ(back[127], 10u + 2 * 128);
}

}  // namespace
}  // namespace obrinda::postings
