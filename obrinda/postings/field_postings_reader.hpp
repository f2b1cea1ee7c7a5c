#pragma once
// FieldPostingsReader: one field's inverted index in one segment: its term dictionary, its
// postings body (the ".idx" section after the u64 token count) and its positions section.
// Immutable; shared by every query on the segment.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "obrinda/common/file_slice.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/postings/internal/block_segment_postings.hpp"
#include "obrinda/postings/segment_postings.hpp"
#include "obrinda/schema/field.hpp"
#include "obrinda/termdict/term_dictionary.hpp"

namespace obrinda::postings {

class FieldPostingsReader {
 public:
  // Fewer than 8 bytes of postings fail with "failed to fill whole buffer".
  static common::IoResult<FieldPostingsReader> open(
      std::shared_ptr<const termdict::TermDictionary> dictionary, const common::FileSlice& postings,
      common::FileSlice positions, schema::IndexRecordOption record_option);
  // A field without an inverted index: no terms, no tokens.
  static FieldPostingsReader empty(schema::IndexRecordOption record_option);

  const termdict::TermDictionary& terms() const { return *dictionary_; }
  std::uint64_t total_num_tokens() const { return total_num_tokens_; }
  schema::IndexRecordOption record_option() const { return record_option_; }

  // Postings of a term: the requested option is lowered to what the field keeps; positions
  // are read only for WithFreqsAndPositions.
  // With `defer_first_block` the cursor stands on its first document without having decoded
  // the rest of its first block (BlockSegmentPostings::open), for cursors that seek on.
  common::IoResult<SegmentPostings> read_postings_from_terminfo(
      const termdict::TermInfo& info, schema::IndexRecordOption requested, bool defer_first_block = false) const;
  // The term's postings bytes, with the loads of their first and last cache lines started: a
  // query that opens several terms' postings has their memory reads overlap.
  common::IoResult<common::OwnedBytes> prefetch_postings(const termdict::TermInfo& info) const;
  // read_postings_from_terminfo over the bytes prefetch_postings() gave for `info`.
  common::IoResult<SegmentPostings> read_postings_from_bytes(const termdict::TermInfo& info,
                                                             common::OwnedBytes bytes,
                                                             schema::IndexRecordOption requested,
                                                             bool defer_first_block = false) const;
  // Block postings of a term, without lowering the requested option.
  common::IoResult<BlockSegmentPostings> read_block_postings_from_terminfo(
      const termdict::TermInfo& info, schema::IndexRecordOption requested, bool defer_first_block = false) const;
  // The term's postings by key; nothing when the field has no such term.
  common::IoResult<std::optional<SegmentPostings>> read_postings(
      std::span<const std::uint8_t> key, schema::IndexRecordOption requested) const;

 private:
  FieldPostingsReader() = default;

  std::shared_ptr<const termdict::TermDictionary> dictionary_;
  common::FileSlice postings_;  // body, after the token count
  common::FileSlice positions_;
  schema::IndexRecordOption record_option_ = schema::IndexRecordOption::kBasic;
  std::uint64_t total_num_tokens_ = 0;
};

}  // namespace obrinda::postings
