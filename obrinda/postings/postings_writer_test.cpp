/*
 * Tests the recorders' raw lists, the handling of tokens by PostingsWriter and the key order of a
 * JSON field. The recorder test works directly on a pair of arenas, and the next two drive
 * index_text with ready-made tokens and check the cursor and term table. The last one writes a
 * whole segment and reads its dictionary and postings back, so it also covers serialize().
 */
#include "obrinda/postings/postings_writer.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "obrinda/core/log.hpp"
#include "obrinda/indexer/segment_test_support.hpp"
#include "obrinda/tokenizer/tokenized_string.hpp"

namespace obrinda::postings {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lets a test state an expected list as numbers while the comparison is made on encoded bytes.
Bytes vints(std::initializer_list<std::uint64_t> values) {
  Bytes out;
  for (auto v : values) common::write_vint_bytes(v, out);
  return out;
}

// One term recorded by one recorder kind straight into an arena pair.
struct Recorded {
  // The record has to be initialised for the same kind it was sized for, before the first add().
  explicit Recorded(RecorderKind kind) : kind(kind) {
    record = term_arena.allocate(recorder_size(kind));
    recorder_init(kind, term_arena.at(record));
  }
  // Plays the part of PostingsWriter::record for a single term: first stands in for is_new. Calls
  // for one document must follow each other and documents must ascend, since the lists hold
  // deltas.
  void add(std::uint32_t doc, std::uint32_t position) {
    recorder_record(kind, term_arena, record, postings_arena, first, doc, position);
    first = false;
  }
  Bytes list() const {
    Bytes out;
    recorder_list_bytes(term_arena, record, postings_arena, out);
    return out;
  }

  RecorderKind kind;
  stacker::MemoryArena term_arena;
  stacker::MemoryArena postings_arena;
  stacker::Addr record;
  bool first = true;
};

// The input is document 3 at positions 0 and 5, then document 7 at position 1. kBasic stores 3 and
// the delta 4, and the repeat of document 3 adds nothing.
TEST(Recorders, ListsHoldDeltasFrequenciesAndPositions) {
  Recorded basic(RecorderKind::kBasic);
  Recorded freq(RecorderKind::kFreq);
  Recorded positions(RecorderKind::kPosition);
  for (auto [doc, pos] : {std::pair{3u, 0u}, {3u, 5u}, {7u, 1u}}) {
    basic.add(doc, pos);
    freq.add(doc, pos);
    positions.add(doc, pos);
  }
  EXPECT_EQ(basic.list(), vints({3, 4}));
  // A frequency is written when the next document arrives: 2 follows document 3, while the 1 of
  // document 7 is still in the record's state, not in the list.
  EXPECT_EQ(freq.list(), vints({3, 2, 4}));
  const RecorderState state = recorder_state(RecorderKind::kFreq, freq.term_arena, freq.record);
  EXPECT_EQ(state.term_freq, 1u);
  EXPECT_EQ(state.doc_freq, 2u);
  EXPECT_EQ(state.current_doc, 7u);
  // Positions are stored plus one, leaving 0 free to end a document: 3, then 1 and 6, then 0, then
  // the delta 4 and 2. The last document has no end mark yet.
  EXPECT_EQ(positions.list(), vints({3, 1, 6, 0, 4, 2}));
  EXPECT_EQ(recorder_state(RecorderKind::kPosition, positions.term_arena, positions.record).doc_freq, 2u);
}

// Records log lines of one target while alive.
class LogCapture {
 public:
  explicit LogCapture(std::string target) : target_(std::move(target)) {
    // The sink holds a pointer to this object, so the capture must stay alive and in place while
    // it is installed.
    core::set_log_sink([this](core::LogLevel level, std::string_view target, std::string_view text) {
      std::lock_guard guard(mutex_);
      if (target == target_ && level == core::LogLevel::kWarn) lines_.emplace_back(text);
    });
  }
  // Runs before the members are destroyed, so the sink is gone before the mutex and lines it uses.
  // It installs an empty sink, not the one that was there before.
  ~LogCapture() { core::set_log_sink({}); }
  std::vector<std::string> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 private:
  std::string target_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(PostingsWriter, TokensOverTheLimitAreDroppedWithAWarning) {
  LogCapture log("obrinda::postings::postings_writer");
  PostingsWriter writer = PostingsWriter::for_field(schema::new_text_field_entry(
      "t", schema::TextOptions{schema::TextFieldIndexing{schema::IndexRecordOption::kWithFreqsAndPositions, true, "raw"}}));
  IndexingMemory memory(1024);
  IndexingTerm term;
  term.clear_with_field(0);
  IndexingCursor cursor;
  tokenizer::PreTokenizedString text;
  // One byte over the limit at position 0, then a token of exactly the limit at position 1: the
  // check is strictly greater, so the second is kept.
  text.tokens.push_back({0, 0, 0, std::string(65'531, 'x'), 1});
  text.tokens.push_back({0, 0, 1, std::string(65'530, 'y'), 1});
  tokenizer::PreTokenizedStream stream(std::move(text));
  writer.index_text(0, stream, term, memory, cursor);
  EXPECT_EQ(memory.term_table.len(), 1u);
  EXPECT_EQ(cursor.token_count, 1u);
  // The kept token is at 1 with length 1, so end is 2 and the gap makes it 3. The dropped token
  // adds nothing.
  EXPECT_EQ(cursor.end_position, 3u);
  EXPECT_EQ(writer.total_num_tokens(), 1u);
  EXPECT_EQ(term.value_len(), 0u);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"A token exceeding MAX_TOKEN_LEN (65531>65530) was dropped. Search "
                                     "for MAX_TOKEN_LEN in the documentation for more information."});
}

TEST(PostingsWriter, ValueWithoutTokensStillMovesTheCursor) {
  PostingsWriter writer = PostingsWriter::for_field(schema::new_text_field_entry(
      "t", schema::TextOptions{schema::TextFieldIndexing{}}));
  IndexingMemory memory(1024);
  IndexingTerm term;
  IndexingCursor cursor;
  tokenizer::PreTokenizedStream stream(tokenizer::PreTokenizedString{});
  writer.index_text(0, stream, term, memory, cursor);
  // Even with no tokens end_position grows by the gap of 1, from 0 to 1.
  EXPECT_EQ(cursor.end_position, 1u);
  EXPECT_EQ(cursor.token_count, 0u);
}

// Document 0 holds the string "1" at k and the number 2 at k2; document 1 holds the number 1 at k.
// All keys of k come before those of k2, because the zero byte ending the path sorts below the
// digit.
TEST(PostingsWriter, JsonNumberKeyPrecedesTheStringKeyAtOnePath) {
  schema::SchemaBuilder builder;
  builder.add_field(schema::FieldEntry(
      "attrs", schema::FieldType::kJsonObject,
      schema::JsonObjectOptions{false, schema::TextFieldIndexing{schema::IndexRecordOption::kWithFreqsAndPositions, true, "raw"},
                                false, false}));
  directory::RamDirectory ram;
  auto index = indexer::testing::make_ram_index(builder.finish(), ram);
  schema::document::CompactDocument doc;
  doc.add_field(0, {schema::document::OwnedObject{{"k", {std::string("1")}}, {"k2", {std::uint64_t{2}}}}});
  schema::document::CompactDocument doc2;
  doc2.add_field(0, {schema::document::OwnedObject{{"k", {std::uint64_t{1}}}}});
  auto segment = indexer::testing::write_segment(index, {std::move(doc), std::move(doc2)});
  ASSERT_TRUE(segment) << core::format_index_error(segment.error());
  auto reader = index::open_segment_reader(*segment);
  ASSERT_TRUE(reader);
  auto inverted = (*reader)->inverted_index({0});
  ASSERT_TRUE(inverted);
  auto stream = (*inverted)->terms().stream();
  ASSERT_TRUE(stream);
  std::vector<std::string> keys;
  // An error ends the loop just as the end of the stream does; the missing keys then fail the
  // comparison below.
  for (auto more = stream->advance(); more && *more; more = stream->advance()) {
    auto key = stream->key();
    keys.emplace_back(reinterpret_cast<const char*>(key.data()), key.size());
  }
  // The lengths are explicit because the keys contain zero bytes, at which a plain string literal
  // would be cut. Within a path, type code i sorts before s.
  const std::string one_i = std::string("k\0i", 3) + std::string("\x80\0\0\0\0\0\0\x01", 8);
  const std::string one_s = std::string("k\0s1", 4);
  const std::string two_i = std::string("k2\0i", 4) + std::string("\x80\0\0\0\0\0\0\x02", 8);
  EXPECT_EQ(keys, (std::vector<std::string>{one_i, one_s, two_i}));
  // The number keeps its document without positions although the field records them; the string
  // has position 0.
  EXPECT_EQ(indexer::testing::read_postings(**reader, 0, one_i), (std::vector<indexer::testing::Posting>{{1, 1, {}}}));
  EXPECT_EQ(indexer::testing::read_postings(**reader, 0, one_s), (std::vector<indexer::testing::Posting>{{0, 1, {0}}}));
}

}  // namespace
}  // namespace obrinda::postings
