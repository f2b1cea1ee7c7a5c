/*
 * Checks the varint pair in both directions against fixed byte strings, then feeds the reader
 * input it must refuse. Both tests also watch the offset: behind the last byte after a read, still
 * 0 after a refusal.
 */
#include "obrinda/sstable/internal/varint.hpp"

#include <gtest/gtest.h>

namespace obrinda::sstable {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SstableVarint, EncodesLowGroupFirst) {
  const struct {
    std::uint64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    Bytes out;
    EXPECT_EQ(sstable_write_varint(c.value, out), c.bytes.size());
    EXPECT_EQ(out, c.bytes);
    std::size_t offset = 0;
    auto back = sstable_read_varint(out, &offset);
    ASSERT_TRUE(back) << c.value;
    EXPECT_EQ(*back, c.value);
    EXPECT_EQ(offset, out.size());
  }
}

TEST(SstableVarint, RefusesTruncatedAndOverlongVarints) {
  // The first three run out of bytes, the empty one at once. The fourth has 2 in its tenth byte,
  // where at most 1 fits; the fifth still has bit 0x80 set there.
  const Bytes cases[] = {
      {},
      {0x80},
      {0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},  // above 2^64 - 1
      {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
  };
  for (const Bytes& bytes : cases) {
    std::size_t offset = 0;
    auto read = sstable_read_varint(bytes, &offset);
    ASSERT_FALSE(read) << bytes.size();
    EXPECT_EQ(read.error().kind, common::IoErrorKind::kInvalidData);
    EXPECT_EQ(offset, 0u);
  }
}

}  // namespace
}  // namespace obrinda::sstable
