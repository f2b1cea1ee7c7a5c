#include "obrinda/postings/skip_reader.hpp"

#include <algorithm>

#include "obrinda/postings/internal/block_packer.hpp"

namespace obrinda::postings {

namespace {

std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::uint32_t stored_term_freq(std::uint8_t v) { return v == 255 ? 0xFFFFFFFFu : v; }

}  // namespace

SkipReader::SkipReader(common::OwnedBytes skip_data, std::uint32_t doc_freq,
                       schema::IndexRecordOption option)
    : data_(std::move(skip_data)),
      option_(option),
      last_doc_in_block_(doc_freq >= kBlockLen ? 0 : kEndDoc),
      remaining_docs_(doc_freq) {
  info_.num_docs = doc_freq;
  if (doc_freq >= kBlockLen) read_skip_entry();
}

void SkipReader::read_skip_entry() {
  const std::size_t len = skip_entry_len(option_);
  if (data_.size() < len) {
    // Checked when the postings were opened; a short entry ends the term.
    remaining_docs_ = 0;
    last_doc_in_block_ = kEndDoc;
    info_ = BlockInfo{};
    return;
  }
  const std::uint8_t* p = data_.data();
  last_doc_in_block_ = read_le32(p);
  BlockInfo info;
  info.bitpacked = true;
  info.doc_num_bits = p[4] & 0x1F;
  info.strict_delta = (p[4] & 0x40) != 0;
  if (len == 8) {
    info.tf_num_bits = p[5];
    info.block_wand_fieldnorm_id = p[6];
    info.block_wand_term_freq = stored_term_freq(p[7]);
  } else if (len == 12) {
    info.tf_num_bits = p[5];
    info.tf_sum = read_le32(p + 6);
    info.block_wand_fieldnorm_id = p[10];
    info.block_wand_term_freq = stored_term_freq(p[11]);
  }
  info_ = info;
  (void)data_.advance(len);  // `len` bytes were just read from data_
}

void SkipReader::advance() {
  if (info_.bitpacked) {
    remaining_docs_ -= kBlockLen;
    byte_offset_ += packed_block_len(info_.doc_num_bits) + packed_block_len(info_.tf_num_bits);
    position_offset_ += info_.tf_sum;
  } else {
    remaining_docs_ = 0;
    byte_offset_ = UINT64_MAX;
  }
  last_doc_in_previous_block_ = last_doc_in_block_;
  if (remaining_docs_ >= kBlockLen) {
    read_skip_entry();
  } else {
    last_doc_in_block_ = kEndDoc;
    info_ = BlockInfo{};
    info_.num_docs = remaining_docs_;
  }
}

void SkipReader::pass_full_blocks_below(std::uint32_t target) {
  // Each entry that ends below the target is passed as advance() would pass it, summing only
  // the lengths; the last one passed is then read in full.
  const std::size_t len = skip_entry_len(option_);
  const std::uint8_t* const first = data_.data();
  const std::uint8_t* const end = first + data_.size() / len * len;
  const std::uint8_t* p = first;
  std::uint64_t byte_offset = byte_offset_;
  std::uint64_t position_offset = position_offset_;
  std::uint32_t remaining = remaining_docs_;
  std::uint32_t previous = last_doc_in_previous_block_;
  std::uint32_t last = last_doc_in_block_;
  std::uint8_t doc_bits = info_.doc_num_bits;
  std::uint8_t tf_bits = info_.tf_num_bits;
  std::uint32_t tf_sum = info_.tf_sum;
  while (p != end && remaining - kBlockLen >= kBlockLen && read_le32(p) < target) {
    byte_offset += packed_block_len(doc_bits) + packed_block_len(tf_bits);
    position_offset += tf_sum;
    remaining -= kBlockLen;
    previous = last;
    last = read_le32(p);
    doc_bits = p[4] & 0x1F;
    tf_bits = len > 5 ? p[5] : 0;
    tf_sum = len == 12 ? read_le32(p + 6) : 0;
    p += len;
  }
  if (p == first) return;
  byte_offset_ = byte_offset;
  position_offset_ = position_offset;
  remaining_docs_ = remaining;
  last_doc_in_previous_block_ = previous;
  (void)data_.advance(static_cast<std::size_t>(p - first) - len);  // entries just read from data_
  read_skip_entry();
}

bool SkipReader::seek(std::uint32_t target) {
  target = std::min(target, kEndDoc);  // the exhausted state's last document ends every seek
  if (last_doc_in_block_ >= target) return false;
  if (info_.bitpacked) pass_full_blocks_below(target);
  // A damaged skip list whose last entry lies below the target ends in the VInt tail and then
  // the exhausted state, whose last document is END_DOC: the loop always ends.
  while (last_doc_in_block_ < target) advance();
  return true;
}

}  // namespace obrinda::postings
