/*
 * Checks the shortening of separators and the bytes of a serialized index. The shortening runs
 * over a table of byte strings and, in a death test, with its operands in the wrong order. The
 * index tests build small indexes in memory, then check that too few blocks leave the output
 * empty, or cut the bytes at the returned FST length and open both parts again.
 */
#include "obrinda/sstable/internal/index_builder.hpp"

#include <gtest/gtest.h>

#include "obrinda/fst/fst_map.hpp"
#include "obrinda/sstable/test_util.hpp"

namespace obrinda::sstable {
namespace {

using testing::Bytes;

TEST(SeparatorShorten, Examples) {
  // The cases include a left that is a prefix of right, an empty left, a tail of only 0xFF bytes,
  // and one 0xFF that is skipped to raise the byte after it.
  const struct {
    Bytes left;
    Bytes right;
    Bytes shortened;
  } cases[] = {
      {{0x61, 0x62, 0x63, 0x78, 0x79, 0x7A}, {0x61, 0x62, 0x64}, {0x61, 0x62, 0x63, 0x79}},
      {{0x61, 0x62, 0x63}, {0x61, 0x62, 0x64}, {0x61, 0x62, 0x63}},
      {{0x61, 0x62, 0xFF, 0xFF}, {0x61, 0x63}, {0x61, 0x62, 0xFF, 0xFF}},
      {{0x61, 0x62, 0x00, 0x05}, {0x62}, {0x61, 0x63}},
      {{0x61, 0x62}, {0x61, 0x62, 0x00}, {0x61, 0x62}},
      {{}, {0x00}, {}},
      {{0x61, 0xFF, 0x10}, {0x62}, {0x61, 0xFF, 0x11}},
  };
  for (const auto& c : cases) {
    Bytes left = c.left;
    sstable_separator_shorten(left, c.right);
    EXPECT_EQ(left, c.shortened);
  }
}

TEST(SeparatorShortenDeathTest, LeftMustBeSmaller) {
  Bytes left = {0x62};
  const Bytes right = {0x61};
  EXPECT_DEATH(sstable_separator_shorten(left, right), "assertion failed: &left\\[..\\] < right");
}

TEST(SstableIndexBuilder, FewerThanTwoBlocksWriteNothing) {
  for (int blocks = 0; blocks < 2; ++blocks) {
    SstableIndexBuilder builder;
    if (blocks == 1) builder.sstable_index_add_block(testing::bytes_of("a"), 0, 10, 0);
    common::VecWriter out;
    EXPECT_EQ(builder.sstable_index_v3_serialize(out), 0u);
    EXPECT_TRUE(out.bytes().empty());
  }
}

TEST(SstableIndexBuilder, SerializesFstThenStore) {
  SstableIndexBuilder builder;
  builder.sstable_index_add_block(testing::bytes_of("abcxyz"), 0, 100, 0);
  builder.sstable_separator_shorten(testing::bytes_of("abd"));
  builder.sstable_index_add_block(testing::bytes_of("abdd"), 100, 150, 7);
  common::VecWriter out;
  auto fst_len = builder.sstable_index_v3_serialize(out);
  ASSERT_TRUE(fst_len);
  const Bytes& bytes = out.bytes();
  auto fst = fst::FstMap::open(common::OwnedBytes::copy_of(std::span(bytes).first(*fst_len)));
  ASSERT_TRUE(fst);
  EXPECT_EQ(fst->key_count(), 2u);
  EXPECT_EQ(*fst->get("abcy"), 0u);
  EXPECT_EQ(*fst->get("abdd"), 1u);
  // The block's last key itself is not in the FST, as abcy took its place.
  EXPECT_FALSE(*fst->get("abcxyz"));
  // u64 36, one record, the packed residuals.
  ASSERT_GE(bytes.size(), *fst_len + 8 + 36);
  // The length is stored low byte first, so a value below 256 shows whole in its first byte.
  EXPECT_EQ(bytes[*fst_len], 36);
  auto store =
      BlockAddrStore::open(common::OwnedBytes::copy_of(std::span(bytes).subspan(*fst_len)));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->block_addr(1), (SstableBlockAddress{100, 150, 7}));
}

}  // namespace
}  // namespace obrinda::sstable
