/*
 * Checks column indexes and typed columns mostly by round trip: a case serializes into a
 * VecWriter, opens the bytes again and reads row ranges, values or terms back. Other cases use
 * hand-made or altered bytes to fix the layout and the errors. The path in a typed column is from
 * row to value range through the index, then from a position in that range to the value.
 */
#include "obrinda/columnar/column_index/column.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "obrinda/columnar/column_index/test_support.hpp"
#include "obrinda/columnar/column_values/internal/codec_choice.hpp"
#include "obrinda/columnar/column_values/internal/trailing_len.hpp"
#include "obrinda/columnar/compact_space/internal/u128_column_values.hpp"
#include "obrinda/common/writer.hpp"
#include "obrinda/sstable/sstable_writer.hpp"

namespace obrinda::columnar {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::multivalued_layout;

common::OwnedBytes owned(const Bytes& bytes) { return common::OwnedBytes::copy_of(bytes); }

TEST(ColumnIndexOpen, KindByteDispatch) {
  // The first byte picks the kind. A full index needs nothing more, so the two bytes after it do
  // not matter, and row r simply maps to [r, r + 1).
  auto full = column_index_open(owned({0x00, 0x17, 0x42}), 2);
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->is_full());
  EXPECT_EQ(full->value_range_for_row(7), (ValueRange{7, 8}));
  EXPECT_EQ(full->value_range_for_rows(3, 9), (ValueRange{3, 9}));

  // Kinds 0, 1 and 2 are in use; a larger byte is invalid data whatever follows it.
  for (std::uint8_t kind : {3, 4, 255}) {
    auto bad = column_index_open(owned({kind, 0x80, 0x00, 0x00}), 2);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, common::IoErrorKind::kInvalidData);
    EXPECT_EQ(bad.error().message, "Invalid data");
  }

  // With no kind byte to read, the error is an unexpected end, not invalid data.
  auto empty = column_index_open(owned({}), 2);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, common::IoErrorKind::kUnexpectedEof);
  EXPECT_EQ(empty.error().message, "Failed to deserialize column index. Empty buffer.");
}

TEST(ColumnIndexOpen, MultivaluedFollowsTheFormatVersion) {
  // Values per row: row 0 has [0, 2), row 1 has none and row 2 has [2, 3).
  const std::uint32_t counts[] = {2, 0, 1};
  const auto layout = multivalued_layout(counts);
  common::VecWriter v2;
  const SpanRowIdSource rows(layout.rows);
  const SpanValueSource starts(layout.start_offsets);
  ASSERT_TRUE(serialize_column_index(WritableMultivalued{rows, starts, 3}, v2));
  auto current = column_index_open(common::OwnedBytes(v2.take()), 2);
  ASSERT_TRUE(current.has_value());
  ASSERT_TRUE(current->multivalued());
  EXPECT_EQ(current->multivalued()->format_version(), 2u);

  common::VecWriter v1;
  // Version 1 is put together by hand, as serialize_column_index writes the version 2 layout: here
  // the kind byte is followed directly by the offsets, without a row index or a trailing length.
  ASSERT_TRUE(v1.write_byte(2));
  ASSERT_TRUE(column_values_choose_codec(SpanValueSource(layout.legacy_offsets), kRowOffsetCodecs, v1));
  auto legacy = column_index_open(common::OwnedBytes(v1.take()), 1);
  ASSERT_TRUE(legacy.has_value());
  ASSERT_TRUE(legacy->multivalued());
  EXPECT_EQ(legacy->multivalued()->format_version(), 1u);
  // Both layouts must give the same answers for the same rows.
  for (const ColumnIndex* i : {&*current, &*legacy}) {
    EXPECT_EQ(i->value_range_for_row(2), (ValueRange{2, 3}));
    EXPECT_TRUE(i->has_value(0));
    EXPECT_FALSE(i->has_value(1));
  }
}

TEST(ColumnIndexSerialize, KindsAndLengths) {
  common::VecWriter out;
  auto full = serialize_column_index(WritableFull{}, out);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, 1u);
  EXPECT_EQ(out.bytes(), Bytes{0x00});

  const std::uint32_t rows[] = {1, 4};
  common::VecWriter optional;
  auto optional_len = serialize_column_index(WritableOptional{SpanRowIdSource(rows), 6}, optional);
  ASSERT_TRUE(optional_len.has_value());
  Bytes expected = {0x01};
  const Bytes body = testing::optional_index_bytes(rows, 6);
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(optional.bytes(), expected);
  // The returned length includes the kind byte. column_serialize stores this number as the
  // trailing length, so leaving the byte out would shift the split between index and values.
  EXPECT_EQ(*optional_len, expected.size());

  // Multivalued: kind byte, optional index, start offsets, u32 optional index length.
  const std::uint32_t counts[] = {2, 0, 1};
  const auto layout = multivalued_layout(counts);
  common::VecWriter multivalued;
  auto multivalued_len = serialize_column_index(
      WritableMultivalued{SpanRowIdSource(layout.rows), SpanValueSource(layout.start_offsets), 3},
      multivalued);
  ASSERT_TRUE(multivalued_len.has_value());
  const Bytes& written = multivalued.bytes();
  EXPECT_EQ(*multivalued_len, written.size());
  EXPECT_EQ(written[0], 0x02);
  const Bytes rows_index = testing::optional_index_bytes(layout.rows, 3);
  EXPECT_TRUE(std::equal(rows_index.begin(), rows_index.end(), written.begin() + 1));
  std::uint32_t trailing;
  std::memcpy(&trailing, written.data() + written.size() - 4, 4);
  // This inner length covers the optional index alone, without the kind byte before it.
  EXPECT_EQ(trailing, rows_index.size());
}

TEST(ColumnIndex, EmptyKind) {
  const ColumnIndex empty(EmptyIndex{10});
  EXPECT_FALSE(empty.has_value(3));
  EXPECT_EQ(empty.value_range_for_row(3), (ValueRange{0, 0}));
  EXPECT_EQ(empty.value_range_for_rows(0, 10), (ValueRange{0, 0}));
  std::vector<std::uint32_t> ids = {0, 1};
  // The ids are rewritten in place from value ids to row ids; an index without values leaves none.
  empty.rows_for_value_ids(0, ids);
  EXPECT_TRUE(ids.empty());
}

// Rows 4 (values [0, 2)) and 7 (values [2, 5)) of 9 have values.
TEST(ColumnIndex, RowsForValueIdsOfAMultivaluedIndex) {
  const std::uint32_t counts[] = {0, 0, 0, 0, 2, 0, 0, 3, 0};
  const auto layout = multivalued_layout(counts);
  common::VecWriter out;
  ASSERT_TRUE(serialize_column_index(
      WritableMultivalued{SpanRowIdSource(layout.rows), SpanValueSource(layout.start_offsets), 9}, out));
  auto index = column_index_open(common::OwnedBytes(out.take()), 2);
  ASSERT_TRUE(index.has_value());
  // Values 0 and 1 both belong to row 4, which is reported once; value 3 lies in [2, 5) and gives
  // row 7.
  std::vector<std::uint32_t> ids = {0, 1, 3};
  index->rows_for_value_ids(0, ids);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{4, 7}));
  EXPECT_EQ(index->value_range_for_rows(0, 9), (ValueRange{0, 5}));
  EXPECT_EQ(index->value_range_for_rows(5, 8), (ValueRange{2, 5}));
}

TEST(ColumnIndex, RowsForValueIdsOfAnOptionalIndex) {
  // The last two rows are past 65,535, so their ids do not fit in 16 bits.
  const std::uint32_t rows[] = {2, 3, 70000, 70001};
  common::VecWriter out;
  ASSERT_TRUE(serialize_column_index(WritableOptional{SpanRowIdSource(rows), 80000}, out));
  auto index = column_index_open(common::OwnedBytes(out.take()), 2);
  ASSERT_TRUE(index.has_value());
  // Value id n stands for the n-th row that has a value, counted from 0: 0 is row 2, 2 is row
  // 70000 and 3 is row 70001.
  std::vector<std::uint32_t> ids = {0, 2, 3};
  index->rows_for_value_ids(0, ids);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 70000, 70001}));
  EXPECT_EQ(index->value_range_for_row(70000), (ValueRange{2, 3}));
  // A row without a value gives an empty range, not an error.
  EXPECT_EQ(index->value_range_for_row(4), (ValueRange{0, 0}));
  // The end row is excluded: rows 3 and 70000 hold values 1 and 2, and row 70001 is left out.
  EXPECT_EQ(index->value_range_for_rows(3, 70001), (ValueRange{1, 3}));
}

// An optional I64 column: rows 1 and 3 of 5 hold -7 and 40.
TEST(TypedColumn, NumericalRoundTrip) {
  const std::uint32_t rows[] = {1, 3};
  const std::uint64_t stored[] = {to_stored<std::int64_t>(-7), to_stored<std::int64_t>(40)};
  common::VecWriter out;
  ASSERT_TRUE(column_serialize(WritableOptional{SpanRowIdSource(rows), 5}, SpanValueSource(stored), out));
  const common::OwnedBytes bytes(out.take());

  auto column = column_open_i64(bytes, 2);
  ASSERT_TRUE(column.has_value()) << column.error().message;
  EXPECT_TRUE(column->index.has_value(3));
  EXPECT_FALSE(column->index.has_value(2));
  // Values are addressed by position, not by row: row 3 is the second row with a value, so its
  // range starts at 1.
  const ValueRange r = column->index.value_range_for_row(3);
  EXPECT_EQ(column->values->value_at(r.start), 40);
  EXPECT_EQ(column->values->min_value(), -7);

  // The same bytes opened as u64 show the stored form, without the conversion back to signed.
  auto as_u64 = column_open_u64(bytes, 2);
  ASSERT_TRUE(as_u64.has_value());
  EXPECT_EQ(as_u64->values->value_at(0), to_stored<std::int64_t>(-7));
}

TEST(TypedColumn, DictionaryColumn) {
  common::VecWriter out;
  {
    // The block ends the dictionary writer before the ordinals column is appended to the same
    // output. A sorted-string table takes its keys in ascending order.
    auto dictionary = sstable::SstableWriter::sstable_writer_new_void(out);
    for (const char* key : {"alpha", "beta", "gamma"}) ASSERT_TRUE(dictionary.sstable_insert_key_void_value(key));
    ASSERT_TRUE(dictionary.sstable_writer_finish());
  }
  // Measured after the dictionary is finished and before anything follows, so it is exactly the
  // length of the first part.
  const auto dictionary_len = static_cast<std::uint32_t>(out.bytes().size());
  const std::uint64_t ordinals[] = {1, 0, 2, 1};
  ASSERT_TRUE(column_serialize(WritableFull{}, SpanValueSource(ordinals), out));
  // The outer length goes after the one column_serialize has already written for the inner column.
  ASSERT_TRUE(write_trailing_len(dictionary_len, out));

  auto column = column_open_bytes_dictionary(common::OwnedBytes(out.take()), 2);
  ASSERT_TRUE(column.has_value()) << column.error().message;
  EXPECT_EQ(column->dictionary->num_terms(), 3u);
  std::vector<std::uint8_t> term;
  ASSERT_TRUE(column->dictionary->ord_to_term(column->term_ordinals.values->value_at(2), term).value());
  EXPECT_EQ(std::string(term.begin(), term.end()), "gamma");
  EXPECT_TRUE(column->term_ordinals.index.is_full());
}

TEST(TypedColumn, IpAddrColumnAsAddressesAndCodes) {
  const u128 base = u128{0x20010DB8} << 96;
  // The first and third values are equal, and the last is numerically the smallest, so the codes
  // can be checked for both equality and order.
  const u128 values[] = {base + 5, base + 1, base + 5, u128{0xFFFF} << 32 | 0x0A000001};
  common::VecWriter out;
  // Assembled step by step because column_serialize takes only u64 sources: index, values, then
  // the index length.
  auto index_len = serialize_column_index(WritableFull{}, out);
  ASSERT_TRUE(index_len.has_value());
  ASSERT_TRUE(u128_column_values_serialize(SpanU128Source(values), out));
  ASSERT_TRUE(write_trailing_len(*index_len, out));
  const common::OwnedBytes bytes(out.take());

  auto addresses = column_open_ip_addr(bytes, 2);
  ASSERT_TRUE(addresses.has_value()) << addresses.error().message;
  for (std::uint32_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(ip_to_u128(addresses->values->value_at(i)), values[i]);
  }
  auto codes = column_open_ip_codes(bytes, 2);
  ASSERT_TRUE(codes.has_value());
  EXPECT_EQ(codes->values->min_value(), 1u);
  // Codes keep the address order.
  EXPECT_LT(codes->values->value_at(3), codes->values->value_at(1));
  EXPECT_LT(codes->values->value_at(1), codes->values->value_at(0));
  EXPECT_EQ(codes->values->value_at(0), codes->values->value_at(2));
}

TEST(TypedColumn, CorruptEnvelopesAreInvalidData) {
  const std::uint32_t rows[] = {1, 3};
  const std::uint64_t values[] = {5, 6};
  const std::uint64_t three_values[] = {5, 6, 7};
  common::VecWriter good;
  ASSERT_TRUE(column_serialize(WritableOptional{SpanRowIdSource(rows), 5}, SpanValueSource(values), good));
  // Writing three values against two rows succeeds; it is opening that must refuse them.
  common::VecWriter mismatched;
  ASSERT_TRUE(column_serialize(WritableOptional{SpanRowIdSource(rows), 5}, SpanValueSource(three_values),
                               mismatched));
  Bytes long_len = good.bytes();
  // In a little-endian u32 the last byte is the highest, so the length becomes at least
  // 16,777,216, far beyond the bytes there are.
  long_len[long_len.size() - 1] = 0x01;
  const Bytes cases[] = {{}, {0x00, 0x00, 0x00}, long_len, mismatched.bytes()};
  for (const Bytes& bytes : cases) {
    auto column = column_open_u64(owned(bytes), 2);
    ASSERT_FALSE(column.has_value());
    EXPECT_EQ(column.error().kind, common::IoErrorKind::kInvalidData);
    // Only failure is checked, since the error may come from the split or from the dictionary
    // opener.
    auto dictionary = column_open_bytes_dictionary(owned(bytes), 2);
    ASSERT_FALSE(dictionary.has_value());
  }
  // An index length of 0: empty index bytes.
  Bytes zero_len = good.bytes();
  // A zero length still splits, into an empty index part and the rest, so the message comes
  // unchanged from the index opener and not from the envelope check.
  std::fill(zero_len.end() - 4, zero_len.end(), 0);
  auto column = column_open_u64(owned(zero_len), 2);
  ASSERT_FALSE(column.has_value());
  EXPECT_EQ(column.error().message, "Failed to deserialize column index. Empty buffer.");
}

}  // namespace
}  // namespace obrinda::columnar
