/*
 * Exercises the column lookups on one small segment that holds a fast number, a number that is not
 * fast, an address and a text field. It separates the two ways of finding nothing, an empty
 * optional and an error, and checks the values of the columns that are found.
 */
#include "obrinda/fastfield/fast_field_readers.hpp"

#include <gtest/gtest.h>

#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/query_test_support.hpp"

namespace obrinda::fastfield {
namespace {

using columnar::ColumnTypeCode;
using query::testing::doc;
using schema::FieldEntry;
using schema::FieldType;

// Field ids follow the order of the add_field calls, 0 for "size" up to 3 for "name", and the
// documents below refer to fields by these ids.
TEST(FastFieldReadersTest, ColumnsByPathAndType) {
  schema::SchemaBuilder builder;
  builder.add_field(FieldEntry("size", FieldType::kU64, schema::NumericOptions{false, false, true, false, false}));
  builder.add_field(FieldEntry("kind", FieldType::kU64, schema::NumericOptions{true, false, false, false, false}));
  builder.add_field(FieldEntry("ip", FieldType::kIpAddr, schema::IpAddrOptions{true, false, false, false}));
  builder.add_field(FieldEntry("name", FieldType::kText, schema::TextOptions{std::nullopt, false, true, false}));
  query::testing::TestIndex index(builder.finish());
  schema::IpV6Bytes address{};
  address[15] = 1;
  // The second document has neither "kind" nor "ip", so the address column holds a single value
  // and its maximum must be exactly that address.
  auto segment = index.segment({doc({{0, {std::uint64_t{4}}}, {1, {std::uint64_t{1}}}, {2, {schema::document::IpAddr{address}}},
                                     {3, {std::string("b")}}}),
                                doc({{0, {std::uint64_t{9}}}, {3, {std::string("a")}}})});
  const auto& fast = segment->fast_fields();
  const schema::Schema& schema = *segment->schema();

  auto size = u64_column_for_types(fast, schema, "size", {});
  ASSERT_TRUE(size && *size);
  EXPECT_EQ((*size)->type, ColumnTypeCode::kU64);
  // The row count is that of the segment's two documents; the maximum is the larger of 4 and 9.
  EXPECT_EQ((*size)->num_rows, 2u);
  EXPECT_EQ((*size)->column.values->max_value(), 9u);
  static constexpr ColumnTypeCode kDates[] = {ColumnTypeCode::kDateTime};
  // The star reads the outer result, so the inner optional is what gets tested: a type filter that
  // leaves out kU64 and an unknown path both succeed with nothing.
  EXPECT_FALSE(*u64_column_for_types(fast, schema, "size", kDates));
  EXPECT_FALSE(*u64_column_for_types(fast, schema, "nothing", {}));

  // Only a u64 column under "size": no address column; a field that is not fast: its error.
  EXPECT_FALSE(*open_ip_addr_column(fast, schema, "size"));
  auto not_fast = open_ip_addr_column(fast, schema, "kind");
  ASSERT_FALSE(not_fast);
  EXPECT_EQ(not_fast.error().text(), "Field \"kind\" is not configured as fast field");
  auto ip = open_ip_addr_column(fast, schema, "ip");
  ASSERT_TRUE(ip && *ip);
  EXPECT_EQ((*ip)->column.values->max_value().octets, address);

  auto name = str_column_by_name(fast, schema, "name");
  ASSERT_TRUE(name && *name);
  // "b" and "a" are two distinct terms. The same path asked for as Bytes gives nothing, although
  // both kinds open as dictionary columns.
  EXPECT_EQ((*name)->column.dictionary->num_terms(), 2u);
  EXPECT_FALSE(*bytes_column_by_name(fast, schema, "name"));
}

}  // namespace
}  // namespace obrinda::fastfield
