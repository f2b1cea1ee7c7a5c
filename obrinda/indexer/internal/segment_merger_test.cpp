/*
 * Tests SegmentMerger on real segments held in memory directories. Most tests write input
 * segments, merge them with merge_into and read the result back; the expected result of a merge is
 * a segment written directly from the documents that should survive. dump turns a segment into
 * plain maps and vectors, so two segments are compared by what they answer and not by their file
 * bytes. Further tests feed inputs that contradict the schema or are damaged and look at the
 * error. Random documents come from fixed seeds, so runs repeat.
 */
#include "obrinda/indexer/internal/segment_merger.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "obrinda/columnar/columnar/dynamic_column.hpp"
#include "obrinda/directory/ram_directory.hpp"
#include "obrinda/indexer/segment_test_support.hpp"
#include "obrinda/store/fetch.hpp"
#include "obrinda/store/store_reader.hpp"

namespace obrinda::indexer {
namespace {

using schema::FieldEntry;
using schema::FieldType;
using schema::IndexRecordOption;
using schema::NumericOptions;
using schema::TextFieldIndexing;
using schema::TextOptions;
using schema::document::CompactDocument;
using testing::Posting;
using Readers = std::vector<std::shared_ptr<const index::SegmentReader>>;

// The order of the calls fixes the field numbers that the other helpers and tests use: 0 path, 1
// name, 2 size, 3 tag. The two parameters change only the name field, which lets a test write a
// segment that disagrees with the schema used for the merge.
schema::SharedSchema make_schema(IndexRecordOption name_record = IndexRecordOption::kWithFreqsAndPositions,
                                 bool name_fieldnorms = true) {
  schema::SchemaBuilder builder;
  builder.add_field(FieldEntry("path", FieldType::kText,
                               TextOptions{TextFieldIndexing{IndexRecordOption::kBasic, true, "raw"}, true, false, false}));
  builder.add_field(FieldEntry("name", FieldType::kText,
                               TextOptions{TextFieldIndexing{name_record, name_fieldnorms, "default"}, true, false, false}));
  builder.add_field(FieldEntry("size", FieldType::kU64, NumericOptions{true, false, true, true, false}));
  builder.add_field(FieldEntry("tag", FieldType::kText, TextOptions{std::nullopt, true, true, false}));
  return builder.finish();
}

// The index works on the files of `ram`, so a test can later read or replace a segment file
// through that directory. A tiny block size gives a store with one document per block, which the
// stacking test needs.
index::Index make_index(schema::SharedSchema schema, const directory::RamDirectory& ram,
                        index::DocStoreCompressor compressor = index::DocStoreCompressor::kLz4,
                        std::uint64_t block_size = 16384) {
  index::IndexBuilder builder;
  builder.schema = std::move(schema);
  builder.settings.docstore_compress_dedicated_thread = false;
  builder.settings.docstore_compression = compressor;
  builder.settings.docstore_blocksize = block_size;
  auto created = index::create_index_in_directory(builder, ram.box_clone());
  EXPECT_TRUE(created.has_value());
  return std::move(*created);
}

// Path and size follow from the id alone, but words and tag depend on the generator's state.
// Calling this twice with one id therefore gives different documents, and tests reuse the
// documents they made for the expected segment.
CompactDocument document(int id, std::mt19937& rng) {
  const char* words[] = {"alpha", "beta", "gamma", "delta", "omega"};
  std::string name = "file" + std::to_string(id);
  // Adds one to four words from a list of five, so names vary in length and words repeat across
  // documents and segments.
  for (int w = 0, n = 1 + static_cast<int>(rng() % 4); w < n; ++w) name += std::string(" ") + words[rng() % 5];
  CompactDocument doc;
  doc.add_field(0, {"/p/" + std::to_string(id)});
  doc.add_field(1, {name});
  doc.add_field(2, {std::uint64_t(id) * 10});
  // About a third of the documents get no tag, which leaves rows without a value in that column.
  if (rng() % 3 != 0) doc.add_field(3, {std::string(words[rng() % 5])});
  return doc;
}

index::SegmentHandle write(const index::Index& index, const std::vector<CompactDocument>& docs) {
  auto segment = testing::write_segment(index, docs);
  EXPECT_TRUE(segment.has_value()) << core::format_index_error(segment.error());
  return std::move(*segment);
}

// The segment with `deleted` documents gone: a ".del" file and a delete record.
index::SegmentHandle with_deletes(const index::Index& index, const index::SegmentHandle& segment,
                                  const std::vector<std::uint32_t>& deleted) {
  // Starts with every document alive and clears the deleted ones. `deleted` must hold distinct ids
  // below max_doc: its size becomes the delete count, and merge_segments refuses a segment whose
  // count and alive bits disagree.
  common::BitSet alive = common::BitSet::full(segment.meta.max_doc());
  for (std::uint32_t doc : deleted) EXPECT_TRUE(alive.remove(doc).has_value());
  index::SegmentHandle handle = index::clone_reader_handles(
      index, index::with_delete_meta(segment.meta, static_cast<std::uint32_t>(deleted.size()), 1));
  // The file name is asked of the new handle, whose meta carries the delete record, and not of the
  // handle passed in.
  auto out = index.directory().open_write(handle.file_name(index::SegmentComponent::kDelete));
  EXPECT_TRUE(out.has_value());
  EXPECT_TRUE(alive.serialize(*out).has_value());
  EXPECT_TRUE(out->terminate().has_value());
  return handle;
}

std::shared_ptr<const index::SegmentReader> open_reader(const index::SegmentHandle& segment) {
  auto reader = index::open_segment_reader(segment);
  EXPECT_TRUE(reader.has_value()) << core::format_index_error(reader.error());
  return std::move(*reader);
}

// Merges into a new segment of `index` and opens it.
core::EngineResult<std::shared_ptr<const index::SegmentReader>> merge_into(const index::Index& index,
                                                                          const SegmentMerger& merger) {
  // Errors are returned and not asserted, because several tests expect the merge to fail and
  // examine the reason.
  index::SegmentHandle segment = index::new_index_segment(index);
  auto serializer = open_segment_serializer(segment);
  if (!serializer) return std::unexpected(std::move(serializer.error()));
  auto max_doc = merger.merge_segments(std::move(*serializer));
  if (!max_doc) return std::unexpected(std::move(max_doc.error()));
  EXPECT_EQ(*max_doc, merger.max_doc());
  // The new segment's meta gets its document count only now, from the merge's result, and the
  // reader is opened on that finished meta.
  return index::open_segment_reader(index::clone_reader_handles(index, index::finish_segment_meta(segment.meta, *max_doc)));
}

// What a segment answers: every term's postings, field norms, fast values and stored document.
struct SegmentDump {
  // Keyed by field number and term, such as "1:onlyhere", so equal terms of different fields stay
  // apart.
  std::map<std::string, std::vector<Posting>> postings;
  std::map<std::uint32_t, std::vector<std::uint8_t>> norms;
  std::map<std::uint32_t, std::uint64_t> tokens;
  // Keyed by column name and type. The outer vector has one entry per document, the inner one that
  // document's values, and it is empty where the document has none.
  std::map<std::string, std::vector<std::vector<std::uint64_t>>> fast;
  std::vector<std::vector<std::uint8_t>> stored;
  friend bool operator==(const SegmentDump&, const SegmentDump&) = default;
};

// Reads a whole segment through its readers. Only indexed fields have postings and token totals;
// norms are recorded when the field has them, and columns and stored documents are read for every
// document id below max_doc.
SegmentDump dump(const index::SegmentReader& reader) {
  SegmentDump d;
  const schema::Schema& schema = *reader.schema();
  for (std::uint32_t field = 0; field < schema.num_fields(); ++field) {
    if (!schema::field_entry_is_indexed(schema.get_field_entry({field}))) continue;
    auto inverted = reader.inverted_index({field});
    EXPECT_TRUE(inverted.has_value());
    d.tokens[field] = (*inverted)->total_num_tokens();
    auto stream = (*inverted)->terms().stream();
    EXPECT_TRUE(stream.has_value());
    while (*stream->advance()) {
      const std::string term(stream->key().begin(), stream->key().end());
      d.postings[std::to_string(field) + ":" + term] = testing::read_postings(reader, field, term);
    }
    auto norms = reader.fieldnorm_readers().get_field(field);
    EXPECT_TRUE(norms.has_value());
    if (*norms) {
      for (std::uint32_t doc = 0; doc < reader.max_doc(); ++doc) d.norms[field].push_back((*norms)->fieldnorm_id(doc));
    }
  }
  auto columns = columnar::columnar_list_columns(reader.fast_fields());
  EXPECT_TRUE(columns.has_value());
  for (const auto& named : *columns) {
    // Opening each column as u64 lets one loop read columns of different types.
    auto column = columnar::column_open_as_u64(named.handle);
    EXPECT_TRUE(column.has_value());
    auto& rows = d.fast[named.name + "/" + std::string(columnar::column_type_name(named.handle.column_type))];
    for (std::uint32_t row = 0; row < reader.max_doc(); ++row) {
      std::vector<std::uint64_t> values;
      // The range is half-open and points into the column's values, so start equal to end means a
      // document without a value.
      const auto range = column->index.value_range_for_row(row);
      for (std::uint32_t p = range.start; p < range.end; ++p) values.push_back(column->values->value_at(p));
      rows.push_back(std::move(values));
    }
  }
  auto store = store::StoreReader::open(reader.store_file(), 10);
  EXPECT_TRUE(store.has_value());
  for (std::uint32_t doc = 0; doc < reader.max_doc(); ++doc) {
    auto bytes = store::fetch_document_bytes(**store, doc);
    EXPECT_TRUE(bytes.has_value());
    d.stored.emplace_back(bytes->span().begin(), bytes->span().end());
  }
  return d;
}

// Common setup. The members are initialized in the order they are declared, and `index` uses
// `schema` and `ram`, so these two must stay above it.
struct Fixture {
  directory::RamDirectory ram;
  schema::SharedSchema schema = make_schema();
  index::Index index = make_index(schema, ram);
  std::mt19937 rng{5};
  // Makes documents with ids first to first + n - 1. Every call moves the shared generator on, so
  // adding or reordering calls changes the documents that follow.
  std::vector<CompactDocument> docs(int first, int n) {
    std::vector<CompactDocument> out;
    for (int i = first; i < first + n; ++i) out.push_back(document(i, rng));
    return out;
  }
};

TEST(SegmentMerger, WithoutDeletesEveryDocumentStaysInOrder) {
  Fixture f;
  const auto a = f.docs(0, 30);
  const auto b = f.docs(30, 12);
  auto merger = SegmentMerger::open(f.schema, std::vector{write(f.index, a), write(f.index, b)});
  ASSERT_TRUE(merger.has_value());
  // 30 documents of a and 12 of b.
  EXPECT_EQ(merger->max_doc(), 42u);
  auto merged = merge_into(f.index, *merger);
  ASSERT_TRUE(merged.has_value()) << core::format_index_error(merged.error());
  std::vector<CompactDocument> all = a;
  all.insert(all.end(), b.begin(), b.end());
  // The reference is one segment written from all 42 documents in the same order. Equality covers
  // postings, norms, token totals, fast values and stored bytes.
  EXPECT_EQ(dump(**merged), dump(*open_reader(write(f.index, all))));
  // Document 31 is the second of b.
  EXPECT_EQ(testing::read_postings(**merged, 0, "/p/31"), (std::vector<Posting>{{31, 1, {}}}));
}

// One input loses some documents, one loses all and one loses a term altogether. The reference
// segment is written from the survivors only.
TEST(SegmentMerger, DeletedDocumentsLeaveEveryComponent) {
  Fixture f;
  const auto a = f.docs(0, 20);
  const auto b = f.docs(20, 5);
  auto c = f.docs(25, 20);
  // This adds a second value to the name of document 3, which is in `c_deleted`, so no live
  // document holds the term after the merge.
  c[3].add_field(1, {std::string("onlyhere")});  // a term whose only document goes
  const std::vector<std::uint32_t> a_deleted{0, 7, 19};
  const std::vector<std::uint32_t> c_deleted{3, 4, 10};
  const index::SegmentHandle segments[] = {
      with_deletes(f.index, write(f.index, a), a_deleted),
      with_deletes(f.index, write(f.index, b), {0, 1, 2, 3, 4}),
      with_deletes(f.index, write(f.index, c), c_deleted)};
  auto merger = SegmentMerger::open(f.schema, segments);
  ASSERT_TRUE(merger.has_value());
  // The segment without a live document gets no reader: c is segment_ord 1.
  ASSERT_EQ(merger->readers().size(), 2u);
  EXPECT_EQ(merger->readers()[1]->segment_id(), segments[2].id());
  // 20 - 3 = 17 from a, none from b and 20 - 3 = 17 from c.
  EXPECT_EQ(merger->max_doc(), 34u);
  auto merged = merge_into(f.index, *merger);
  ASSERT_TRUE(merged.has_value()) << core::format_index_error(merged.error());

  std::vector<CompactDocument> live;
  for (std::uint32_t i = 0; i < a.size(); ++i) {
    if (std::ranges::find(a_deleted, i) == a_deleted.end()) live.push_back(a[i]);
  }
  for (std::uint32_t i = 0; i < c.size(); ++i) {
    if (std::ranges::find(c_deleted, i) == c_deleted.end()) live.push_back(c[i]);
  }
  const SegmentDump got = dump(**merged);
  // The comparison includes the token totals, so the totals that the merge rebuilds from field
  // norms must equal those counted when the survivors are indexed afresh.
  EXPECT_EQ(got, dump(*open_reader(write(f.index, live))));
  // A term without live documents must be missing from the dictionary, not present with an empty
  // list.
  EXPECT_FALSE(got.postings.contains("1:onlyhere"));
  EXPECT_TRUE(testing::read_postings(**merged, 0, "/p/0").empty());
  // a keeps 17 documents, so c's document 0 (id 25) moves to 17.
  EXPECT_EQ(testing::read_postings(**merged, 0, "/p/25"), (std::vector<Posting>{{17, 1, {}}}));
}

TEST(SegmentMerger, SmallStoresAreReappendedLargeOnesStacked) {
  Fixture f;
  // Inputs with one document per block; the merged segment's blocks hold many.
  directory::RamDirectory small_blocks_ram;
  const index::Index small_blocks = make_index(f.schema, small_blocks_ram, index::DocStoreCompressor::kLz4, 16);
  directory::RamDirectory uncompressed_ram;
  const index::Index uncompressed = make_index(f.schema, uncompressed_ram, index::DocStoreCompressor::kNone, 16);
  struct Case {
    const index::Index* index;
    int docs;
    std::size_t merged_blocks;
  };
  // Five blocks are below the limit of six, so the documents are written anew and fit one block.
  // Six blocks with the same compressor are stacked and stay six. Six uncompressed blocks do not
  // match the target's compressor and are written anew into one.
  const Case cases[] = {{&small_blocks, 5, 1}, {&small_blocks, 6, 6}, {&uncompressed, 6, 1}};
  for (const Case& c : cases) {
    const auto docs = f.docs(0, c.docs);
    const auto input = open_reader(write(*c.index, docs));
    auto input_store = store::StoreReader::open(input->store_file(), 0);
    // Confirms the premise of the cases, one document per block; otherwise the block counts below
    // would prove nothing.
    ASSERT_EQ((*input_store)->checkpoints().size(), static_cast<std::size_t>(c.docs));
    auto merger = SegmentMerger::from_readers(f.schema, {input});
    ASSERT_TRUE(merger.has_value());
    auto merged = merge_into(f.index, *merger);
    ASSERT_TRUE(merged.has_value()) << core::format_index_error(merged.error());
    auto store = store::StoreReader::open((*merged)->store_file(), 0);
    EXPECT_EQ((*store)->checkpoints().size(), c.merged_blocks) << c.docs;
    // Both ways of copying must give back the same document bytes.
    EXPECT_EQ(dump(**merged).stored, dump(*input).stored);
  }
}

TEST(SegmentMerger, MixedTermFrequenciesAreCorruption) {
  Fixture f;
  directory::RamDirectory basic_ram;
  const index::Index basic = make_index(make_schema(IndexRecordOption::kBasic), basic_ram);
  // Frequencies are compared term by term, so the inputs need a term in common. The "file" words
  // differ by id; a word from the short random list has to supply it, which makes this test depend
  // on the fixture's seed.
  auto merger = SegmentMerger::from_readers(f.schema, {open_reader(write(f.index, f.docs(0, 3))),
                                                       open_reader(write(basic, f.docs(3, 3)))});
  ASSERT_TRUE(merger.has_value());
  auto merged = merge_into(f.index, *merger);
  ASSERT_FALSE(merged.has_value());
  const auto* corruption = merged.error().payload<core::DataCorruption>();
  ASSERT_NE(corruption, nullptr);
  EXPECT_EQ(corruption->comment, "Term freqs are inconsistent across segments");
  EXPECT_FALSE(corruption->filepath);
}

TEST(SegmentMerger, MissingFieldNormsEndTheMerge) {
  Fixture f;
  directory::RamDirectory other_ram;
  // The segment is written without norms for the name field, while the schema given to the merger
  // says the field has them.
  const index::Index without_norms =
      make_index(make_schema(IndexRecordOption::kWithFreqsAndPositions, false), other_ram);
  auto merger = SegmentMerger::from_readers(f.schema, {open_reader(write(without_norms, f.docs(0, 2)))});
  ASSERT_TRUE(merger.has_value());
  auto merged = merge_into(f.index, *merger);
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().kind(), core::IndexEngineErrorKind::kDataCorruption);
}

TEST(SegmentMerger, MissingPositionsAreAnErrorNotAStop) {
  Fixture f;
  const index::SegmentHandle segment = write(f.index, f.docs(0, 4));
  // The file is removed after the segment was written. The reader must still open, and the merge
  // must report corruption instead of writing a segment whose terms lack positions.
  ASSERT_TRUE(f.index.directory().delete_file(segment.file_name(index::SegmentComponent::kPositions)).has_value());
  auto merger = SegmentMerger::from_readers(f.schema, {open_reader(segment)});
  ASSERT_TRUE(merger.has_value());
  auto merged = merge_into(f.index, *merger);
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().kind(), core::IndexEngineErrorKind::kDataCorruption);
}

// Damaged input files: every merge ends in an error or a segment, never a stop.
TEST(SegmentMerger, DamagedInputsFailCleanly) {
  Fixture f;
  const index::SegmentHandle segment = write(f.index, f.docs(0, 6));
  const index::SegmentHandle other = write(f.index, f.docs(6, 3));
  // A generator of its own, so the choice of damaged bytes does not depend on how many documents
  // were drawn.
  std::mt19937 rng(9);
  for (const auto component : {index::SegmentComponent::kTerms, index::SegmentComponent::kPostings,
                               index::SegmentComponent::kPositions, index::SegmentComponent::kFieldNorms,
                               index::SegmentComponent::kStore, index::SegmentComponent::kFastFields}) {
    const std::string name = segment.file_name(component);
    auto original = f.ram.atomic_read(name);
    ASSERT_TRUE(original.has_value()) << name;
    for (int round = 0; round < 50; ++round) {
      std::vector<std::uint8_t> bad = *original;
      // The mask lies between 1 and 255 and is never zero, so the chosen byte really changes in
      // every round.
      bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      ASSERT_TRUE(f.ram.atomic_write(name, bad).has_value());
      auto reader = index::open_segment_reader(segment);
      // Refusing to open the damaged segment is an accepted outcome and ends the round.
      if (!reader) continue;
      auto merger = SegmentMerger::from_readers(f.schema, {*reader, open_reader(other)});
      // The result is dropped on purpose: both an error and a merged segment are fine, and the
      // round only fails if the process stops.
      if (merger) (void)merge_into(f.index, *merger);
    }
    // Puts the intact file back, so that the next component is damaged alone.
    ASSERT_TRUE(f.ram.atomic_write(name, *original).has_value());
  }
}

TEST(SegmentMerger, DocumentLimit) {
  // The last accepted count is 2^31 - 1 and the first refused is 2^31. The check takes a plain
  // number, so the limit can be tested without that many documents.
  EXPECT_TRUE(check_merge_doc_limit(2147483647).has_value());
  auto refused = check_merge_doc_limit(2147483648ull);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), core::IndexEngineErrorKind::kInvalidArgument);
  EXPECT_EQ(refused.error().text(),
            "The segment resulting from this merge would have 2147483648 docs,which exceeds the limit 2147483648.");
}

}  // namespace
}  // namespace obrinda::indexer
