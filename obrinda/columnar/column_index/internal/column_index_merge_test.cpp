/*
 * Checks merged column indexes by building them from small inputs and reading back the row and
 * start offset sequences a serializer would consume. Helpers make inputs by opening serialized
 * bytes, and build() runs the kind decision, the merge and the read-back in one go. The cases
 * cover stacked inputs, shuffled inputs with and without alive sets, and totals around the u32
 * limit of the start offsets.
 */
#include "obrinda/columnar/column_index/internal/column_index_merge.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "obrinda/columnar/column_index/test_support.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {
namespace {

using Rows = std::vector<std::uint32_t>;
using Starts = std::vector<std::uint64_t>;

ColumnIndex optional_index(std::initializer_list<std::uint32_t> rows, std::uint32_t num_rows) {
  auto index = OptionalIndex::open(common::OwnedBytes(testing::optional_index_bytes(rows, num_rows)));
  EXPECT_TRUE(index.has_value());
  return ColumnIndex(std::move(*index));
}

// Takes one value count per row; the version selects which stored form is written and opened.
ColumnIndex multivalued_index(std::vector<std::uint32_t> counts, std::uint32_t version = 2) {
  auto bytes = version == 2 ? testing::version2_bytes(counts) : testing::version1_bytes(counts);
  auto index = MultivaluedIndex::open(bytes, version);
  EXPECT_TRUE(index.has_value());
  return ColumnIndex(std::move(*index));
}

// The read-only set is opened from bytes, so a mutable set is filled and serialized first.
common::ReadOnlyBitSet alive_set(std::initializer_list<std::uint32_t> rows, std::uint32_t max_value) {
  common::BitSet set = common::BitSet::with_max_value(max_value);
  for (std::uint32_t row : rows) EXPECT_TRUE(set.insert(row).has_value());
  common::VecWriter out;
  EXPECT_TRUE(set.serialize(out).has_value());
  return *common::ReadOnlyBitSet::open(common::OwnedBytes(out.take()));
}

// What the serializer would be given.
struct Built {
  ColumnIndexKind kind;
  Rows rows;
  Starts starts;
  std::uint32_t num_rows;
};

// Merges with the kind that merged_column_index_kind computes, so the tests check both functions
// together.
Built build(const std::vector<ColumnIndex>& indexes, const MergeRowMapping& mapping) {
  const ColumnIndexKind kind = merged_column_index_kind(indexes, mapping);
  auto merged = MergedColumnIndex::build(indexes, mapping, kind);
  EXPECT_TRUE(merged.has_value()) << (merged ? "" : merged.error().message);
  Built built{kind, {}, {}, merged->num_rows()};
  // Walked twice, as the serializer does: both walks must agree.
  for (int pass = 0; pass < 2; ++pass) {
    Rows rows;
    Starts starts;
    std::visit(
        [&](const auto& w) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(w)>, WritableFull>) {
            // Three slots are fewer than the four rows of several cases, so the cursor must keep
            // its place between reads.
            std::uint32_t buffer[3];
            auto cursor = w.non_null_rows.walk();
            while (std::size_t n = cursor->read(buffer)) rows.insert(rows.end(), buffer, buffer + n);
          }
          if constexpr (std::is_same_v<std::decay_t<decltype(w)>, WritableMultivalued>) {
            for_each_value(w.start_offsets, [&](std::uint64_t v) { starts.push_back(v); });
          }
        },
        merged->writable());
    // The first pass has nothing to compare with; the second must equal what the first stored.
    if (pass == 1) {
      EXPECT_EQ(rows, built.rows);
      EXPECT_EQ(starts, built.starts);
    }
    built.rows = std::move(rows);
    built.starts = std::move(starts);
  }
  return built;
}

TEST(ColumnIndexMerge, Stacked) {
  // 3, 0 and 2 rows: Full, Empty, Optional with a value in row 1.
  {
    std::vector<ColumnIndex> indexes{ColumnIndex(FullIndex{}), ColumnIndex(EmptyIndex{0}), optional_index({1}, 2)};
    // The empty input covers no rows, so the end 3 repeats and it counts as full. The optional
    // input starts at 3, which puts its row 1 at merged row 4.
    const Built b = build(indexes, StackedRowMapping{{3, 3, 5}});
    EXPECT_EQ(b.kind, ColumnIndexKind::kOptional);
    EXPECT_EQ(b.rows, (Rows{0, 1, 2, 4}));
    EXPECT_EQ(b.num_rows, 5u);
  }
  // A Full 2-row input, then a multivalued one of 2, 0 and 3 values, in both stored forms.
  for (std::uint32_t version : {2u, 1u}) {
    std::vector<ColumnIndex> indexes{ColumnIndex(FullIndex{}), multivalued_index({2, 0, 3}, version)};
    // The multivalued input starts at row 2, so its rows 0 and 2 become 2 and 4. Counts 1, 1, 2, 3
    // add up to the offsets 0, 1, 2, 4, 7.
    const Built b = build(indexes, StackedRowMapping{{2, 5}});
    EXPECT_EQ(b.kind, ColumnIndexKind::kMultivalued);
    EXPECT_EQ(b.rows, (Rows{0, 1, 2, 4})) << version;
    EXPECT_EQ(b.starts, (Starts{0, 1, 2, 4, 7})) << version;
    EXPECT_EQ(b.num_rows, 5u);
  }
  // Multivalued 2, 0, 1 then a Full 2-row input.
  {
    std::vector<ColumnIndex> indexes{multivalued_index({2, 0, 1}), ColumnIndex(FullIndex{})};
    // The full input starts at row 3, and its two rows each add one to the running total of 3.
    const Built b = build(indexes, StackedRowMapping{{3, 5}});
    EXPECT_EQ(b.rows, (Rows{0, 2, 3, 4}));
    EXPECT_EQ(b.starts, (Starts{0, 2, 3, 4, 5}));
  }
  // Nothing stacked.
  const Built none = build({}, StackedRowMapping{});
  EXPECT_EQ(none.kind, ColumnIndexKind::kFull);
  EXPECT_EQ(none.num_rows, 0u);
}

TEST(ColumnIndexMerge, Shuffled) {
  std::vector<ColumnIndex> indexes{optional_index({0, 2}, 3), ColumnIndex(FullIndex{})};
  // Each pair is an input and its old row. All three new rows have a value, yet the kind is
  // optional, because without an alive set the whole input is judged.
  ShuffledRowMapping mapping{{{1, 0}, {0, 2}, {0, 0}}, {std::nullopt, std::nullopt}};
  Built b = build(indexes, mapping);
  EXPECT_EQ(b.kind, ColumnIndexKind::kOptional);
  EXPECT_EQ(b.rows, (Rows{0, 1, 2}));
  EXPECT_EQ(b.num_rows, 3u);
  // Old row 1 of the optional input has no value: the row count grows to 4 while the rows with
  // values stay the same.
  mapping.new_to_old.push_back({0, 1});
  b = build(indexes, mapping);
  EXPECT_EQ(b.rows, (Rows{0, 1, 2}));
  EXPECT_EQ(b.num_rows, 4u);

  // Judged on surviving rows: the optional input's row without a value is dropped.
  mapping = ShuffledRowMapping{{{1, 0}, {0, 2}, {0, 0}}, {alive_set({0, 2}, 3), std::nullopt}};
  EXPECT_EQ(build(indexes, mapping).kind, ColumnIndexKind::kFull);

  // A multivalued input whose only two-value row is dropped; values follow the new order.
  std::vector<ColumnIndex> multi{multivalued_index({1, 2, 0, 1})};
  // Rows 0 and 3 have one value each, so without row 1 and its two values the input counts as
  // full.
  mapping = ShuffledRowMapping{{{0, 3}, {0, 0}}, {alive_set({0, 3}, 4)}};
  EXPECT_EQ(build(multi, mapping).kind, ColumnIndexKind::kFull);
  // Row 2 survives without a value, which raises the kind to optional.
  mapping = ShuffledRowMapping{{{0, 3}, {0, 2}, {0, 0}}, {alive_set({0, 2, 3}, 4)}};
  EXPECT_EQ(build(multi, mapping).kind, ColumnIndexKind::kOptional);
  // The two-value row survives as new row 0. New row 1 has no value and adds no offset, so counts
  // 2 and 1 give 0, 2, 3.
  mapping = ShuffledRowMapping{{{0, 1}, {0, 2}, {0, 3}}, {alive_set({1, 2, 3}, 4)}};
  b = build(multi, mapping);
  EXPECT_EQ(b.kind, ColumnIndexKind::kMultivalued);
  EXPECT_EQ(b.rows, (Rows{0, 2}));
  EXPECT_EQ(b.starts, (Starts{0, 2, 3}));

  // Every row of an input dropped: nothing from it.
  mapping = ShuffledRowMapping{{{1, 0}}, {alive_set({}, 3), std::nullopt}};
  b = build(indexes, mapping);
  EXPECT_EQ(b.kind, ColumnIndexKind::kFull);
  EXPECT_EQ(b.num_rows, 1u);
}

TEST(ColumnIndexMerge, StartOffsetsMustNotWrap) {
  // One row of 2^31 values: the index alone, no values needed.
  const std::vector<std::uint32_t> counts{0x80000000u};
  std::vector<ColumnIndex> indexes{multivalued_index(counts), multivalued_index(counts)};
  // The two totals of 2^31 add up to 2^32, one more than a start offset can hold.
  const MergeRowMapping stacked = StackedRowMapping{{1, 2}};
  auto merged = MergedColumnIndex::build(indexes, stacked, ColumnIndexKind::kMultivalued);
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().kind, common::IoErrorKind::kInvalidInput);
  // The shuffled path adds up counts row by row and must refuse the same total.
  const MergeRowMapping shuffled = ShuffledRowMapping{{{0, 0}, {1, 0}}, {std::nullopt, std::nullopt}};
  EXPECT_FALSE(MergedColumnIndex::build(indexes, shuffled, ColumnIndexKind::kMultivalued).has_value());
  // One short of 2^32 fits.
  std::vector<ColumnIndex> fits{multivalued_index(counts), multivalued_index({0x7FFFFFFFu})};
  // 2^31 plus 2^31 - 1 is exactly the largest u32, which pins the limit as inclusive.
  EXPECT_TRUE(MergedColumnIndex::build(fits, stacked, ColumnIndexKind::kMultivalued).has_value());
}

}  // namespace
}  // namespace obrinda::columnar
