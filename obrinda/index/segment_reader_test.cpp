/*
 * Writes a real segment of 70 documents into a RAM directory and opens it intact, with deletes,
 * and with missing or damaged files. The fixture builds the index and segment once per test;
 * with_deletes derives a handle with a delete record, and alive_bytes makes the content of its
 * ".del" file. ram_ shares its files with the index's directory, so removing a file there is what
 * the next open sees. Errors are checked by kind, because open-read failures and data corruption
 * mean different things to a caller.
 */
#include "obrinda/index/segment_reader.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "obrinda/core/log.hpp"
#include "obrinda/indexer/segment_test_support.hpp"

namespace obrinda::index {
namespace {

using schema::FieldEntry;
using schema::FieldType;
using schema::document::CompactDocument;

// "title" (text, positions), "count" (u64, not indexed), "flag" (bool, indexed, absent).
class SegmentReaderTest : public ::testing::Test {
 protected:
  // Field ids follow the order of the add_field calls: 0 is "title", 1 "count", 2 "flag". The
  // tests use these bare numbers. Checks here are EXPECT and not ASSERT, since ASSERT returns from
  // the function and cannot be used in a constructor.
  SegmentReaderTest() {
    schema::SchemaBuilder builder;
    builder.add_field(schema::new_text_field_entry(
        "title", schema::TextOptions{schema::TextFieldIndexing{schema::IndexRecordOption::kWithFreqsAndPositions, true, "default"}}));
    builder.add_field(FieldEntry("count", FieldType::kU64, schema::NumericOptions{false, false, true, true, false}));
    builder.add_field(FieldEntry("flag", FieldType::kBool, schema::NumericOptions{true, false, false, false, false}));
    index_.emplace(indexer::testing::make_ram_index(builder.finish(), ram_));
    std::vector<CompactDocument> docs;
    // 70 documents are more than one 64-bit word can cover, so alive sets need a second, partly
    // used word. Half the titles, 35, hold "even" and half "odd".
    for (int i = 0; i < 70; ++i) {
      CompactDocument doc;
      doc.add_field(0, {std::string(i % 2 == 0 ? "even page" : "odd page")});
      doc.add_field(1, {std::uint64_t(i)});
      docs.push_back(std::move(doc));
    }
    auto segment = indexer::testing::write_segment(*index_, std::move(docs));
    EXPECT_TRUE(segment);
    segment_.emplace(std::move(*segment));
  }

  // The segment with a delete record and a ".del" file of the given bytes (footer added).
  SegmentHandle with_deletes(std::uint32_t deleted, Opstamp opstamp, std::optional<std::vector<std::uint8_t>> del) {
    // with_delete_meta makes a new record, so segment_ itself stays free of deletes. The opstamp
    // is part of the ".del" file name, so calls with different opstamps write different files.
    SegmentHandle handle = clone_reader_handles(*index_, with_delete_meta(segment_->meta, deleted, opstamp));
    if (del) {
      auto out = index_->directory().open_write(handle.file_name(SegmentComponent::kDelete));
      EXPECT_TRUE(out);
      EXPECT_TRUE(out->write_all(*del));
      EXPECT_TRUE(out->terminate());
    }
    return handle;
  }

  // Builds the bit count in four bytes, lowest first, followed by the given number of words. The
  // number of words is not derived from bits, which lets a test produce files whose length does
  // not match their header.
  static std::vector<std::uint8_t> alive_bytes(std::uint32_t bits, std::size_t words, std::uint64_t word) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    for (std::size_t w = 0; w < words; ++w) {
      // Bits past the count stay clear.
      const std::uint64_t past = std::uint64_t{bits} > 64 * w ? std::uint64_t{bits} - 64 * w : 0;
      // For 70 bits, word 0 has 70 bits left and is kept whole, word 1 has 6 left and is masked
      // with 0x3f, and a word 2 has none and becomes 0. The first branch also avoids shifting by
      // 64 or more, which is undefined.
      const std::uint64_t v = past >= 64 ? word : word & ((std::uint64_t{1} << past) - 1);
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return out;
  }

  directory::RamDirectory ram_;
  std::optional<Index> index_;
  std::optional<SegmentHandle> segment_;
};

TEST_F(SegmentReaderTest, WithoutDeletesEveryDocumentIsAlive) {
  auto reader = open_segment_reader(*segment_);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->max_doc(), 70u);
  EXPECT_EQ((*reader)->num_docs(), 70u);
  EXPECT_FALSE((*reader)->alive_bitset());
  EXPECT_FALSE((*reader)->delete_opstamp());
  EXPECT_FALSE((*reader)->is_deleted(69));
  EXPECT_EQ((*reader)->segment_id(), segment_->id());
}

TEST_F(SegmentReaderTest, ZeroDeletedDocumentsReadNoDeleteFileButKeepTheOpstamp) {
  // No ".del" file exists for this opstamp, so the open could not succeed if it tried to read one.
  auto reader = open_segment_reader(with_deletes(0, 42, std::nullopt));
  ASSERT_TRUE(reader) << core::format_index_error(reader.error());
  EXPECT_EQ((*reader)->delete_opstamp(), 42u);
  EXPECT_EQ((*reader)->num_docs(), 70u);
}

TEST_F(SegmentReaderTest, DeleteFileGivesTheAliveSetAndIsChecked) {
  // Every document alive but 1 (the second word's bit 1 is document 65).
  auto bytes = alive_bytes(70, 2, ~std::uint64_t{2});
  // Byte 12 is the first of the second word: 4 header bytes plus 8 of the first word. The pattern
  // cleared bit 1 in both words; setting it again here revives document 65, so only document 1 is
  // deleted and 69 remain.
  bytes[12] |= 2;
  auto reader = open_segment_reader(with_deletes(1, 7, bytes));
  ASSERT_TRUE(reader) << core::format_index_error(reader.error());
  EXPECT_EQ((*reader)->num_docs(), 69u);
  EXPECT_TRUE((*reader)->is_deleted(1));
  EXPECT_FALSE((*reader)->is_deleted(69));

  // A longer set covers the segment; documents past max_doc do not count.
  auto longer = open_segment_reader(with_deletes(1, 8, alive_bytes(130, 3, ~0ull)));
  ASSERT_TRUE(longer) << core::format_index_error(longer.error());
  EXPECT_EQ((*longer)->num_docs(), 70u);

  struct Case {
    std::string what;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> damaged = {
      {"too few bits", alive_bytes(69, 2, ~0ull)},
      {"missing word", alive_bytes(70, 1, ~0ull)},
      {"extra word", alive_bytes(70, 3, ~0ull)},
      {"no header", {1, 2}},
  };
  // A header of 69 is below max_doc 70; for 70 bits the length must be 20 bytes, and one word
  // gives 12 and three give 28. The last file is shorter than the header. The opstamp grows each
  // round so that every case gets its own file.
  Opstamp opstamp = 100;
  for (const Case& c : damaged) {
    auto opened = open_segment_reader(with_deletes(1, ++opstamp, c.bytes));
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().kind(), core::IndexEngineErrorKind::kDataCorruption) << c.what;
  }
  // The record promises a ".del" file that was not written. This is a failed open, not corruption.
  auto missing = open_segment_reader(with_deletes(1, 999, std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), core::IndexEngineErrorKind::kOpenReadError);
}

TEST_F(SegmentReaderTest, ExtraAliveSetIsIntersected) {
  auto bytes = alive_bytes(70, 2, ~std::uint64_t{2});
  bytes[12] |= 2;
  // The extra set lacks only document 2: bit 2 is cleared in both words and restored for document
  // 66. Together with the file, which lacks document 1, 70 - 2 = 68 stay alive.
  auto extra_bytes = alive_bytes(70, 2, ~std::uint64_t{4});
  extra_bytes[12] |= 4;
  auto extra = common::ReadOnlyBitSet::open(common::OwnedBytes(extra_bytes));
  ASSERT_TRUE(extra);
  auto reader = open_segment_reader(with_deletes(1, 5, bytes), std::move(*extra));
  ASSERT_TRUE(reader);
  EXPECT_TRUE((*reader)->is_deleted(1));
  EXPECT_TRUE((*reader)->is_deleted(2));
  EXPECT_EQ((*reader)->num_docs(), 68u);
}

TEST_F(SegmentReaderTest, MissingPositionsFileStillOpens) {
  ASSERT_TRUE(ram_.delete_file(segment_->file_name(SegmentComponent::kPositions)));
  auto reader = open_segment_reader(*segment_);
  ASSERT_TRUE(reader) << core::format_index_error(reader.error());
  // The open tolerated the missing file, so the error appears only here, when an indexed field
  // with postings needs its positions.
  auto title = (*reader)->inverted_index({0});
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error().kind(), core::IndexEngineErrorKind::kDataCorruption);
  EXPECT_EQ(core::format_index_error(title.error()),
            "Data corrupted: 'Data corruption: Failed to open field \"title\"'s positions in the "
            "composite file. Has the schema been modified?.'");
}

TEST_F(SegmentReaderTest, MissingComponentFailsTheOpen) {
  for (auto component : {SegmentComponent::kTerms, SegmentComponent::kStore, SegmentComponent::kPostings,
                         SegmentComponent::kFastFields, SegmentComponent::kFieldNorms}) {
    const std::string name = segment_->file_name(component);
    // The bytes are saved before the deletion and put back at the end of the round, so each open
    // lacks exactly one component.
    auto bytes = ram_.file_bytes(name);
    ASSERT_TRUE(ram_.delete_file(name));
    auto reader = open_segment_reader(*segment_);
    ASSERT_FALSE(reader) << name;
    EXPECT_EQ(reader.error().kind(), core::IndexEngineErrorKind::kOpenReadError) << name;
    ram_.put_file(name, std::move(*bytes));
  }
}

TEST_F(SegmentReaderTest, InvertedIndexIsCachedAndNonIndexedFieldsWarnEachTime) {
  std::mutex mutex;
  std::vector<std::string> warnings;
  core::set_log_sink([&](core::LogLevel level, std::string_view target, std::string_view text) {
    std::lock_guard guard(mutex);
    if (level == core::LogLevel::kWarn && target == "obrinda::index::segment_reader") warnings.emplace_back(text);
  });
  auto reader = open_segment_reader(*segment_);
  ASSERT_TRUE(reader);
  auto first = (*reader)->inverted_index({0});
  auto second = (*reader)->inverted_index({0});
  ASSERT_TRUE(first && second);
  // Equal pointers show that the second call returned the cached reader and did not open the field
  // again.
  EXPECT_EQ(first->get(), second->get());
  // Each of the 70 titles has two words, so 140 tokens.
  EXPECT_EQ((*first)->total_num_tokens(), 140u);
  EXPECT_EQ(indexer::testing::read_postings(**reader, 0, "odd").size(), 35u);

  auto count1 = (*reader)->inverted_index({1});
  auto count2 = (*reader)->inverted_index({1});
  ASSERT_TRUE(count1 && count2);
  // Readers for a field that is not indexed are built per call. Both are still held here, so their
  // addresses have to differ.
  EXPECT_NE(count1->get(), count2->get());
  EXPECT_EQ((*count1)->terms().num_terms(), 0u);
  auto flag = (*reader)->inverted_index({2});  // indexed, in no document
  ASSERT_TRUE(flag);
  EXPECT_EQ((*flag)->terms().num_terms(), 0u);
  core::set_log_sink({});
  // The two calls on "count" warn once each. "flag" adds nothing: it is indexed and merely has no
  // postings.
  EXPECT_EQ(warnings, (std::vector<std::string>(2, "Field \"count\" does not seem indexed.")));
}

}  // namespace
}  // namespace obrinda::index
