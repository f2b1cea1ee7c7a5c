/*
 * Checks the count-to-id table, then runs recorded counts through the writer, a composite file
 * held in a string and the readers. The serialize and open helpers form that round trip. The
 * remaining tests cover a writer without norm fields, the fatal stop on a repeated document and
 * the constant reader.
 */
#include "obrinda/fieldnorm/fieldnorm_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "obrinda/directory/memory_sink.hpp"
#include "obrinda/fieldnorm/fieldnorm_reader.hpp"
#include "obrinda/fieldnorm/fieldnorm_table.hpp"

namespace obrinda::fieldnorm {
namespace {

TEST(FieldnormTableTest, RowsAndIds) {
  // Id 47 gives (8 + 7) * 2 + 24 = 54, and id 48 starts the next doubling with 8 * 4 + 24 = 56.
  const std::pair<std::uint32_t, std::uint32_t> rows[] = {
      {40, 40}, {41, 42}, {47, 54}, {48, 56}, {56, 88}, {64, 152}, {100, 3'096},
      {128, 32'792}, {200, 16'777'240}, {255, 2'013'265'944}};
  for (auto [id, value] : rows) EXPECT_EQ(id_to_fieldnorm(static_cast<std::uint8_t>(id)), value) << id;
  // The binary search in fieldnorm_to_id relies on strictly rising values; an equal pair would
  // also break the id round trip below.
  for (std::size_t i = 1; i < kFieldnormTable.size(); ++i) {
    ASSERT_LT(kFieldnormTable[i - 1], kFieldnormTable[i]);
  }
  // Counts between two entries round down: 55 lies between 54 and 56, so it gets id 47.
  const std::pair<std::uint32_t, std::uint8_t> ids[] = {
      {0, 0},     {40, 40},    {41, 40},     {42, 41},     {55, 47},
      {56, 48},   {57, 48},    {100, 57},    {1'000, 87},  {10'000, 113},
      {65'530, 135}, {UINT32_MAX, 255}};
  for (auto [count, id] : ids) EXPECT_EQ(fieldnorm_to_id(count), id) << count;
  // Every id maps back to itself through its own value.
  for (int id = 0; id < 256; ++id) {
    EXPECT_EQ(fieldnorm_to_id(id_to_fieldnorm(static_cast<std::uint8_t>(id))), id);
  }
}

std::string serialize(const FieldnormWriter& writer) {
  std::string out;
  directory::CompositeFileWriter composite(
      directory::WriteHandle(std::make_unique<directory::MemorySink>(out)));
  EXPECT_TRUE(writer.serialize(composite));
  return out;
}

FieldnormReaders open(const std::string& bytes) {
  auto readers = FieldnormReaders::open(
      common::file_slice_from_bytes(common::OwnedBytes::copy_of(bytes)));
  EXPECT_TRUE(readers);
  return std::move(*readers);
}

TEST(FieldnormWriterTest, GapsAndPaddingAreZeroAndOnlyNormFieldsGetSections) {
  const bool has[] = {false, true, true};
  FieldnormWriter writer(has);
  writer.record(0, 1, 3);
  writer.record(3, 1, 1'000);
  writer.record(1, 0, 9);   // field without norms: ignored
  writer.record(0, 9, 9);   // field outside the schema: ignored
  writer.fill_up_to_max_doc(5);
  // Fields 1 and 2 each reserve 1000 bytes up front, whatever has been recorded.
  EXPECT_GE(writer.mem_usage(), 2000u);

  FieldnormReaders readers = open(serialize(writer));
  auto f1 = readers.get_field(1);
  ASSERT_TRUE(f1 && *f1);
  EXPECT_EQ((*f1)->num_docs(), 5u);
  // Documents 1 and 2 are the gap before document 3, and document 4 is padding. Count 1000 lies
  // between table values 984 and 1048, hence id 87.
  const std::uint8_t expected[] = {3, 0, 0, 87, 0};
  for (std::uint32_t d = 0; d < 5; ++d) EXPECT_EQ((*f1)->fieldnorm_id(d), expected[d]) << d;
  EXPECT_EQ((*f1)->fieldnorm(3), id_to_fieldnorm(87));
  EXPECT_EQ((*f1)->fieldnorm_id(1000), 0);  // past the stored ids
  auto f2 = readers.get_field(2);  // a norm field never recorded: max_doc zero ids
  ASSERT_TRUE(f2 && *f2);
  EXPECT_EQ((*f2)->num_docs(), 5u);
  auto f0 = readers.get_field(0);
  ASSERT_TRUE(f0);
  EXPECT_FALSE(*f0);
}

TEST(FieldnormWriterTest, NoNormFieldsGiveAnEmptyComposite) {
  const bool has[] = {false, false};
  FieldnormWriter writer(has);
  writer.fill_up_to_max_doc(3);
  EXPECT_EQ(serialize(writer), std::string("\x80\x01\x00\x00\x00", 5));
}

TEST(FieldnormWriterTest, RecordingADocumentTwiceStops) {
  const bool has[] = {true};
  FieldnormWriter writer(has);
  writer.record(2, 0, 1);
  // The first call leaves three bytes in the buffer, so document 2 is already covered when it
  // comes again.
  EXPECT_DEATH(writer.record(2, 0, 1), "Cannot register a given fieldnorm twice");
}

TEST(FieldnormReaderTest, ConstantReader) {
  FieldnormReader reader = FieldnormReader::constant(10, 1);
  EXPECT_EQ(reader.num_docs(), 10u);
  EXPECT_EQ(reader.fieldnorm_id(7), 1);
  // A constant reader does not check the document number, so 123 is answered although there are
  // only 10 documents.
  EXPECT_EQ(reader.fieldnorm(123), 1u);
}

}  // namespace
}  // namespace obrinda::fieldnorm
