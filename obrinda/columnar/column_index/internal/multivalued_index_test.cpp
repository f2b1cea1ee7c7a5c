/*
 * Checks the mapping between rows and value positions in both stored versions: first small columns
 * with offsets worked out by hand, then random columns against a model of plain value counts, then
 * damaged bytes that open must refuse. A column is described by one value count per row and turned
 * into stored bytes before it is opened. The difference the tests pin down is the empty row, which
 * keeps a place among the version 1 offsets and has none in version 2.
 */
#include "obrinda/columnar/column_index/internal/multivalued_index.hpp"

#include <gtest/gtest.h>

#include <random>

#include "obrinda/columnar/column_index/test_support.hpp"
#include "obrinda/columnar/column_values/internal/codec_choice.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {
namespace {

using testing::multivalued_layout;
using testing::version1_bytes;
using testing::version2_bytes;

MultivaluedIndex open_index(const common::OwnedBytes& bytes, std::uint32_t version) {
  auto index = MultivaluedIndex::open(bytes, version);
  EXPECT_TRUE(index.has_value()) << (index ? "" : index.error().message);
  return std::move(*index);
}

std::vector<std::uint32_t> start_offsets(const MultivaluedIndex& index) {
  std::vector<std::uint32_t> out(index.start_offsets().num_values());
  index.start_offsets().values_in_range(0, out);
  return out;
}

// Rows 0 and 2 of a 3-row column hold (a, b) and (c).
const std::uint32_t kThreeRows[] = {2, 0, 1};

TEST(MultivaluedIndex, Version2ThreeRowExample) {
  const MultivaluedIndex index = open_index(version2_bytes(kThreeRows), 2);
  EXPECT_EQ(index.format_version(), 2u);
  ASSERT_TRUE(index.optional_index());
  EXPECT_EQ(index.optional_index()->num_non_nulls(), 2u);
  EXPECT_TRUE(index.optional_index()->contains(0));
  EXPECT_TRUE(index.optional_index()->contains(2));
  // Row 1 has no offset of its own: 0 and 2 are the starts of rows 0 and 2, and 3 is the total.
  EXPECT_EQ(start_offsets(index), (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(index.value_range_for_row(0), (ValueRange{0, 2}));
  // A row absent from the optional index gives the default range, not an empty range at position
  // 2.
  EXPECT_EQ(index.value_range_for_row(1), (ValueRange{0, 0}));
  EXPECT_EQ(index.value_range_for_row(2), (ValueRange{2, 3}));
  EXPECT_EQ(index.value_range_for_rows(0, 3), (ValueRange{0, 3}));
  EXPECT_FALSE(index.has_value(1));
  EXPECT_TRUE(index.has_value(2));
  // Positions 0 and 1 fall in span 0 and position 2 in span 1; select then turns ranks 0 and 1
  // into rows 0 and 2.
  std::vector<std::uint32_t> ids = {0, 1, 2};
  index.select_batch_in_place(0, ids);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 2}));
}

TEST(MultivaluedIndex, Version1OfTheSameContent) {
  const MultivaluedIndex index = open_index(version1_bytes(kThreeRows), 1);
  EXPECT_EQ(index.format_version(), 1u);
  // The repeated 2 is the empty row 1, which here has a span of its own, from 2 to 2.
  EXPECT_EQ(start_offsets(index), (std::vector<std::uint32_t>{0, 2, 2, 3}));
  EXPECT_EQ(index.value_range_for_row(1), (ValueRange{2, 2}));
  EXPECT_EQ(index.value_range_for_row(2), (ValueRange{2, 3}));
  // The four offsets describe three rows, so row 3 would need an offset past the total. It gets
  // the default range instead, as does any later row.
  EXPECT_EQ(index.value_range_for_row(3), (ValueRange{0, 0}));
  EXPECT_EQ(index.value_range_for_row(4), (ValueRange{0, 0}));
  std::vector<std::uint32_t> ids = {0, 1, 2};
  index.select_batch_in_place(0, ids);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 2}));
}

TEST(MultivaluedIndex, Version1StartOffsets0225) {
  // The running sums of these counts are the offsets 0, 2, 2, 5.
  const std::uint32_t counts[] = {2, 0, 3};
  const MultivaluedIndex index = open_index(version1_bytes(counts), 1);
  EXPECT_EQ(index.value_range_for_row(0), (ValueRange{0, 2}));
  EXPECT_EQ(index.value_range_for_row(1), (ValueRange{2, 2}));
  EXPECT_EQ(index.value_range_for_row(2), (ValueRange{2, 5}));
  EXPECT_EQ(index.value_range_for_row(3), (ValueRange{0, 0}));
}

TEST(MultivaluedIndex, PositionsOfOneRowComeBackAsThatRow) {
  // The offsets are 0, 1, 1, 5, 5, 7, so row 2 holds positions 1 to 4. Starting at row 2 meets the
  // precondition exactly, since its first value is also the first position asked for. In version 2
  // the same row is rank 1.
  const std::uint32_t counts[] = {1, 0, 4, 0, 2};
  for (std::uint32_t version : {1u, 2u}) {
    const MultivaluedIndex index =
        open_index(version == 1 ? version1_bytes(counts) : version2_bytes(counts), version);
    std::vector<std::uint32_t> ids = {1, 2, 4};
    index.select_batch_in_place(2, ids);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{2})) << version;
  }
}

// Both versions against each row's value count, on random columns.
TEST(MultivaluedIndex, MatchesValueCountModel) {
  // The fixed seed gives the same columns on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    // Early rounds have at most 50 rows and stay in one sparse block; later ones can reach 140,000
    // rows, which take three blocks of the optional index.
    const std::size_t num_rows = 1 + rng() % (round < 10 ? 50 : 140000);
    std::vector<std::uint32_t> counts(num_rows);
    // About half of the rows end up with values: a third are set to 0 outright, and a quarter of
    // the other draws give 0 too. A full block therefore holds far more than 5,120 such rows and
    // is stored dense.
    for (auto& c : counts) c = rng() % 3 == 0 ? 0 : rng() % 4;
    std::vector<std::uint32_t> starts = {0};
    for (std::uint32_t c : counts) starts.push_back(starts.back() + c);
    for (std::uint32_t version : {1u, 2u}) {
      const MultivaluedIndex index =
          open_index(version == 1 ? version1_bytes(counts) : version2_bytes(counts), version);
      ASSERT_EQ(index.num_values(), starts.back());
      for (int probe = 0; probe < 500; ++probe) {
        const auto row = static_cast<std::uint32_t>(rng() % num_rows);
        // Version 1 gives an empty row its place; version 2 does not know it.
        const ValueRange expected = counts[row] || version == 1 ? ValueRange{starts[row], starts[row + 1]}
                                                                : ValueRange{};
        ASSERT_EQ(index.value_range_for_row(row), expected);
        ASSERT_EQ(index.has_value(row), counts[row] > 0);
        // The end can equal the row, giving an empty range, or the row count, which reaches the
        // total. Empty rows add no values, so the same expected range holds for both versions.
        const auto end = static_cast<std::uint32_t>(row + rng() % (num_rows - row + 1));
        ASSERT_EQ(index.value_range_for_rows(row, end), (ValueRange{starts[row], starts[end]}));
      }
      // Positions of a window of rows, every second one kept.
      const auto first = static_cast<std::uint32_t>(rng() % num_rows);
      const auto end = static_cast<std::uint32_t>(std::min<std::size_t>(num_rows, first + 2000));
      std::vector<std::uint32_t> ids;
      std::vector<std::uint32_t> expected_rows;
      for (std::uint32_t row = first; row < end; ++row) {
        bool kept = false;
        for (std::uint32_t p = starts[row]; p < starts[row + 1]; ++p) {
          // Positions are drawn at random, so a row may lose all of its values and must then be
          // missing from the result. The list can even stay empty, which the call leaves as it is.
          if (rng() % 2) {
            ids.push_back(p);
            kept = true;
          }
        }
        if (kept) expected_rows.push_back(row);
      }
      index.select_batch_in_place(first, ids);
      ASSERT_EQ(ids, expected_rows);
    }
  }
}

TEST(MultivaluedIndex, CorruptLayoutsAreInvalidData) {
  const common::OwnedBytes valid = version2_bytes(kThreeRows);
  std::vector<std::uint8_t> long_len(valid.span().begin(), valid.span().end());
  // The length is stored low byte first in the last four bytes. This change makes it claim at
  // least 255 bytes for an optional index that takes 11.
  long_len[long_len.size() - 4] = 0xFF;
  // The optional index of the three rows with the start offsets of another column.
  const std::uint32_t other[] = {1, 1, 1};
  std::vector<std::uint8_t> mismatched;
  {
    const auto layout = multivalued_layout(kThreeRows);
    common::VecWriter out;
    ASSERT_TRUE(optional_index_serialize(SpanRowIdSource(layout.rows), 3, out));
    const auto len = static_cast<std::uint32_t>(out.bytes().size());
    // Three rows with one value each give four offsets, while the optional index counts two rows
    // with values and calls for three.
    const auto offsets = multivalued_layout(other).start_offsets;
    ASSERT_TRUE(column_values_choose_codec(SpanValueSource(offsets), kRowOffsetCodecs, out));
    for (int i = 0; i < 4; ++i) out.bytes().push_back(static_cast<std::uint8_t>(len >> (8 * i)));
    mismatched = out.take();
  }
  // The first two inputs are shorter than the four bytes of the trailing length.
  const std::vector<std::uint8_t> cases[] = {{}, {0x01, 0x00, 0x00}, long_len, mismatched};
  for (const auto& bytes : cases) {
    auto index = MultivaluedIndex::open(common::OwnedBytes::copy_of(bytes), 2);
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error().kind, common::IoErrorKind::kInvalidData);
  }
  // Version 1 needs at least the total.
  common::VecWriter no_offsets;
  ASSERT_TRUE(column_values_choose_codec(SpanValueSource({}), kRowOffsetCodecs, no_offsets));
  auto legacy = MultivaluedIndex::open(common::OwnedBytes(no_offsets.take()), 1);
  ASSERT_FALSE(legacy.has_value());
  EXPECT_EQ(legacy.error().kind, common::IoErrorKind::kInvalidData);
}

}  // namespace
}  // namespace obrinda::columnar
