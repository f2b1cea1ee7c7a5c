/*
 * Tests the compact space from its construction to the stored column. Some tests check the chosen
 * ranges, codes and width against worked examples, some pin exact bytes, and others feed damaged
 * bytes to the open functions and expect an error. A fixture with two hand-made ranges covers
 * reading and range queries, and a random test compares the readers with the plain input values.
 */
#include "obrinda/columnar/compact_space/internal/compact_space.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "obrinda/columnar/compact_space/internal/u128_column_values.hpp"
#include "obrinda/common/vint.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr u128 kMax = ~u128{0};

struct Written {
  Bytes bytes;
  std::vector<CompactRange> ranges;
  std::uint8_t width = 0;
  std::vector<std::uint32_t> codes;
};

// Writes `values`, opens them back and reads every code.
Written write_and_read(const std::vector<u128>& values) {
  common::VecWriter out;
  auto written = u128_column_values_serialize(SpanU128Source(values), out);
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message);
  Written w{out.take(), {}, 0, {}};
  common::ByteCursor cursor(w.bytes);
  EXPECT_EQ(common::read_vint(cursor).value(), values.size());
  // The decoder's bytes begin after the VInt count and the one codec byte that follows it, hence
  // the + 1.
  auto decoder = CompactSpaceDecoder::open(
      common::OwnedBytes::copy_of(std::span(w.bytes).subspan(w.bytes.size() - cursor.size() + 1)));
  EXPECT_TRUE(decoder.has_value()) << (decoder ? "" : decoder.error().message);
  if (!decoder) return w;
  w.ranges = decoder->space().ranges();
  w.width = decoder->num_bits();
  for (std::uint32_t i = 0; i < values.size(); ++i) w.codes.push_back(decoder->code(i));
  return w;
}

std::vector<CompactRange> ranges_of(const CompactSpace& space) { return space.ranges(); }

TEST(CompactSpaceBuild, Examples) {
  struct Case {
    std::vector<u128> values;
    std::vector<CompactRange> ranges;
    std::vector<std::uint32_t> codes;
    std::uint8_t width;
  };
  std::vector<u128> twenty;
  for (int i = 0; i < 10; ++i) {
    twenty.push_back(0);
    twenty.push_back(100);
  }
  const u128 v = u128{0x20010DB8} << 96 | 77;
  // For 0 and 100 the blank of 99 values cuts the amplitude from 101 to 2, so the width from 7
  // bits to 2. Over 2 values that saves 10 bits, less than the blank's cost of 36; over 20 values
  // it saves 100. In the single-value case the space on both sides goes free of charge, which
  // leaves one code.
  const Case cases[] = {
      {{10, 11, 12}, {{10, 12, 1}}, {1, 2, 3}, 2},
      {{v}, {{v, v, 1}}, {1}, 1},
      // 5 of 7 bits saved over 2 values do not pay for a blank; over 20 values they do.
      {{0, 100}, {{0, 100, 1}}, {1, 101}, 7},
      {twenty, {{0, 0, 1}, {100, 100, 2}}, {}, 2},
      // A gap of two missing values is never a blank.
      {{5, 8, 5, 8, 5, 8, 5, 8, 5, 8, 5, 8, 5, 8, 5, 8}, {{5, 8, 1}}, {1, 4}, 3},
      {{0, kMax}, {{0, 0, 1}, {kMax, kMax, 2}}, {1, 2}, 2},
  };
  for (const Case& c : cases) {
    const Written w = write_and_read(c.values);
    EXPECT_EQ(w.ranges, c.ranges);
    EXPECT_EQ(w.width, c.width);
    // Only the listed codes are compared, so a case may give none, or just those of its first
    // rows.
    for (std::size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(w.codes[i], c.codes[i]) << i;
  }
}

TEST(CompactSpaceBuild, NoValues) {
  const Written w = write_and_read({});
  // With no values there are no blanks, and the space falls back to the range [0, 0]. Its one
  // code, 1, makes the width 1 although no code is stored.
  EXPECT_EQ(w.ranges, (std::vector<CompactRange>{{0, 0, 1}}));
  // The length at the end is 15: 8 bytes of flags and 7 from the min to the range. It doesn't
  // count its own 4 bytes.
  EXPECT_EQ(w.width, 1);
  // VInt 0, codec byte, no codes, flags, min 0, max 0, count 0, width 1, one range (0, 0), length.
  EXPECT_EQ(w.bytes, (Bytes{0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80, 0x80, 0x01, 0x81, 0x80, 0x80,
                            15, 0, 0, 0}));
}

// Four blanks of equal size: the heap hands them out as the 1st, 3rd, 2nd, 4th. Removing two
// of them saves a bit over 205 values; the other two save nothing once those are gone, so the
// pop order decides which two leave.
TEST(CompactSpaceBuild, EqualBlanksLeaveInHeapOrder) {
  const u128 base = 1000;
  std::vector<u128> values;
  for (u128 cluster = 0; cluster < 5; ++cluster) {
    // Steps of three inside a cluster are too small to be candidates, so the only blanks are the
    // four of 200 values between clusters. The values come out ascending and distinct, as
    // build_compact_space requires.
    for (u128 d = 0; d < 120; d += 3) values.push_back(base + 320 * cluster + d);
    values.push_back(base + 320 * cluster + 119);
  }
  // The amplitude starts at 1400, or 11 bits. One blank leaves 1200, still 11 bits; the second
  // leaves 1000, or 10 bits, and the pair costs 72 against 205 saved. Going on to 800 and 600
  // saves no further bit.
  auto space = build_compact_space(values, static_cast<std::uint32_t>(values.size()));
  ASSERT_TRUE(space.has_value());
  // The first and third gaps are gone. The second and fourth stay inside ranges of 440 values, so
  // the last code is 561 + 439 = 1000.
  EXPECT_EQ(ranges_of(*space), (std::vector<CompactRange>{{base, base + 119, 1},
                                                          {base + 320, base + 759, 121},
                                                          {base + 960, base + 1399, 561}}));
  EXPECT_EQ(space->amplitude(), 1000u);
}

TEST(CompactSpaceBuild, ValuesBeyondTheWidthLimitAreRefused) {
  // Neighbours three apart are never removed: 6 values need 5 bits.
  const u128 values[] = {0, 3, 6, 9, 12, 15};
  // The values 0 to 15 take the codes 1 to 16, and 16 is the first number that needs a fifth bit.
  auto space = build_compact_space(values, 6, kBlankCostBits, 4);
  ASSERT_FALSE(space.has_value());
  EXPECT_EQ(space.error().kind, common::IoErrorKind::kInvalidInput);
  // The limit is inclusive: codes of exactly max_bits bits are accepted.
  EXPECT_TRUE(build_compact_space(values, 6, kBlankCostBits, 5).has_value());
}

// Values 10, 11, 12 and 1,000 under the ranges [10, 12] and [1,000, 1,000].
class CompactSpaceReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ranges are set by hand because the builder would keep [10, 1000] whole: removing 13 to
    // 999 cuts the amplitude from 991 to 4, so 10 bits to 3, which saves 28 bits over four values
    // against a cost of 36.
    const CompactSpace space = compact_space_from_blanks({{0, 9}, {13, 999}, {1001, kMax}});
    ASSERT_EQ(space.ranges(), (std::vector<CompactRange>{{10, 12, 1}, {1000, 1000, 4}}));
    common::VecWriter out;
    ASSERT_TRUE(compact_space_write_values(space, SpanU128Source(values_), 10, 1000, 4, out));
    bytes_ = common::OwnedBytes(out.take());
    // Both readers open the same bytes, one giving addresses and the other the codes stored for
    // them.
    addresses_ = u128_column_values_open_ip_addr(bytes_).value();
    codes_ = u128_column_values_open_codes(bytes_).value();
  }

  std::vector<std::uint32_t> rows_for(u128 low, u128 high) const {
    std::vector<std::uint32_t> rows;
    // The row range runs past the column's four rows on purpose: the results must still hold
    // existing rows only.
    addresses_->rows_for_value_range(ip_from_u128(low), ip_from_u128(high), 0, 100, rows);
    return rows;
  }

  // Out of order, so that row order and code order differ: the rows hold the codes 3, 4, 1, 2.
  const std::vector<u128> values_ = {12, 1000, 10, 11};
  common::OwnedBytes bytes_;
  ColumnValues<Ipv6Addr> addresses_;
  ColumnValues<std::uint64_t> codes_;
};

TEST_F(CompactSpaceReaderTest, ReadsValuesAndCodes) {
  // Footer: 8 zero bytes, min 10, max 1000, count 4, width 3, ranges (10, 2) and (988, 0).
  const Bytes footer = {0, 0, 0, 0, 0, 0, 0, 0, 0x8A, 0x68, 0x87, 0x84, 0x03, 0x82, 0x8A, 0x82, 0x5C, 0x87, 0x80};
  // The VInts put the low seven bits first and set the high bit on the last byte: 1000 = 7 * 128 +
  // 104 becomes 0x68, 0x87. The second range's gap is 1000 - 12 = 988, or 0x5C, 0x87.
  const auto tail = bytes_.span().last(footer.size() + 4);
  EXPECT_TRUE(std::equal(footer.begin(), footer.end(), tail.begin()));
  // The footer's length is 19, stored in four bytes with the lowest first, so the file ends in a
  // zero byte.
  EXPECT_EQ(tail.back(), 0);
  EXPECT_EQ(tail[footer.size()], footer.size());

  ASSERT_EQ(addresses_->num_values(), 4u);
  std::vector<Ipv6Addr> all(4);
  addresses_->values_in_range(0, all);
  std::vector<std::uint64_t> codes(4);
  codes_->values_in_range(0, codes);
  EXPECT_EQ(codes, (std::vector<std::uint64_t>{3, 4, 1, 2}));
  // Single reads, the bulk read and the iterator must all agree with the input.
  auto it = addresses_->iterate();
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ip_to_u128(addresses_->value_at(i)), values_[i]);
    EXPECT_EQ(ip_to_u128(all[i]), values_[i]);
    EXPECT_EQ(ip_to_u128(it->next().value()), values_[i]);
  }
  EXPECT_EQ(ip_to_u128(addresses_->min_value()), 10u);
  EXPECT_EQ(ip_to_u128(addresses_->max_value()), 1000u);
  EXPECT_EQ(codes_->min_value(), 1u);
  EXPECT_EQ(codes_->max_value(), 4u);
}

TEST_F(CompactSpaceReaderTest, RangeQueries) {
  EXPECT_TRUE(rows_for(13, 999).empty());  // one blank
  // 5 lies below the first range and moves up to code 1, while 11 has code 2; those codes are in
  // rows 2 and 3.
  EXPECT_EQ(rows_for(5, 11), (std::vector<std::uint32_t>{2, 3}));
  // 2000 is above every range and moves down to the last code, 4; 12 has code 3.
  EXPECT_EQ(rows_for(12, 2000), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(rows_for(0, kMax), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_TRUE(rows_for(11, 10).empty());
  EXPECT_TRUE(rows_for(1001, kMax).empty());
  EXPECT_TRUE(rows_for(0, 9).empty());
  std::vector<std::uint32_t> rows;
  // The row range excludes its end: row 3 holds a match but isn't returned.
  addresses_->rows_for_value_range(ip_from_u128(0), ip_from_u128(kMax), 1, 3, rows);
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{1, 2}));
  rows.clear();
  // Here the bounds are codes, both included: 12 in row 0 has code 3 and 11 in row 3 has code 2.
  codes_->rows_for_value_range(2, 3, 0, 4, rows);
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{0, 3}));
}

TEST(CompactSpaceOpen, HeaderErrors) {
  struct Case {
    Bytes bytes;
    common::IoErrorKind kind;
    std::string message;
  };
  // Each input gets as far as its fault. 0x80 is a count of 0 and codec byte 1 is accepted; then a
  // footer length of 7 finds no bytes before it. In the last case the 9 footer bytes hold the
  // flags and the min, so reading the max runs out.
  const Case cases[] = {
      {{}, common::IoErrorKind::kInvalidData, "Reach end of buffer while reading VInt"},
      {{0x80}, common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"},
      {{0x80, 0x00}, common::IoErrorKind::kInvalidData, "Unknown code `0.`"},
      {{0x80, 0x02, 0, 0, 0, 0}, common::IoErrorKind::kInvalidData, "Unknown code `2.`"},
      {{0x80, 0x01, 7, 0, 0, 0}, common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"},
      {{0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 9, 0, 0, 0}, common::IoErrorKind::kInvalidData,
       "Reach end of buffer while reading VInt"},
  };
  for (const Case& c : cases) {
    auto opened = u128_column_values_open_ip_addr(common::OwnedBytes::copy_of(c.bytes));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, c.kind);
    EXPECT_EQ(opened.error().message, c.message);
  }
}

TEST(CompactSpaceOpen, CorruptFootersAreInvalidData) {
  // The gap up to 2^20 is removed, since it cuts 20 bits to 3 and saves 68 bits over four values.
  // The footer thus holds two ranges.
  const Written good = write_and_read({10, 11, 12, 1u << 20});
  // Each case changes its own copy, so the damage never adds up.
  auto with = [&](auto change) {
    Bytes bytes = good.bytes;
    change(bytes);
    return bytes;
  };
  // Reading only the lowest length byte is enough, as this footer is far shorter than 256 bytes.
  const std::size_t footer_start = good.bytes.size() - 4 - good.bytes[good.bytes.size() - 4];
  const Bytes cases[] = {
      Bytes{0x80, 0x01, 0x01, 0x02},                                              // under 4 bytes
      with([](Bytes& b) { b[b.size() - 4] = 0xF0; }),                              // length too large
      // After the flags: min (1 byte), max (3), count (1), width, range count.
      with([&](Bytes& b) { b[footer_start + 8 + 5] = 33; }),                       // width 33
      with([&](Bytes& b) {  // codes short: the first code byte dropped
        // Byte 2 is the first after the count and the codec byte. The footer stays whole because
        // its place is reckoned from the end of the file.
        Bytes shorter(b.begin(), b.begin() + 2);
        shorter.insert(shorter.end(), b.begin() + 3, b.end());
        b = std::move(shorter);
      }),
      with([&](Bytes& b) { b[footer_start + 8 + 6] = 0x80; }),                     // no range
  };
  for (const Bytes& bytes : cases) {
    auto opened = u128_column_values_open_codes(common::OwnedBytes::copy_of(bytes));
    ASSERT_FALSE(opened.has_value()) << ::testing::PrintToString(bytes);
    EXPECT_EQ(opened.error().kind, common::IoErrorKind::kInvalidData) << opened.error().message;
  }
}

// Random address sets: every value reads back, codes keep the order, and range queries match
// a scan of the values.
TEST(CompactSpace, RandomRoundTrips) {
  // The fixed seed makes each run draw the same sets, so a failure can be repeated.
  std::mt19937_64 rng(5);
  for (int round = 0; round < 30; ++round) {
    std::vector<u128> pool;
    const int clusters = 1 + static_cast<int>(rng() % 5);
    for (int c = 0; c < clusters; ++c) {
      // The random shift spreads the centers from full 128-bit values down to 9-bit ones, so the
      // blanks between clusters vary widely in size.
      const u128 center = (u128{rng()} << 64 | rng()) >> (rng() % 120);
      for (int i = 0; i < 20; ++i) pool.push_back(center + rng() % (1 + rng() % 5000));
    }
    std::vector<u128> values(1 + rng() % 3000);
    // Drawing from the pool gives repeated values, and leaves some of the pool's values out of the
    // column.
    for (auto& v : values) v = pool[rng() % pool.size()];
    common::VecWriter out;
    ASSERT_TRUE(u128_column_values_serialize(SpanU128Source(values), out));
    const common::OwnedBytes bytes(out.take());
    auto addresses = u128_column_values_open_ip_addr(bytes);
    auto codes = u128_column_values_open_codes(bytes);
    ASSERT_TRUE(addresses.has_value() && codes.has_value());
    for (std::uint32_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(ip_to_u128((*addresses)->value_at(i)), values[i]);
      const std::uint32_t j = static_cast<std::uint32_t>(rng() % values.size());
      ASSERT_EQ(values[i] < values[j], (*codes)->value_at(i) < (*codes)->value_at(j));
    }
    for (int q = 0; q < 20; ++q) {
      // Stepping up to 2 beyond a pool value puts bounds on range edges and inside blanks. Near 0
      // the subtraction may wrap to a huge value; the swap below restores the order.
      u128 low = pool[rng() % pool.size()] - rng() % 3;
      u128 high = pool[rng() % pool.size()] + rng() % 3;
      if (low > high) std::swap(low, high);
      std::vector<std::uint32_t> expected;
      for (std::uint32_t i = 0; i < values.size(); ++i) {
        if (low <= values[i] && values[i] <= high) expected.push_back(i);
      }
      std::vector<std::uint32_t> rows;
      (*addresses)->rows_for_value_range(ip_from_u128(low), ip_from_u128(high), 0,
                                         static_cast<std::uint32_t>(values.size()), rows);
      // Comparing whole vectors also checks that rows come back ascending and without repeats.
      ASSERT_EQ(rows, expected);
    }
  }
}

}  // namespace
}  // namespace obrinda::columnar
