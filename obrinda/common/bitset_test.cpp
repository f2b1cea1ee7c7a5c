/*
 * Checks the mutable and the read-only bit set against word patterns written out by hand, mostly
 * at word borders and at bits stored at or above max_value. Read-only sets are opened over bytes
 * that file_of lays out without using the serializer, so a mistake shared by serialize and open
 * would still show. values_of walks a set with its iterator, so the iteration and intersection
 * tests both check what a caller's loop would see.
 */
#include "obrinda/common/bitset.hpp"

#include <gtest/gtest.h>

namespace obrinda::common {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Shifting the bytes out makes them little-endian on any host: max_value 70 becomes 70, 0, 0, 0,
// followed by 8 bytes for each word. The word count is not compared with max_value, so tests can
// also build files with too few words or with bits beyond the range.
Bytes file_of(std::uint32_t max_value, std::vector<std::uint64_t> words) {
  Bytes out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(max_value >> (8 * i)));
  for (std::uint64_t w : words) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

std::vector<std::uint32_t> values_of(const ReadOnlyBitSet& set) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t v : set) out.push_back(v);
  return out;
}

TEST(BitSet, FullSets) {
  // The last word may hold only bits below max_value. For 100 = 64 + 36, word 0 is full and word 1
  // has just its low 36 bits; at exactly 64 there is no second word.
  const struct {
    std::uint32_t max_value;
    std::vector<std::uint64_t> words;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {64, {~0ull}},
      {65, {~0ull, 1}},
      {100, {~0ull, (1ull << 36) - 1}},
  };
  for (const auto& c : cases) {
    BitSet set = BitSet::full(c.max_value);
    EXPECT_EQ(std::vector<std::uint64_t>(set.words().begin(), set.words().end()), c.words);
    EXPECT_EQ(set.len(), c.max_value);
    // An empty set takes as many words as a full one of the same max_value.
    EXPECT_EQ(BitSet::with_max_value(c.max_value).words().size(), c.words.size());
  }
}

TEST(BitSet, InsertAndRemoveKeepLenExact) {
  BitSet set = BitSet::with_max_value(100);
  EXPECT_TRUE(*set.insert(5));
  EXPECT_FALSE(*set.insert(5));
  EXPECT_TRUE(*set.insert(99));
  EXPECT_EQ(set.len(), 2u);
  EXPECT_TRUE(*set.remove(5));
  EXPECT_FALSE(*set.remove(5));
  EXPECT_EQ(set.len(), 1u);
  EXPECT_TRUE(set.contains(99));
  EXPECT_FALSE(set.contains(5));

  // 100 lies in the last word but outside the set: refused, nothing changes.
  EXPECT_EQ(set.insert(100).error().kind, IoErrorKind::kInvalidData);
  EXPECT_FALSE(set.remove(1000).has_value());
  EXPECT_FALSE(set.contains(100));
  EXPECT_EQ(set.len(), 1u);
}

TEST(BitSet, FirstNonEmptyWord) {
  BitSet set = BitSet::with_max_value(300);  // 5 words
  // Value 130 is bit 2 of word 2 (130 / 64 = 2), the only non-zero word. The five words have
  // indexes 0 to 4, so 5 and 99 below ask past the end.
  ASSERT_TRUE(set.insert(130).has_value());
  EXPECT_EQ(set.first_non_empty_word(0), 2u);
  EXPECT_EQ(set.first_non_empty_word(2), 2u);
  EXPECT_EQ(set.first_non_empty_word(3), std::nullopt);
  EXPECT_EQ(set.first_non_empty_word(5), std::nullopt);
  EXPECT_EQ(set.first_non_empty_word(99), std::nullopt);
}

TEST(BitSet, SerializeOpenIntersect) {
  BitSet alive = BitSet::full(70);
  ASSERT_TRUE(alive.remove(3).has_value());
  VecWriter out;
  ASSERT_TRUE(alive.serialize(out).has_value());
  EXPECT_EQ(out.bytes().size(), 4u + 16u);
  // Removing 3 clears bit 3, which is worth 8, in word 0. Word 1 keeps bits 0 to 5 for the values
  // 64 to 69.
  EXPECT_EQ(out.bytes(), file_of(70, {~0ull & ~8ull, (1ull << 6) - 1}));

  auto stored = ReadOnlyBitSet::open(OwnedBytes(out.take()));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->max_value(), 70u);
  EXPECT_EQ(stored->len(), 69u);

  BitSet fresh = BitSet::full(70);
  ASSERT_TRUE(fresh.remove(10).has_value());
  fresh.intersect_update(*stored);
  // 70 values less 10, removed here, and 3, missing from the stored set.
  EXPECT_EQ(fresh.len(), 68u);
  EXPECT_FALSE(fresh.contains(3));
  EXPECT_FALSE(fresh.contains(10));
  EXPECT_TRUE(fresh.contains(69));
}

TEST(ReadOnlyBitSet, OpenChecksTheSize) {
  auto four = ReadOnlyBitSet::open(OwnedBytes(Bytes{0, 0, 0, 0}));
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(four->num_words(), 0u);
  EXPECT_TRUE(values_of(*four).empty());

  auto three = ReadOnlyBitSet::open(OwnedBytes(Bytes{0, 0, 0}));
  ASSERT_FALSE(three.has_value());
  EXPECT_EQ(three.error(), (IoError{IoErrorKind::kInvalidData, "mid > len"}));

  // 16 bytes leave 12 after the header, one and a half words, and are refused. 12 bytes leave one
  // whole word, accepted although max_value 0 needs none.
  EXPECT_FALSE(ReadOnlyBitSet::open(OwnedBytes(Bytes(16, 0))).has_value());
  EXPECT_TRUE(ReadOnlyBitSet::open(OwnedBytes(Bytes(12, 0))).has_value());
}

TEST(ReadOnlyBitSet, OpensInPlace) {
  OwnedBytes bytes(file_of(64, {5}));
  auto set = ReadOnlyBitSet::open(bytes);
  ASSERT_TRUE(set.has_value());
  // The words begin right after the 4-byte header in the same storage; a copy would have another
  // address.
  EXPECT_EQ(set->data().data(), bytes.data() + 4);
}

TEST(ReadOnlyBitSet, IterationStopsBelowMaxValue) {
  // Bits 5 and 6 of word 1 are the values 69 and 70. Since 70 is not below max_value, it must be
  // missing from iteration, len and contains alike.
  auto set = ReadOnlyBitSet::open(OwnedBytes(file_of(70, {0, (1ull << 5) | (1ull << 6)})));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(values_of(*set), (std::vector<std::uint32_t>{69}));
  EXPECT_EQ(set->len(), 1u);
  EXPECT_TRUE(set->contains(69));
  EXPECT_FALSE(set->contains(70));

  // Bit 63 of word 2 is 2 * 64 + 63 = 191, so iteration has to step over the zero word 1 and end
  // quietly at the zero word 3.
  auto spread = ReadOnlyBitSet::open(OwnedBytes(file_of(200, {1, 0, 1ull << 63, 0})));
  EXPECT_EQ(values_of(*spread), (std::vector<std::uint32_t>{0, 191}));
  // Past the words the data holds, nothing is present.
  auto short_data = ReadOnlyBitSet::open(OwnedBytes(file_of(1000, {1})));
  EXPECT_FALSE(short_data->contains(500));
  EXPECT_EQ(values_of(*short_data), (std::vector<std::uint32_t>{0}));
}

TEST(ReadOnlyBitSet, IntersectEqualSize) {
  // Word 0 gives 0b1100 & 0b0110 = 0b0100, value 2. Word 1 gives 7 & 2 = 2, bit 1, value 64 + 1 =
  // 65.
  auto a = ReadOnlyBitSet::open(OwnedBytes(file_of(128, {0b1100, 7})));
  auto b = ReadOnlyBitSet::open(OwnedBytes(file_of(128, {0b0110, 2})));
  auto both = bitset_intersect_equal_size(*a, *b);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->max_value(), 128u);
  EXPECT_EQ(both->data().size(), 16u);
  EXPECT_EQ(values_of(*both), (std::vector<std::uint32_t>{2, 65}));

  // 127 also takes two words, so only max_value differs here; the shorter set below differs only
  // in byte length.
  auto other = ReadOnlyBitSet::open(OwnedBytes(file_of(127, {0, 0})));
  EXPECT_EQ(bitset_intersect_equal_size(*a, *other).error().kind, IoErrorKind::kInvalidInput);
  auto shorter = ReadOnlyBitSet::open(OwnedBytes(file_of(128, {0})));
  EXPECT_FALSE(bitset_intersect_equal_size(*a, *shorter).has_value());
}

}  // namespace
}  // namespace obrinda::common
