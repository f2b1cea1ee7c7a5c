#pragma once
// BlockSegmentPostings: a forward cursor over one term's postings, a block of up to 128
// documents (and their term frequencies) at a time, guided by the skip data. Opening checks
// the skip data, the full blocks and the VInt tail against the bytes, so decoding never reads
// outside them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/fieldnorm/fieldnorm_reader.hpp"
#include "obrinda/postings/internal/block_packer.hpp"
#include "obrinda/postings/skip_reader.hpp"
#include "obrinda/scoring/bm25.hpp"
#include "obrinda/schema/field.hpp"

namespace obrinda::postings {

enum class FreqReadMode : std::uint8_t { kNoFreq, kSkipFreq, kReadFreq };

// The decoded documents and frequencies of one block. Kept apart from the cursor, so moving a
// cursor (scorers are moved several times while a query is assembled) copies a pointer; freed
// buffers are kept for the thread's next cursors.
struct BlockBuffers {
  std::uint32_t docs[kBlockLen];
  std::uint32_t freqs[kBlockLen];
};
struct RecycleBlockBuffers {
  void operator()(BlockBuffers* buffers) const;
};
using BlockBuffersPtr = std::unique_ptr<BlockBuffers, RecycleBlockBuffers>;
// A buffer from the thread's recycled ones, or a new one; its contents are unspecified.
BlockBuffersPtr acquire_block_buffers();

class BlockSegmentPostings {
 public:
  // `record_option` is what the field's postings hold, `requested` what the caller wants.
  // With `defer_first_block`, a bit-packed first block is left packed: the cursor knows only
  // its first document (and that document's frequency) until it is moved; see
  // first_doc_only().
  static common::IoResult<BlockSegmentPostings> open(std::uint32_t doc_freq, common::OwnedBytes bytes,
                                                     schema::IndexRecordOption record_option,
                                                     schema::IndexRecordOption requested,
                                                     bool defer_first_block = false);
  // A cursor over no documents.
  static BlockSegmentPostings empty();

  std::span<const std::uint32_t> docs() const { return {buffers_->docs, doc_len_}; }
  std::span<const std::uint32_t> freqs() const {
    unpack_pending_freqs();
    return {buffers_->freqs, freq_len_};
  }
  // Entries of the full 128-slot buffers (END_DOC past the block's documents).
  std::uint32_t doc(std::size_t index) const { return buffers_->docs[index]; }
  std::uint32_t freq(std::size_t index) const {
    if (pending_freqs_ != nullptr) [[unlikely]] return pending_freq(index);
    return buffers_->freqs[index];
  }
  const std::uint32_t* full_doc_buffer() const { return buffers_->docs; }

  std::uint32_t doc_freq() const { return doc_freq_; }
  FreqReadMode freq_read_mode() const { return freq_mode_; }
  std::uint32_t last_doc_in_block() const { return skip_.last_doc_in_block(); }
  const SkipReader& skip_reader() const { return skip_; }
  // Whether the buffers hold the skip reader's current block (a shallow seek leaves them behind).
  bool is_loaded() const { return loaded_; }
  // Opened with the first block deferred and not decoded yet: every document slot holds the
  // first document (so seeks past it go to skip_to_block, which decodes), and the frequency
  // of slot 0 is that document's. Moving forward from it needs load_first_block().
  bool first_doc_only() const { return first_doc_only_; }
  void load_first_block() { load_block(); }
  // Bit-packed blocks decoded so far (a counter for tests of block skipping).
  std::uint32_t blocks_decoded() const { return blocks_decoded_; }
  // A decoded block contradicted the skip data: the cursor was ended and the damage noted
  // (damage_note.hpp), so a seek never answers a document below its target.
  bool damaged() const { return damaged_; }
  // Ends the cursor over damaged data and notes it.
  void mark_damaged(const char* comment);

  // Moves to the next block and decodes it.
  void advance();
  // Moves to the block that may hold `target`, decodes it and returns the index of the first
  // document >= target in it.
  std::size_t skip_to_block(std::uint32_t target);
  // Moves the skip reader only; nothing is decoded.
  void shallow_seek(std::uint32_t target);
  // The best score a document of the current block can have (cached per block).
  float block_max_score(const fieldnorm::FieldnormReader& fieldnorms,
                        const scoring::Bm25TermWeight& weight);

 private:
  BlockSegmentPostings() = default;
  void load_block();
  // The deferred state of open(); false (nothing changed) when the first block is not a
  // bit-packed one or its first word cannot start it.
  bool defer_first_block();
  void reset_buffers();
  void reset_freqs();
  // A bit-packed block's frequencies are unpacked on first use: seeks that only test
  // documents never pay for them, and the first few frequencies asked for (the matches of an
  // intersection) are read one by one out of the packed bytes.
  void unpack_pending_freqs() const {
    if (pending_freqs_ != nullptr) unpack_freqs();
  }
  void unpack_freqs() const;
  std::uint32_t pending_freq(std::size_t index) const;

  common::OwnedBytes data_;  // after the skip data
  std::uint32_t doc_freq_ = 0;
  SkipReader skip_;
  FreqReadMode freq_mode_ = FreqReadMode::kNoFreq;
  BlockBuffersPtr buffers_;
  // The packed frequencies of the decoded block, not unpacked yet (null once they are); with
  // `pending_tail_`, the first of the tail's frequency VInts.
  mutable const std::uint8_t* pending_freqs_ = nullptr;
  mutable bool pending_tail_ = false;
  mutable std::uint8_t single_freq_reads_ = 0;
  std::uint8_t pending_tf_bits_ = 0;
  bool pending_strict_delta_ = false;
  std::size_t doc_len_ = 0;
  mutable std::size_t freq_len_ = 0;
  bool loaded_ = false;
  bool first_doc_only_ = false;
  bool damaged_ = false;
  std::uint32_t blocks_decoded_ = 0;
  std::optional<float> block_max_score_;
};

}  // namespace obrinda::postings
