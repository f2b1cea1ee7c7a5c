#pragma once
// SegmentPostings: a document-by-document cursor over one term's postings in one segment, with
// term frequencies and, when opened with them, positions. It starts on the term's first
// document (END_DOC for a term without documents).

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "obrinda/common/bitset.hpp"
#include "obrinda/postings/internal/block_segment_postings.hpp"
#include "obrinda/postings/internal/position_reader.hpp"

namespace obrinda::postings {

class SegmentPostings {
 public:
  explicit SegmentPostings(BlockSegmentPostings block,
                           std::optional<PositionReader> positions = std::nullopt)
      : block_(std::move(block)), positions_(std::move(positions)) {}
  // A cursor over no documents.
  static SegmentPostings empty() { return SegmentPostings(BlockSegmentPostings::empty()); }

  std::uint32_t doc() const { return block_.doc(index_); }
  std::uint32_t advance();
  // The first document >= target (the current one when it already is).
  std::uint32_t seek(std::uint32_t target);
  // (whether the document reached is `target`, the document). END_DOC or beyond is never
  // found and does not move the cursor.
  std::pair<bool, std::uint32_t> seek_exact(std::uint32_t target);
  // Copies up to out.size() (at most 64) documents, advancing past them.
  std::size_t fill_buffer(std::span<std::uint32_t> out);

  std::uint32_t doc_freq() const { return block_.doc_freq(); }
  std::uint32_t size_hint() const { return block_.doc_freq(); }
  // Remaining documents, counted by walking to the end.
  std::uint32_t count_including_deleted();
  std::uint32_t count(const common::ReadOnlyBitSet& alive);

  // 1 when the frequencies were not read.
  std::uint32_t term_freq() const { return block_.freq(index_); }
  // Appends the current document's positions, each plus `offset`; nothing without positions.
  void positions_with_offset(std::uint32_t offset, std::vector<std::uint32_t>& out);

  BlockSegmentPostings& block_cursor() { return block_; }
  const BlockSegmentPostings& block_cursor() const { return block_; }

 private:
  BlockSegmentPostings block_;
  std::size_t index_ = 0;
  std::optional<PositionReader> positions_;
};

}  // namespace obrinda::postings
