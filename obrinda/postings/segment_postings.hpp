#pragma once
// SegmentPostings: a document-by-document cursor over one term's postings in one segment, with
// term frequencies and, when opened with them, positions. It starts on the term's first
// document (END_DOC for a term without documents).

#include <cstdint>
#include <memory>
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
      : block_(std::move(block)),
        positions_(positions ? std::make_unique<PositionReader>(std::move(*positions)) : nullptr) {}
  // A cursor over no documents.
  static SegmentPostings empty() { return SegmentPostings(BlockSegmentPostings::empty()); }

  std::uint32_t doc() const { return block_.doc(index_); }
  std::uint32_t advance() {
    if (index_ + 1 < kBlockLen && !block_.first_doc_only()) {
      ++index_;
      return doc();
    }
    return advance_block();
  }
  // The first document >= target (the current one when it already is). The next document is
  // tried inline: intersections mostly seek a step or two inside the decoded block.
  std::uint32_t seek(std::uint32_t target) {
    if (doc() >= target) return doc();
    if (index_ + 1 < kBlockLen) ++index_;
    if (doc() >= target) return doc();
    return seek_further(target);
  }
  // (whether the document reached is `target`, the document). END_DOC or beyond is never
  // found and does not move the cursor.
  std::pair<bool, std::uint32_t> seek_exact(std::uint32_t target) {
    if (target >= kEndDoc) return {false, target};
    const std::uint32_t reached = seek(target);
    return {reached == target, reached};
  }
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
  // advance() off the end of the block.
  std::uint32_t advance_block();
  // seek() past the next document: a few more in the decoded block, else the skip data.
  std::uint32_t seek_further(std::uint32_t target);

  BlockSegmentPostings block_;
  std::size_t index_ = 0;
  // Apart, as the block buffers: most cursors have none, and scorers holding them stay small.
  std::unique_ptr<PositionReader> positions_;
};

}  // namespace obrinda::postings
