/*
 * Builds segments from small generated documents and checks what can be read back: postings with
 * positions, columns, stored values, field norms, raw file bytes and error texts. Tests of content
 * mostly go through testing::write_segment and then index::open_segment_reader. Tests of budgets,
 * lanes, memory and refused documents drive a SegmentWriter themselves, from create through
 * add_document or add_documents to, in one helper, finalize. The larger document sets are computed
 * from the document number alone, so expected results are recomputed from the id rather than kept.
 */
#include "obrinda/indexer/internal/segment_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "obrinda/columnar/columnar/dynamic_column.hpp"
#include "obrinda/directory/footer.hpp"
#include "obrinda/directory/mmap_directory.hpp"
#include "obrinda/directory/ram_directory.hpp"
#include "obrinda/indexer/segment_test_support.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/store/fetch.hpp"
#include "obrinda/store/store_reader.hpp"
#include "testing/temp_dir.hpp"

namespace obrinda::indexer {
namespace {

using schema::DateOptions;
using schema::FieldEntry;
using schema::FieldType;
using schema::IndexRecordOption;
using schema::NumericOptions;
using schema::TextFieldIndexing;
using schema::TextOptions;
using schema::document::CompactDocument;
using schema::document::OwnedValue;
using testing::Posting;
using testing::read_postings;

// The global search's schema: path, name, name_lower, is_file, is_dir, modified_time, size.
schema::SharedSchema global_search_schema() {
  // A field's id is its place in these calls: 0 path, 1 name, 2 name_lower, then 3 to 6 for the
  // numbers in the loop. The documents and lookups below use the bare ids, so a field inserted in
  // the middle would shift all that follow.
  schema::SchemaBuilder builder;
  const auto text = [](std::string tokenizer, IndexRecordOption record) {
    return TextOptions{TextFieldIndexing{record, true, std::move(tokenizer)}, true, false, false};
  };
  builder.add_field(FieldEntry("path", FieldType::kText, text("raw", IndexRecordOption::kBasic)));
  // Unlike path and name_lower, whose "raw" tokenizer keeps the whole value as one term, name is
  // split into words and records their positions. The expected postings of both tests on words and
  // paths depend on this difference.
  builder.add_field(FieldEntry("name", FieldType::kText, text("default", IndexRecordOption::kWithFreqsAndPositions)));
  builder.add_field(FieldEntry("name_lower", FieldType::kText, text("raw", IndexRecordOption::kBasic)));
  for (const char* name : {"is_file", "is_dir", "modified_time", "size"}) {
    builder.add_field(FieldEntry(name, FieldType::kU64, NumericOptions{false, false, true, true, false}));
  }
  return builder.finish();
}

// Repeats every 30 numbers: i % 10 gives the digit and i % 3 decides on a second "report". So 3
// gives "report 3 draft report" and 4 gives "report 4 draft".
std::string entry_name(int i) { return "report " + std::to_string(i % 10) + " draft" + (i % 3 == 0 ? " report" : ""); }

CompactDocument entry_document(int i) {
  CompactDocument doc;
  const std::string name = entry_name(i);
  // The number is part of the path, so paths are distinct although names repeat.
  doc.add_field(0, {std::string("/home/u/docs/") + std::to_string(i) + "/" + name});
  doc.add_field(1, {name});
  doc.add_field(2, {name});
  doc.add_field(3, {std::uint64_t{1}});
  doc.add_field(4, {std::uint64_t{0}});
  doc.add_field(5, {std::uint64_t(1'700'000'000'000 + i)});
  // The added 7 keeps the size of document 0 different from zero, so a column of zeros could not
  // pass for the right one. Document 500 gets 500,007.
  doc.add_field(6, {std::uint64_t(i) * 1000 + 7});
  return doc;
}

TEST(SegmentWriter, GlobalSearchEntriesFinaliseIntoSixFilesAndReadBack) {
  nolvo::testing::TempDir tmp;
  auto index = index::create_index_with_schema(tmp.path(), global_search_schema());
  ASSERT_TRUE(index);
  constexpr int kEntries = 1000;
  std::vector<CompactDocument> docs;
  for (int i = 0; i < kEntries; ++i) docs.push_back(entry_document(i));
  auto segment = testing::write_segment(*index, std::move(docs));
  ASSERT_TRUE(segment) << core::format_index_error(segment.error());

  // A second directory on the same folder opens the files independently of the index that wrote
  // them. A footer has to be readable in each of the six before the segment reader is tried.
  auto raw = directory::MmapDirectory::open(tmp.path());
  for (auto component : {index::SegmentComponent::kPostings, index::SegmentComponent::kPositions,
                         index::SegmentComponent::kFastFields, index::SegmentComponent::kFieldNorms,
                         index::SegmentComponent::kTerms, index::SegmentComponent::kStore}) {
    auto file = raw->open_read(segment->file_name(component));
    ASSERT_TRUE(file) << segment->file_name(component);
    EXPECT_TRUE(directory::read_file_footer(*file)) << segment->file_name(component);
  }

  auto reader = index::open_segment_reader(*segment);
  ASSERT_TRUE(reader) << core::format_index_error(reader.error());
  EXPECT_EQ((*reader)->max_doc(), kEntries);
  // Each path belongs to one document, so its term has a single posting. The field records only
  // kBasic, hence frequency 1 and no positions in the expected value.
  for (int i = 0; i < kEntries; ++i) {
    const std::string path = std::string("/home/u/docs/") + std::to_string(i) + "/" + entry_name(i);
    EXPECT_EQ(read_postings(**reader, 0, path), (std::vector<Posting>{{std::uint32_t(i), 1, {}}})) << path;
  }
  // "report 4 draft" when i % 10 == 4; " report" follows when i % 3 == 0.
  std::vector<Posting> expected_four;
  // The digit is the second word, so its position is 1. Documents 4, 14, 24 and so on to 994
  // match, 100 in all, in rising order as postings are read.
  for (int i = 4; i < kEntries; i += 10) expected_four.push_back({std::uint32_t(i), 1, {1}});
  EXPECT_EQ(read_postings(**reader, 1, "4"), expected_four);
  auto report = read_postings(**reader, 1, "report");
  // The word opens every name, so no document may be absent. Document 3 is "report 3 draft
  // report", which gives frequency 2 at positions 0 and 3; document 4 has the word once, at 0.
  ASSERT_EQ(report.size(), std::size_t{kEntries});
  EXPECT_EQ(report[3], (Posting{3, 2, {0, 3}}));
  EXPECT_EQ(report[4], (Posting{4, 1, {0}}));
  // The lookup takes the term as given and does not fold case. The names contain the word in
  // lowercase only.
  EXPECT_TRUE(read_postings(**reader, 1, "Report").empty());

  auto columns = columnar::columnar_find_columns_by_name((*reader)->fast_fields(), "size");
  ASSERT_TRUE(columns);
  ASSERT_EQ(columns->size(), 1u);
  auto size = columnar::column_open_u64(*common::read_file_slice_bytes((*columns)[0].bytes), 2);
  ASSERT_TRUE(size);
  for (std::uint32_t doc : {0u, 1u, 500u, 999u}) {
    // A row maps to a range of values, not straight to a value. Each document here has one size,
    // so the start of its range is the index of that value.
    EXPECT_EQ(size->values->value_at(size->index.value_range_for_row(doc).start), doc * 1000ull + 7);
  }

  auto store = store::StoreReader::open((*reader)->store_file(), 10);
  ASSERT_TRUE(store);
  // Document 321 covers a name with the second "report" (321 % 3 is 0): it must come back as
  // "report 1 draft report" with size 321,007.
  for (std::uint32_t doc : {0u, 321u, 999u}) {
    auto stored = store::fetch_document(**store, doc);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->field_values().size(), 7u);
    // Stored values keep the order in which entry_document added them, and each field has one
    // value there, so index 1 is the name and index 6 the size.
    auto name = stored->decode(stored->field_values()[1].value);
    EXPECT_EQ(name->text, entry_name(static_cast<int>(doc)));
    auto bytes = stored->decode(stored->field_values()[6].value);
    EXPECT_EQ(bytes->bits, doc * 1000ull + 7);
  }
}

// The budgets sit on both sides of a step. The accepted thresholds tested here fit 24 * slots + 3:
// 24,579 for 1,024 slots, 49,155 for 2,048 and 12,582,915 for 524,288. One byte less gives half
// the slots, or an error below the smallest table. The last case shows that 524,288 is not
// exceeded even with a far larger budget.
TEST(SegmentWriter, TableSizeFollowsTheBudget) {
  auto small = compute_initial_table_size(24'578);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().text(),
            "per thread memory budget (=24578) is too small. Raise the memory budget or lower the "
            "number of threads.");
  EXPECT_EQ(compute_initial_table_size(24'579), 1024u);
  EXPECT_EQ(compute_initial_table_size(49'154), 1024u);
  EXPECT_EQ(compute_initial_table_size(49'155), 2048u);
  EXPECT_EQ(compute_initial_table_size(12'582'914), 262'144u);
  EXPECT_EQ(compute_initial_table_size(12'582'915), 524'288u);
  EXPECT_EQ(compute_initial_table_size(1'000'000'000), 524'288u);

  directory::RamDirectory ram;
  auto index = testing::make_ram_index(global_search_schema(), ram);
  // The writer has to apply the same limit as the free function: the smallest accepted budget
  // yields 1,024 slots and one byte less makes create fail.
  auto writer = SegmentWriter::create(24'579, index::new_index_segment(index));
  ASSERT_TRUE(writer);
  EXPECT_EQ((*writer)->term_table_slots(), 1024u);
  EXPECT_FALSE(SegmentWriter::create(24'578, index::new_index_segment(index)));
}

TEST(SegmentWriter, MemoryUsageCountsArenaPagesAndSlots) {
  directory::RamDirectory ram;
  auto index = testing::make_ram_index(global_search_schema(), ram);
  auto writer = SegmentWriter::create(24'579, index::new_index_segment(index));
  ASSERT_TRUE(writer);
  // Taken before any document is added, as the base against which the growth below is measured.
  const std::size_t fresh = (*writer)->mem_usage();
  // Two 1 MiB arena pages and 1,024 slots of the term table at least.
  EXPECT_GE(fresh, 2u * 1'048'576 + 8 * 1024);
  for (int i = 0; i < 20'000; ++i) {
    ASSERT_TRUE((*writer)->add_document({std::uint64_t(i), entry_document(i)}));
  }
  // 20,000 distinct paths: more pages and a table that doubled several times.
  EXPECT_GT((*writer)->term_table_slots(), 40'000u);
  // The lower bound is one more arena page plus 8 bytes for each added slot. With 65,536 slots the
  // second part is 64,512 * 8 = 516,096 bytes.
  EXPECT_GE((*writer)->mem_usage(), fresh + 1'048'576 + 8 * ((*writer)->term_table_slots() - 1024));
}

// Every component file of one segment written into `ram` with `budget`, documents given in runs
// of `run` documents (1: add_document one by one).
std::vector<std::vector<std::uint8_t>> segment_files(const schema::SharedSchema& schema,
                                                     const std::vector<CompactDocument>& docs, std::size_t budget,
                                                     std::size_t run, std::size_t lanes) {
  directory::RamDirectory ram;
  auto index = testing::make_ram_index(schema, ram);
  // The handle is kept apart from the writer because it is still needed for the file names once
  // finalize has used the writer up.
  index::SegmentHandle segment = index::new_index_segment(index);
  auto writer = SegmentWriter::create(budget, segment);
  EXPECT_TRUE(writer);
  // The lane count follows from the budget. Without this check a changed budget rule could leave
  // the caller comparing one lane with one lane and still passing.
  EXPECT_EQ((*writer)->num_lanes(), lanes);
  std::vector<AddOperation> ops;
  // Stamps are the document indexes, so they are the same whatever the budget and the run length.
  for (std::size_t i = 0; i < docs.size(); ++i) ops.push_back({i, docs[i]});
  for (std::size_t at = 0; at < ops.size(); at += run) {
    // The last run may be shorter. For 22,000 documents, runs of 4,096 end with one of 1,520 and
    // runs of 300 with one of 100.
    const std::size_t n = std::min(run, ops.size() - at);
    if (run == 1) {
      EXPECT_TRUE((*writer)->add_document(ops[at]));
    } else {
      EXPECT_TRUE((*writer)->add_documents(std::span<const AddOperation>(ops.data() + at, n)));
    }
  }
  EXPECT_EQ((*writer)->max_doc(), docs.size());
  // finalize is called on an rvalue and consumes the writer, so max_doc has to be read before it
  // and the component files after it.
  auto opstamps = std::move(**writer).finalize();
  EXPECT_TRUE(opstamps) << core::format_index_error(opstamps.error());
  std::vector<std::vector<std::uint8_t>> files;
  for (auto component : {index::SegmentComponent::kPostings, index::SegmentComponent::kPositions,
                         index::SegmentComponent::kFastFields, index::SegmentComponent::kFieldNorms,
                         index::SegmentComponent::kTerms, index::SegmentComponent::kStore}) {
    auto file = ram.open_read(segment.file_name(component));
    EXPECT_TRUE(file) << segment.file_name(component);
    auto bytes = common::read_file_slice_bytes(*file);
    // The bytes are copied out because the directory holding the files is local and is gone when
    // the function returns.
    files.emplace_back(bytes->span().begin(), bytes->span().end());
  }
  return files;
}

// Long shared path prefixes, names that repeat, enough distinct terms in two fields for their
// dictionaries to be built apart.
CompactDocument varied_entry_document(int i) {
  // Document 10,000 has the name "report 0 draft 2081" (10,000 % 7,919 is 2,081) and the field 2
  // value "9978report 0 draft 2081" (70,000 % 30,011 is 9,978).
  CompactDocument doc;
  const std::string name = entry_name(i) + " " + std::to_string(i % 7919);
  doc.add_field(0, {"/home/u/a rather long shared folder name/" + std::to_string(i % 97) + "/" +
                    std::to_string(i) + "/" + name});
  doc.add_field(1, {name});
  // 7 and 30,011 share no factor, so the leading numbers are distinct for i below 30,011. They
  // also come in an order unlike that of the documents, so terms do not arrive sorted.
  doc.add_field(2, {std::to_string(i * 7 % 30'011) + name});
  doc.add_field(3, {std::uint64_t(i % 2)});
  // Field 4 is left out on purpose of coverage: is_dir has no value in any of these documents, and
  // the files must still agree.
  doc.add_field(5, {std::uint64_t(1'700'000'000'000 + i)});
  doc.add_field(6, {std::uint64_t(i) * 13});
  return doc;
}

TEST(SegmentWriter, LanesWriteTheBytesOfOneLane) {
  const schema::SharedSchema schema = global_search_schema();
  std::vector<CompactDocument> docs;
  for (int i = 0; i < 22'000; ++i) docs.push_back(varied_entry_document(i));
  // The reference: a budget of 20,000,000 gives one lane, fed document by document. The larger
  // budget below gives kMaxIndexingLanes, and how work is split between lanes must leave no trace
  // in the files.
  const auto one = segment_files(schema, docs, 20'000'000, 1, 1);
  // Documents one by one (the lanes on the calling thread) and runs of two sizes.
  for (std::size_t run : {1u, 300u, 4096u}) {
    const auto lanes = segment_files(schema, docs, 100'000'000, run, kMaxIndexingLanes);
    ASSERT_EQ(lanes.size(), one.size());
    // The number f follows the component order in segment_files: 0 postings, 1 positions, 2 fast
    // fields, 3 field norms, 4 terms, 5 store. Comparing inside EXPECT_TRUE keeps a failure to
    // this number instead of a dump of the bytes.
    for (std::size_t f = 0; f < one.size(); ++f) EXPECT_TRUE(lanes[f] == one[f]) << "file " << f << " run " << run;
  }
}

TEST(SegmentWriter, ARunFailsWithTheErrorOfItsFirstRefusedDocument) {
  schema::SchemaBuilder builder;
  const TextOptions raw{TextFieldIndexing{IndexRecordOption::kBasic, true, "raw"}, true, false, false};
  builder.add_field(FieldEntry("key", FieldType::kText, raw));
  builder.add_field(FieldEntry("size", FieldType::kU64, NumericOptions{true, true, false, false, false}));
  builder.add_field(FieldEntry("rank", FieldType::kU64, NumericOptions{true, true, false, false, false}));
  directory::RamDirectory ram;
  auto index = testing::make_ram_index(builder.finish(), ram);
  auto writer = SegmentWriter::create(100'000'000, index::new_index_segment(index));
  ASSERT_TRUE(writer);
  // The case needs fields spread over several lanes; on a single lane, documents would be met in
  // order anyway.
  ASSERT_EQ((*writer)->num_lanes(), kMaxIndexingLanes);
  std::vector<AddOperation> ops;
  for (int i = 0; i < 100; ++i) {
    CompactDocument doc;
    doc.add_field(0, {"k" + std::to_string(i)});
    // Document 60 is refused in "rank", document 70 in "size" (fields on different lanes).
    doc.add_field(1, i == 70 ? OwnedValue{std::string("big")} : OwnedValue{std::uint64_t(i)});
    doc.add_field(2, i == 60 ? OwnedValue{std::string("first")} : OwnedValue{std::uint64_t(i)});
    ops.push_back({std::uint64_t(i), std::move(doc)});
  }
  // A good run first, so that the failing run starts at document 40 and not at zero.
  ASSERT_TRUE((*writer)->add_documents(std::span<const AddOperation>(ops.data(), 40)));
  // Both refused documents lie in this run. The earlier document fails in the later field, so
  // choosing the error by field order would name "size" instead of "rank".
  auto failed = (*writer)->add_documents(std::span<const AddOperation>(ops.data() + 40, 60));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::IndexEngineErrorKind::kSchemaError);
  EXPECT_EQ(failed.error().text(), "Expected a U64 for field \"rank\"");
  // The 40 documents of the first run count, and so do 40 to 59 of the second, which precede the
  // refused one. Documents after it do not, although they were handed over in the same call.
  EXPECT_EQ((*writer)->max_doc(), 60u);
}

// text (positions, field norms), u64 "size" (indexed, field norms), date, facet, text without
// field norms of its own document.
class SmallSchema : public ::testing::Test {
 protected:
  SmallSchema() {
    schema::SchemaBuilder builder;
    builder.add_field(FieldEntry("body", FieldType::kText,
                                 TextOptions{TextFieldIndexing{IndexRecordOption::kWithFreqsAndPositions, true, "default"},
                                             true, false, false}));
    builder.add_field(FieldEntry("size", FieldType::kU64, NumericOptions{true, true, false, false, false}));
    builder.add_field(FieldEntry("when", FieldType::kDate, DateOptions{true, false, false, false}));
    builder.add_field(FieldEntry("tags", FieldType::kFacet, schema::FacetOptions{false}));
    index_.emplace(testing::make_ram_index(builder.finish(), ram_));
  }

  // Documents get their ids from their place in docs, which the expected postings of the tests
  // rely on.
  std::shared_ptr<const index::SegmentReader> write(std::vector<CompactDocument> docs) {
    auto segment = testing::write_segment(*index_, std::move(docs));
    EXPECT_TRUE(segment) << core::format_index_error(segment.error());
    auto reader = index::open_segment_reader(*segment);
    EXPECT_TRUE(reader) << core::format_index_error(reader.error());
    return *reader;
  }

  // Declared before index_, which is made over it, so that it is destroyed after it.
  directory::RamDirectory ram_;
  // Empty until the constructor body has built the schema, since the index cannot be made without
  // one.
  std::optional<index::Index> index_;
};

TEST_F(SmallSchema, SecondTextValueContinuesAfterTheFirstAndNormsAddUp) {
  CompactDocument doc;
  doc.add_field(0, {std::string("alpha beta gamma")});
  doc.add_field(1, {std::uint64_t{5}});
  // A value of another field stands between the two body values, so the running position has to be
  // kept per field across the document.
  doc.add_field(0, {std::string("beta delta")});
  CompactDocument second;
  second.add_field(1, {std::uint64_t{5}});
  auto reader = write({std::move(doc), std::move(second)});
  // First value: positions 0..2, end 3, gap: the second value starts at 4.
  EXPECT_EQ(read_postings(*reader, 0, "beta"), (std::vector<Posting>{{0, 2, {1, 4}}}));
  // "delta" is the second word of a value that starts at 4, hence 5.
  EXPECT_EQ(read_postings(*reader, 0, "delta"), (std::vector<Posting>{{0, 1, {5}}}));
  auto body_norms = reader->fieldnorm_readers().get_field(0);
  ASSERT_TRUE(body_norms && *body_norms);
  // The norm is 3 + 2 tokens. The gap between the values moves positions but is not counted as a
  // token.
  EXPECT_EQ((*body_norms)->fieldnorm(0), 5u);
  EXPECT_EQ((*body_norms)->fieldnorm_id(1), 0);  // absent in document 1
  auto size_norms = reader->fieldnorm_readers().get_field(1);
  ASSERT_TRUE(size_norms && *size_norms);
  EXPECT_EQ((*size_norms)->fieldnorm(0), 1u);
  // A number counts as one token, so the two documents give two.
  EXPECT_EQ((*reader->inverted_index({1}))->total_num_tokens(), 2u);
}

TEST_F(SmallSchema, WrongValueKindFailsForTypedFieldsAndIsSkippedForText) {
  auto segment = index::new_index_segment(*index_);
  auto writer = SegmentWriter::create(10'000'000, segment);
  ASSERT_TRUE(writer);
  CompactDocument text_number;
  text_number.add_field(0, {std::uint64_t{3}});
  // The number in the text field is passed over, but the document itself is accepted and counted.
  EXPECT_TRUE((*writer)->add_document({0, std::move(text_number)}));
  CompactDocument size_text;
  size_text.add_field(1, {std::string("big")});
  auto failed = (*writer)->add_document({1, std::move(size_text)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::IndexEngineErrorKind::kSchemaError);
  EXPECT_EQ(failed.error().text(), "Expected a U64 for field \"size\"");
  // Only the first document counts; the refused one leaves max_doc as it was.
  EXPECT_EQ((*writer)->max_doc(), 1u);
}

// Truncation toward zero turns -1,900,000,000 into -1,000,000,000, while rounding down would give
// -2,000,000,000. A negative date is needed to tell the two apart, so the test looks up both keys
// and expects only the first.
TEST_F(SmallSchema, DatesAreTruncatedTowardZeroToSeconds) {
  CompactDocument doc;
  doc.add_field(2, {schema::document::DateTime{-1'900'000'000}});
  auto reader = write({std::move(doc)});
  std::string key(8, '\0');
  const std::uint64_t bits = postings::i64_term_bits(-1'000'000'000);
  // The key is the 8 bytes of the term bits, highest byte first: i = 0 shifts by 56 and i = 7 by
  // 0.
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(bits >> (56 - 8 * i));
  EXPECT_EQ(read_postings(*reader, 2, key).size(), 1u);
  const std::uint64_t wrong = postings::i64_term_bits(-2'000'000'000);
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(wrong >> (56 - 8 * i));
  EXPECT_TRUE(read_postings(*reader, 2, key).empty());
}

TEST_F(SmallSchema, FacetValuesIndexTheRootAndEveryPrefix) {
  CompactDocument doc;
  // The length is given because the string contains a zero byte, at which a plain literal would
  // end after "a".
  doc.add_field(3, {schema::document::Facet{std::string("a\0b", 3)}});
  doc.add_field(3, {schema::document::Facet{std::string("c")}});
  auto reader = write({std::move(doc)});
  EXPECT_EQ(read_postings(*reader, 3, "").size(), 1u);
  EXPECT_EQ(read_postings(*reader, 3, std::string("a\0b", 3)).size(), 1u);
  EXPECT_EQ(read_postings(*reader, 3, "c").size(), 1u);
  // Facets never record field norms.
  auto norms = reader->fieldnorm_readers().get_field(3);
  ASSERT_TRUE(norms);
  EXPECT_FALSE(*norms);
}

TEST(SegmentWriterTokenizers, FieldsUseTheIndexsRegistry) {
  schema::SchemaBuilder builder;
  builder.add_field(FieldEntry("t", FieldType::kText,
                               TextOptions{TextFieldIndexing{IndexRecordOption::kBasic, true, "shout"}, false, false, false}));
  const auto schema = builder.finish();
  directory::RamDirectory ram;
  auto index = testing::make_ram_index(schema, ram);
  // Tokenizers are resolved when the writer is created, so an unknown name fails here, before any
  // document is seen.
  auto missing = SegmentWriter::create(1'000'000, index::new_index_segment(index));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), core::IndexEngineErrorKind::kSchemaError);
  EXPECT_EQ(missing.error().text(), "Error getting tokenizer for field: t");

  // Registered through a copy of the registry handle: the index sees it.
  tokenizer::TokenizerManager registry = index.tokenizers();
  // "shout" is given the tokenizer of "raw", so the value stays one term with its capitals, and
  // the lookup below uses the full text.
  registry.register_tokenizer("shout", *registry.get("raw"));
  CompactDocument doc;
  doc.add_field(0, {std::string("Hello World")});
  auto segment = testing::write_segment(index, {std::move(doc)});
  ASSERT_TRUE(segment) << core::format_index_error(segment.error());
  auto reader = index::open_segment_reader(*segment);
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_postings(**reader, 0, "Hello World").size(), 1u);
}

TEST(SegmentWriterJson, ExpandDotsJoinsDottedAndNestedKeys) {
  for (bool expand : {false, true}) {
    schema::SchemaBuilder builder;
    builder.add_field(FieldEntry("j", FieldType::kJsonObject,
                                 schema::JsonObjectOptions{false, TextFieldIndexing{}, false, expand}));
    directory::RamDirectory ram;
    auto index = testing::make_ram_index(builder.finish(), ram);
    CompactDocument doc;
    // The same path written in two ways, as a dotted key and as nested objects, both in one
    // document.
    doc.add_field(0, {schema::document::OwnedObject{{"a.b", {true}}}});
    doc.add_field(0, {schema::document::OwnedObject{{"a", {schema::document::OwnedObject{{"b", {true}}}}}}});
    auto segment = testing::write_segment(index, {std::move(doc)});
    ASSERT_TRUE(segment);
    auto reader = index::open_segment_reader(*segment);
    ASSERT_TRUE(reader);
    auto inverted = (*reader)->inverted_index({0});
    ASSERT_TRUE(inverted);
    // Without expansion the dotted key stays a single key and differs from the nested path, which
    // makes two terms. With it both values fall on one term.
    EXPECT_EQ((*inverted)->terms().num_terms(), expand ? 1u : 2u);
    // The literal is split after \x01 because the following b would otherwise be read as part of
    // the hex escape. The length 13 keeps the zero bytes. The nested form yields this term in both
    // modes, so one posting is expected either way.
    EXPECT_EQ(read_postings(**reader, 0, std::string("a\x01" "b\0o\0\0\0\0\0\0\0\x01", 13)).size(), 1u);
  }
}

}  // namespace
}  // namespace obrinda::indexer
