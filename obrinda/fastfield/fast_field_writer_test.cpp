/*
 * Checks what the writer records by writing documents, serialising them in memory and opening the
 * result with the columnar reader. The fixture supplies a schema with one field for each case, and
 * its write and names helpers carry most tests from documents to column names and values. Failures
 * are tested on a writer directly, because write expects each value to be accepted.
 */
#include "obrinda/fastfield/fast_field_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrinda/columnar/columnar/dynamic_column.hpp"
#include "obrinda/directory/memory_sink.hpp"

namespace obrinda::fastfield {
namespace {

using schema::FieldEntry;
using schema::FieldType;
using schema::document::CompactDocument;
using schema::document::OwnedObject;
using schema::document::OwnedValue;

// u64 "n" (fast), date "ms" (fast, milliseconds), JSON "attrs" (fast), u64 "slow" (indexed).
class FastFields : public ::testing::Test {
 protected:
  // Field ids follow the order of these calls: 0 is "n", 1 "ms", 2 "attrs" and 3 "slow". The tests
  // add values by these numbers, so reordering the calls would break them.
  FastFields() {
    schema::SchemaBuilder builder;
    builder.add_field(FieldEntry("n", FieldType::kU64, schema::NumericOptions{false, false, true, false, false}));
    builder.add_field(FieldEntry("ms", FieldType::kDate,
                                 schema::DateOptions{false, false, true, false, schema::DatePrecision::kMilliseconds}));
    builder.add_field(FieldEntry("attrs", FieldType::kJsonObject, schema::JsonObjectOptions{false, std::nullopt, true, false}));
    builder.add_field(FieldEntry("slow", FieldType::kU64, schema::NumericOptions{true, false, false, false, false}));
    schema_ = builder.finish();
  }

  // Adds the documents' values, serialises and opens the file.
  columnar::ColumnarFileReader write(const std::vector<CompactDocument>& docs) {
    auto writer = FastFieldWriter::create(*schema_, tokenizer::register_default_tokenizers());
    EXPECT_TRUE(writer);
    for (std::uint32_t d = 0; d < docs.size(); ++d) {
      // The document id is its position in `docs`. Counting the document after its values keeps
      // the row count at serialisation equal to the number of documents.
      for (const auto& value : docs[d].field_values()) {
        EXPECT_TRUE(writer->add_value(d, value.field, docs[d], value.value));
      }
      writer->add_document();
    }
    // The buffer is emptied so that a second call does not append to the earlier file, and the
    // handle is flushed before the bytes are read back. The reader gets its own copy and does not
    // depend on `out_` afterwards.
    out_.clear();
    directory::WriteHandle handle(std::make_unique<directory::MemorySink>(out_));
    EXPECT_TRUE(writer->serialize(handle));
    EXPECT_TRUE(handle.flush());
    auto reader = columnar::columnar_open(common::file_slice_from_bytes(common::OwnedBytes::copy_of(out_)));
    EXPECT_TRUE(reader);
    return *reader;
  }

  static std::vector<std::string> names(const columnar::ColumnarFileReader& reader) {
    std::vector<std::string> out;
    auto columns = columnar::columnar_list_columns(reader);
    EXPECT_TRUE(columns);
    for (const auto& column : *columns) out.push_back(column.name);
    return out;
  }

  schema::SharedSchema schema_;
  std::string out_;
};

// "slow" is not fast, so its 9 leaves no column. "ms" is listed without having a value because
// creation declares it, while "attrs" is missing because a JSON field has no column of its own to
// declare.
TEST_F(FastFields, TwoValuesOfOneDocumentShareItsRow) {
  CompactDocument doc;
  doc.add_field(0, {std::uint64_t{5}});
  doc.add_field(0, {std::uint64_t{7}});
  doc.add_field(3, {std::uint64_t{9}});
  auto reader = write({std::move(doc)});
  EXPECT_EQ(names(reader), std::vector<std::string>({"ms", "n"}));
  auto handles = columnar::columnar_find_columns_by_name(reader, "n");
  ASSERT_TRUE(handles);
  ASSERT_EQ(handles->size(), 1u);
  auto column = columnar::column_open_u64(*common::read_file_slice_bytes((*handles)[0].bytes), 2);
  ASSERT_TRUE(column);
  const auto range = column->index.value_range_for_row(0);
  // Row 0 covers a range of two positions, and the values stand there in the order they were
  // added.
  ASSERT_EQ(range.end - range.start, 2u);
  EXPECT_EQ(column->values->value_at(range.start), 5u);
  EXPECT_EQ(column->values->value_at(range.start + 1), 7u);
}

// The same timestamp goes in twice, once directly under the date field and once inside the JSON
// object. Only the first is cut to milliseconds, from 1'234'567'891 to 1'234'000'000.
TEST_F(FastFields, DatesAreTruncatedToTheFieldsPrecision) {
  CompactDocument doc;
  doc.add_field(1, {schema::document::DateTime{1'234'567'891}});
  doc.add_field(2, {OwnedObject{{"t", {schema::document::DateTime{1'234'567'891}}}}});
  auto reader = write({std::move(doc)});
  auto field = columnar::columnar_find_columns_by_name(reader, "ms");
  auto value = columnar::column_open_datetime(*common::read_file_slice_bytes((*field)[0].bytes), 2);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->values->value_at(0).timestamp, 1'234'000'000);
  // A JSON column is found by its full stored name, the field's name and the key with the 0x01
  // separator between them.
  auto json = columnar::columnar_find_columns_by_name(reader, "attrs\x01t");
  ASSERT_TRUE(json);
  ASSERT_EQ(json->size(), 1u);
  auto kept = columnar::column_open_datetime(*common::read_file_slice_bytes((*json)[0].bytes), 2);
  EXPECT_EQ(kept->values->value_at(0).timestamp, 1'234'567'891);
}

TEST_F(FastFields, JsonLeavesAreNamedByPathDownToLevelTwenty) {
  CompactDocument doc;
  doc.add_field(2, {OwnedObject{{"a", {OwnedObject{{"b", {true}}}}}}});
  // Level 1 is the field's own object; a leaf of the object at level n has n keys above it.
  const auto nested = [](int levels) {
    // Builds from the inside out, so `levels` is both the number of objects and the number of "k"
    // keys above the number 1.
    OwnedValue value{std::uint64_t{1}};
    for (int i = 0; i < levels; ++i) value = OwnedValue{OwnedObject{{"k", std::move(value)}}};
    return value;
  };
  CompactDocument deep;
  deep.add_field(2, nested(20));
  CompactDocument deeper;
  deeper.add_field(2, nested(21));
  auto reader = write({std::move(doc), std::move(deep), std::move(deeper)});
  // With 20 levels the leaf arrives with a budget of 1 and is recorded; with 21 it arrives with 0
  // and leaves no column at all. That is why the expected list has one long name and not two.
  std::string level20 = "attrs";
  for (int i = 0; i < 20; ++i) level20 += "\x01k";
  // The literals are split after the separator because a and b are hex digits: "\x01b" would be
  // read as one escape. No split is needed before k above.
  EXPECT_EQ(names(reader), (std::vector<std::string>{"attrs\x01" "a\x01" "b", level20, "ms", "n"}));
}

TEST_F(FastFields, NumberOfAnotherKindFailsInsteadOfStoppingTheColumn) {
  auto writer = FastFieldWriter::create(*schema_, tokenizer::register_default_tokenizers());
  ASSERT_TRUE(writer);
  CompactDocument doc;
  // A signed -1 for the u64 field "n" takes the mismatch path and must come back as an error of
  // add_value.
  doc.add_field(0, {std::int64_t{-1}});
  auto added = writer->add_value(0, 0, doc, doc.field_values()[0].value);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text(), "Expected a U64 for field \"n\"");
  // A JSON number of any kind is fine under its own path.
  CompactDocument json;
  // "attrs" has no numeric type of its own, and values under its keys are not checked against one.
  json.add_field(2, {OwnedObject{{"x", {std::int64_t{-1}}}}});
  EXPECT_TRUE(writer->add_value(0, 2, json, json.field_values()[0].value));
}

// The text field names a tokenizer that the default set lacks, so create must fail before any
// document is added.
TEST(FastFieldWriter, MissingFastTokenizerFailsCreation) {
  schema::SchemaBuilder builder;
  builder.add_field(schema::new_text_field_entry(
      "t", schema::TextOptions{std::nullopt, false, schema::EnabledWithTokenizer{"nope"}, false}));
  auto writer = FastFieldWriter::create(*builder.finish(), tokenizer::register_default_tokenizers());
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().text(), "Tokenizer \"nope\" not found");
}

}  // namespace
}  // namespace obrinda::fastfield
