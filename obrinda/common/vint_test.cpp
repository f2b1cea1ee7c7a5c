/*
 * Pins the exact bytes of the VInt forms and checks that the readers take them back. Most
 * expectations are written as literal bytes, so a change that altered writer and reader alike
 * would still be caught. The failure cases check the error and, in places, how much input was
 * consumed. A table for the UTF-8 validator, which the text reader depends on, closes the set.
 */
#include "obrinda/common/vint.hpp"

#include <gtest/gtest.h>

#include "obrinda/common/utf8.hpp"

namespace obrinda::common {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(std::uint64_t v) {
  Bytes out;
  write_vint_bytes(v, out);
  return out;
}

// The values sit on both sides of length changes: 127 is the last to fit in one byte, 2^14 the
// first to need three, and 2^63 the first to need ten.
TEST(VInt, EncodingTable) {
  const std::uint64_t max = UINT64_MAX;
  const struct {
    std::uint64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x80}},
      {1, {0x81}},
      {127, {0xFF}},
      {128, {0x00, 0x81}},
      {300, {0x2C, 0x82}},
      {(1ull << 14) - 1, {0x7F, 0xFF}},
      {1ull << 14, {0x00, 0x00, 0x81}},
      {(1ull << 63) - 1, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF}},
      {1ull << 63, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81}},
      {max, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.value), c.bytes) << c.value;
    ByteCursor cursor = c.bytes;
    auto back = read_vint(cursor);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.value);
    // The reader must stop exactly after the stop bit, leaving nothing behind.
    EXPECT_TRUE(cursor.empty());
  }
}

TEST(VInt, LengthGrowsEverySevenBits) {
  std::uint8_t buf[kMaxVIntLen];
  for (std::size_t bits = 0; bits < 64; ++bits) {
    std::uint64_t v = std::uint64_t{1} << bits;
    // A power of two has its top bit at `bits`, so 2^7 needs 7 / 7 + 1 = 2 bytes, while 127 just
    // below it needs one.
    EXPECT_EQ(encode_vint(v, buf), bits / 7 + 1) << bits;
    // Zero is set apart because it still takes one byte and bits - 1 would wrap around.
    EXPECT_EQ(encode_vint(v - 1, buf), bits == 0 ? 1 : (bits - 1) / 7 + 1) << bits;
  }
}

TEST(VInt, WriterAndLengthPrefixedForms) {
  VecWriter out;
  ASSERT_TRUE(write_vint(300, out).has_value());
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  ASSERT_TRUE(write_vint_len_prefixed_bytes(abc, out).has_value());
  const std::uint64_t list[] = {1, 128};
  ASSERT_TRUE(write_vint_list(list, out).has_value());
  ASSERT_TRUE(write_fitted_line(2, 3, out).has_value());
  // In order: 300 as 0x2C 0x82; length 3 and the letters; count 2, then 1 and 128 (0x00 0x81);
  // slope 2 and intercept 3.
  EXPECT_EQ(out.bytes(), (Bytes{0x2C, 0x82, 0x83, 'a', 'b', 'c', 0x82, 0x81, 0x00, 0x81, 0x82,
                                0x83}));

  // The forms carry no type marks, so they are read back in the order they were written. The
  // fitted line is simply two VInts.
  ByteCursor cursor = out.bytes();
  EXPECT_EQ(*read_vint(cursor), 300u);
  EXPECT_EQ(*read_vint_len_prefixed_bytes(cursor), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(*read_vint_list(cursor), (std::vector<std::uint64_t>{1, 128}));
  EXPECT_EQ(*read_vint(cursor), 2u);
  EXPECT_EQ(*read_vint(cursor), 3u);
  EXPECT_TRUE(cursor.empty());
}

TEST(VInt, U128) {
  Bytes out;
  vint_encode_u128(0, out);
  EXPECT_EQ(out, Bytes{0x80});
  out.clear();
  u128 max = ~u128{0};
  vint_encode_u128(max, out);
  ASSERT_EQ(out.size(), 19u);
  EXPECT_EQ(out.back(), 0x83);  // 128 = 18 * 7 + 2: two bits left for the last byte
  ByteCursor cursor = out;
  EXPECT_TRUE(*read_vint_u128(cursor) == max);
}

TEST(VInt, U128Ranges) {
  VecWriter out;
  const U128Range ranges[] = {{10, 20}, {25, 30}};
  ASSERT_TRUE(write_u128_ranges(ranges, out).has_value());
  // Count 2, then start 10 - 0 and width 20 - 10, then start 25 - 20 and width 30 - 25.
  EXPECT_EQ(out.bytes(), (Bytes{0x82, 0x8A, 0x8A, 0x85, 0x85}));
}

TEST(VInt, Read32) {
  // Four full groups give 28 bits; the last byte adds 0x0F shifted by 28, which completes 32 one
  // bits.
  const Bytes max32 = {0x7F, 0x7F, 0x7F, 0x7F, 0x8F};
  auto read = vint_read_u32_front(max32);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->value, 4294967295u);
  EXPECT_EQ(read->len, 5u);

  const IoError invalid{IoErrorKind::kInvalidData, "Corrupted data. Invalid VInt 32"};
  // The stop bit is in the sixth byte, beyond the five that a 32-bit read looks at.
  const Bytes no_stop = {0x00, 0x00, 0x00, 0x00, 0x00, 0x81};
  EXPECT_EQ(vint_read_u32_front(no_stop).error(), invalid);
  const Bytes cut_short = {0x00, 0x00};
  EXPECT_EQ(vint_read_u32_front(cut_short).error(), invalid);
  EXPECT_EQ(vint_read_u32_front({}).error(), invalid);

  // Two VInts back to back: the second read gives 1 only if the first moved the cursor by exactly
  // two bytes.
  const Bytes two = {0x2C, 0x82, 0x81};
  ByteCursor cursor = two;
  EXPECT_EQ(*vint_read_u32_checked(cursor), 300u);
  EXPECT_EQ(*vint_read_u32_checked(cursor), 1u);
  EXPECT_TRUE(cursor.empty());
}

TEST(VInt, ReadErrors) {
  const IoError end{IoErrorKind::kInvalidData, "Reach end of buffer while reading VInt"};
  ByteCursor empty;
  EXPECT_EQ(read_vint(empty).error(), end);

  const Bytes unterminated = {0x01, 0x02};
  ByteCursor cursor = unterminated;
  EXPECT_EQ(read_vint(cursor).error(), end);
  EXPECT_TRUE(cursor.empty());  // the bytes taken stay consumed

  // Announces five bytes but holds three. The byte reader refuses this, while the text reader
  // below takes what is there.
  const Bytes short_bytes = {0x85, 'a', 'b', 'c'};
  cursor = short_bytes;
  EXPECT_EQ(read_vint_len_prefixed_bytes(cursor).error(),
            (IoError{IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"}));

  cursor = short_bytes;
  EXPECT_EQ(*read_vint_len_prefixed_text(cursor), "abc");

  // C3 opens a two-byte sequence, but 28 is not a continuation byte.
  const Bytes bad_utf8 = {0x82, 0xC3, 0x28};
  cursor = bad_utf8;
  EXPECT_EQ(read_vint_len_prefixed_text(cursor).error(),
            (IoError{IoErrorKind::kInvalidData, "stream did not contain valid UTF-8"}));

  // A list announcing far more values than bytes fails without reserving for the announcement.
  const Bytes huge_list = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 0x81};
  // The count decodes to the largest 64-bit value and one byte remains. That byte reads as the
  // value 1, and the second element then finds no data.
  cursor = huge_list;
  EXPECT_EQ(read_vint_list(cursor).error(), end);
}

TEST(VInt, OwnedBytesAdvanceInPlace) {
  OwnedBytes bytes(Bytes{0x2C, 0x82, 0x05, 0x06});
  EXPECT_EQ(*read_vint_from_owned_bytes(bytes), 300u);
  EXPECT_EQ(bytes.size(), 2u);
  // The two bytes left have no stop bit, so the read fails and still uses them up, as the empty
  // view below shows.
  EXPECT_EQ(read_vint_from_owned_bytes(bytes).error().message,
            "Reach end of buffer while reading VInt");
  EXPECT_TRUE(bytes.empty());
}

// The valid rows cover each length from zero to four bytes; the last row is a continuation byte
// with no lead.
TEST(Utf8, Validation) {
  const struct {
    Bytes bytes;
    bool valid;
  } cases[] = {
      {{}, true},
      {{'a'}, true},
      {{0xC3, 0xA9}, true},
      {{0xE2, 0x82, 0xAC}, true},
      {{0xF0, 0x9F, 0x98, 0x80}, true},
      {{0xC0, 0xAF}, false},              // overlong
      {{0xED, 0xA0, 0x80}, false},        // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, false},  // above U+10FFFF
      {{0xE2, 0x82}, false},              // cut short
      {{0x80}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
}

}  // namespace
}  // namespace obrinda::common
