/*
 * Takes a test from plain documents to query results. A TestIndex writes and opens segments, which
 * are queried directly or gathered in a FakeSearcher, where their position in the list becomes the
 * segment ordinal. Deletes are applied only when a segment is opened, so the written postings and
 * the statistics still count deleted documents. Helpers report failures as test expectations
 * instead of returning them, so they belong inside a running test.
 */
#pragma once
// Test support for queries: segments written into an in-memory index and opened, a searcher
// stand-in whose BM25 statistics are summed over its segments, and collectors of callbacks.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "obrinda/indexer/segment_test_support.hpp"
#include "obrinda/query/query.hpp"
#include "obrinda/schema/term.hpp"

namespace obrinda::query::testing {

using schema::document::CompactDocument;
using schema::document::OwnedValue;
using SegmentPtr = std::shared_ptr<const index::SegmentReader>;

// Starts with all documents alive and clears the deleted ones, then serializes the bits and opens
// them again to get the read-only form. With max_doc 3 and document 0 deleted, 1 and 2 stay alive.
inline common::ReadOnlyBitSet alive_bits(std::uint32_t max_doc, const std::vector<DocId>& deleted) {
  auto bits = common::BitSet::full(max_doc);
  for (DocId d : deleted) EXPECT_TRUE(bits.remove(d));
  common::VecWriter out;
  EXPECT_TRUE(bits.serialize(out));
  auto set = common::ReadOnlyBitSet::open(common::OwnedBytes(out.take()));
  EXPECT_TRUE(set);
  return std::move(*set);
}

// An index in memory over one schema; each call writes and opens one segment.
class TestIndex {
 public:
  explicit TestIndex(schema::SharedSchema schema)
      : index_(indexer::testing::make_ram_index(std::move(schema), ram_)) {}

  // `deleted`: documents to mark deleted through the reader's alive set.
  SegmentPtr segment(std::vector<CompactDocument> docs, const std::vector<DocId>& deleted = {}) {
    // Taken before the documents are moved into the writer, since the vector's size cannot be
    // relied on afterwards.
    const auto max_doc = static_cast<std::uint32_t>(docs.size());
    auto handle = indexer::testing::write_segment(index_, std::move(docs));
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a success.
    EXPECT_TRUE(handle) << core::format_index_error(handle.error());
    std::optional<common::ReadOnlyBitSet> alive;
    // Without deletes the reader gets no alive set at all instead of a full one, so counting takes
    // the path for segments that have none.
    if (!deleted.empty()) alive = alive_bits(max_doc, deleted);
    auto reader = index::open_segment_reader(*handle, std::move(alive));
    EXPECT_TRUE(reader) << core::format_index_error(reader.error());
    return std::move(*reader);
  }

  const schema::SharedSchema& schema() const { return index_.schema(); }

 private:
  // Must stay declared before index_: members are initialised in this order, and the constructor
  // passes the directory on to build the index. It is also destroyed after the index.
  directory::RamDirectory ram_;
  index::Index index_;
};

// One document from (field, value) pairs.
inline CompactDocument doc(std::vector<std::pair<std::uint16_t, OwnedValue>> fields) {
  CompactDocument d;
  for (auto& [field, value] : fields) d.add_field(field, value);
  return d;
}

// The searcher as queries see it, over segments opened by a TestIndex. Statistics are summed
// over the segments, deleted documents included.
class FakeSearcher final : public SearcherView {
 public:
  FakeSearcher(schema::SharedSchema schema, std::vector<SegmentPtr> segments)
      : schema_(std::move(schema)), segments_(std::move(segments)) {}

  const schema::SharedSchema& schema() const override { return schema_; }
  // The span views the searcher's own vector, so it must not be used after the searcher is gone.
  std::span<const SegmentPtr> segment_readers() const override { return segments_; }

  core::EngineResult<std::uint64_t> total_num_tokens(schema::Field field) const override {
    std::uint64_t total = 0;
    for (const auto& segment : segments_) {
      auto inverted = segment->inverted_index(field);
      if (!inverted) return std::unexpected(inverted.error());
      total += (*inverted)->total_num_tokens();
    }
    return total;
  }
  core::EngineResult<std::uint64_t> total_num_docs() const override {
    std::uint64_t total = 0;
    for (const auto& segment : segments_) total += segment->max_doc();
    return total;
  }
  // Segments without the term add nothing, while a failed lookup ends the sum with an error. For
  // segments "a b", "b", "c" and "b", "b", "a", the term b gives 2 + 2 = 4, even if one of those
  // documents is marked deleted.
  core::EngineResult<std::uint64_t> doc_freq(const schema::Term& term) const override {
    std::uint64_t total = 0;
    for (const auto& segment : segments_) {
      auto inverted = segment->inverted_index(term.field());
      if (!inverted) return std::unexpected(inverted.error());
      // Kept in a local because the span passed to the lookup points into it.
      const auto key = term.dictionary_key();
      auto info = (*inverted)->terms().get({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
      // Two layers are checked: the outer one tells whether the dictionary could be read, the
      // inner one whether it holds the term.
      if (!info) return std::unexpected(core::IndexEngineError::io(info.error()));
      if (*info) total += (*info)->doc_freq;
    }
    return total;
  }

 private:
  schema::SharedSchema schema_;
  std::vector<SegmentPtr> segments_;
};

using Hits = std::vector<std::pair<DocId, float>>;

// Hits come in the order of the walk, not by score. The default walk does not filter deletes, so
// deleted documents can appear.
inline Hits scored_hits(const CompiledQuery& query, const index::SegmentReader& segment) {
  Hits hits;
  auto done = query.for_each_scored(segment, [&](DocId d, float s) { hits.emplace_back(d, s); });
  EXPECT_TRUE(done) << core::format_index_error(done.error());
  return hits;
}

// Uses the stream up. Reading starts at current_doc because a new cursor already stands on its
// first match, and calling next_doc first would lose it.
inline std::vector<DocId> docs_of(ScoredDocStream& stream) {
  std::vector<DocId> docs;
  for (DocId d = stream.current_doc(); d != kEndDoc; d = stream.next_doc()) docs.push_back(d);
  return docs;
}

// The block sizes for_each_unscored hands out.
inline std::vector<std::size_t> unscored_calls(const CompiledQuery& query, const index::SegmentReader& segment) {
  // With the default walk, 130 matches give 64, 64, 2, and no match gives a single 0.
  std::vector<std::size_t> calls;
  auto done = query.for_each_unscored(segment, [&](std::span<const DocId> ids) { calls.push_back(ids.size()); });
  EXPECT_TRUE(done) << core::format_index_error(done.error());
  return calls;
}

// Takes the result by value and moves the content out, so it also works for types that cannot be
// copied.
template <class T>
T expect_ok(core::EngineResult<T> result) {
  EXPECT_TRUE(result) << core::format_index_error(result.error());
  return std::move(*result);
}

inline std::string error_text(const core::IndexEngineError& error) { return core::format_index_error(error); }

}  // namespace obrinda::query::testing
