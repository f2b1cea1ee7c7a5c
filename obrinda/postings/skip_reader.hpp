#pragma once
// SkipReader: walks a term's skip entries, one per full 128-document block, telling where each
// block's bytes and positions start, its last document and its block-max data. After the full
// blocks it describes the VInt tail, then the exhausted state.

#include <cstdint>

#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/core/doc_id.hpp"
#include "obrinda/schema/field.hpp"

namespace obrinda::postings {


// Skip entry length for what the term's postings hold: 5, 8 or 12 bytes.
constexpr std::size_t skip_entry_len(schema::IndexRecordOption option) {
  switch (option) {
    case schema::IndexRecordOption::kBasic: return 5;
    case schema::IndexRecordOption::kWithFreqs: return 8;
    case schema::IndexRecordOption::kWithFreqsAndPositions: return 12;
  }
  return 5;
}

struct BlockInfo {
  bool bitpacked = false;
  // Bit-packed blocks.
  std::uint8_t doc_num_bits = 0;
  bool strict_delta = false;
  std::uint8_t tf_num_bits = 0;
  std::uint32_t tf_sum = 0;
  std::uint8_t block_wand_fieldnorm_id = 0;
  std::uint32_t block_wand_term_freq = 0;  // a stored 255 reads as 4,294,967,295
  // The VInt tail.
  std::uint32_t num_docs = 0;
};

class SkipReader {
 public:
  SkipReader() = default;
  // Requires: `skip_data` holds whole entries of the option's length (checked by the caller).
  SkipReader(common::OwnedBytes skip_data, std::uint32_t doc_freq, schema::IndexRecordOption option);

  // Moves to the next block.
  void advance();
  // Advances until the current block's last document is at least `target`; whether it moved.
  bool seek(std::uint32_t target);

  const BlockInfo& block_info() const { return info_; }
  std::uint64_t byte_offset() const { return byte_offset_; }
  std::uint64_t position_offset() const { return position_offset_; }
  std::uint32_t last_doc_in_block() const { return last_doc_in_block_; }
  std::uint32_t last_doc_in_previous_block() const { return last_doc_in_previous_block_; }

 private:
  void read_skip_entry();
  // Passes, without reading them in full, the full blocks that end below `target` and have a
  // full block after them; the block reached still ends below it.
  void pass_full_blocks_below(std::uint32_t target);

  common::OwnedBytes data_;
  schema::IndexRecordOption option_ = schema::IndexRecordOption::kBasic;
  std::uint64_t byte_offset_ = 0;
  std::uint64_t position_offset_ = 0;
  std::uint32_t last_doc_in_block_ = kEndDoc;
  std::uint32_t last_doc_in_previous_block_ = 0;
  std::uint32_t remaining_docs_ = 0;
  BlockInfo info_;
};

}  // namespace obrinda::postings
