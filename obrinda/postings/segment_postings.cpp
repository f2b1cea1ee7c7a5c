/*
 * Moves a cursor through one term's postings, a decoded block at a time, with index_ as the place
 * inside the block. The inline advance() and seek() handle the nearest step, and the functions
 * here take over at block ends and for longer jumps. Counting, filling a buffer and stepping all
 * consume the same cursor.
 */
#include "obrinda/postings/segment_postings.hpp"

#include <algorithm>

namespace obrinda::postings {

std::uint32_t SegmentPostings::advance_block() {
  // With just the first document known, the block is decoded in place and the cursor steps to the
  // second entry; moving to the next block here would skip the rest.
  if (block_.first_doc_only()) {
    block_.load_first_block();
    ++index_;
    return doc();
  }
  block_.advance();
  index_ = 0;
  return doc();
}

std::uint32_t SegmentPostings::seek_further(std::uint32_t target) {
  if (block_.is_loaded() && target <= block_.last_doc_in_block()) {
    // A target in the decoded block is often a few documents ahead.
    const std::size_t stop = std::min(index_ + 8, kBlockLen);
    for (std::size_t i = index_ + 1; i < stop; ++i) {
      if (block_.doc(i) >= target) {
        index_ = i;
        return doc();
      }
    }
  }
  index_ = block_.skip_to_block(target);
  if (doc() < target) [[unlikely]] {
    // Checked blocks make this unreachable; intersections would retry the target for ever.
    block_.mark_damaged("postings seek moved backwards");
    index_ = 0;
  }
  return doc();
}

std::size_t SegmentPostings::fill_buffer(std::span<std::uint32_t> out) {
  std::size_t n = 0;
  while (n < out.size() && doc() != kEndDoc) {
    out[n++] = doc();
    advance();
  }
  return n;
}

std::uint32_t SegmentPostings::count_including_deleted() {
  std::uint32_t n = 0;
  while (doc() != kEndDoc) {
    ++n;
    advance();
  }
  return n;
}

std::uint32_t SegmentPostings::count(const common::ReadOnlyBitSet& alive) {
  std::uint32_t n = 0;
  while (doc() != kEndDoc) {
    if (alive.contains(doc())) ++n;
    advance();
  }
  return n;
}

void SegmentPostings::positions_with_offset(std::uint32_t offset, std::vector<std::uint32_t>& out) {
  if (!positions_) return;
  std::uint64_t stream_offset = block_.skip_reader().position_offset();
  // Finds where this document's deltas begin: with frequencies 2, 1, 3 and index_ 2, they start 3
  // after the block's own offset.
  for (std::size_t i = 0; i < index_; ++i) stream_offset += block_.freq(i);
  // Damaged frequencies cannot ask for more positions than the stream holds.
  const std::uint64_t available = positions_->num_deltas() - std::min(stream_offset, positions_->num_deltas());
  const auto tf = static_cast<std::uint32_t>(std::min<std::uint64_t>(term_freq(), available));
  const std::size_t first = out.size();
  out.resize(first + tf, 0);
  positions_->read(stream_offset, std::span<std::uint32_t>(out).subspan(first));
  // Deltas restart with each document, so the sum begins at offset and not at what out already
  // held. Offset 10 with deltas 4 and 3 gives 14 and 17.
  std::uint32_t position = offset;
  for (std::size_t i = first; i < out.size(); ++i) {
    position += out[i];
    out[i] = position;
  }
}

}  // namespace obrinda::postings
