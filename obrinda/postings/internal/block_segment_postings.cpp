#include "obrinda/postings/internal/block_segment_postings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "obrinda/common/vint.hpp"
#include "obrinda/core/damage_note.hpp"

namespace obrinda::postings {

namespace {

std::unexpected<common::IoError> corrupt(const std::string& what) {
  return common::invalid_data("Data corrupted: postings " + what);
}

// Decodes up to `n` VInts from `cursor` into out[i] (running sum from `base` when `sum`).
// Stops early on bytes that end inside a VInt (checked when the postings are opened).
std::size_t decode_vints(common::ByteCursor& cursor, std::size_t n, std::uint32_t base, bool sum,
                         std::uint32_t* out) {
  const std::uint8_t* p = cursor.data();
  const std::uint8_t* const end = p + cursor.size();
  std::uint32_t value = base;
  std::size_t i = 0;
  for (; i < n; ++i) {
    std::uint64_t v = 0;
    // Values of one to four bytes (every delta and frequency below 2^28) come out of one
    // four-byte load without a branch on their length: a tail's lengths vary from value to
    // value (a rare term's deltas take three bytes, a common one's one or two).
    if constexpr (std::endian::native == std::endian::little) {
      if (end - p >= 4) {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        const std::uint32_t stops = word & 0x80808080u;
        if (stops != 0) {
          const unsigned len = (static_cast<unsigned>(std::countr_zero(stops)) >> 3) + 1;
          const std::uint32_t all = (word & 0x7Fu) | ((word >> 1) & 0x3F80u) | ((word >> 2) & 0x1FC000u) |
                                    ((word >> 3) & 0xFE00000u);
          const std::uint32_t value_bits = all & ((std::uint32_t{1} << (7 * len)) - 1);
          p += len;
          value = sum ? value + value_bits : value_bits;
          out[i] = value;
          continue;
        }
      }
    }
    // Near the end, one or two bytes are read without testing the end byte by byte.
    if (end - p >= 2) {
      const std::uint32_t b0 = p[0];
      if (b0 & 0x80) {
        p += 1;
        value = sum ? value + (b0 & 0x7Fu) : (b0 & 0x7Fu);
        out[i] = value;
        continue;
      }
      const std::uint32_t b1 = p[1];
      if (b1 & 0x80) {
        p += 2;
        v = b0 | (b1 & 0x7Fu) << 7;
        value = sum ? value + static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
        out[i] = value;
        continue;
      }
    }
    unsigned shift = 0;
    for (;;) {
      if (p == end) {
        cursor = cursor.last(0);
        return i;
      }
      const std::uint8_t b = *p++;
      v |= std::uint64_t{b & 0x7Fu} << (shift % 64);  // as read_vint: groups past the tenth wrap
      shift += 7;
      if (b & 0x80) break;
    }
    value = sum ? value + static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    out[i] = value;
  }
  cursor = cursor.subspan(static_cast<std::size_t>(p - cursor.data()));
  return n;
}

// Whether `n` VInts can be read off `cursor` (advanced past them): a VInt ends at each byte
// with the high bit set.
bool skip_vints(common::ByteCursor& cursor, std::size_t n) {
  if (n == 0) return true;
  std::size_t i = 0;
  for (; i + 8 <= cursor.size(); i += 8) {  // eight bytes at a time while more VInts remain
    std::uint64_t word;
    std::memcpy(&word, cursor.data() + i, 8);
    // The high bits summed by one multiplication (each byte adds 0 or 1 into the top byte):
    // the build targets processors without a population count instruction, and its library
    // call cost more than the loop.
    const auto ends = static_cast<std::size_t>((((word & 0x8080808080808080ull) >> 7) * 0x0101010101010101ull) >> 56);
    if (ends >= n) break;
    n -= ends;
  }
  for (; i < cursor.size(); ++i) {
    n -= cursor[i] >> 7;
    if (n == 0) {
      cursor = cursor.subspan(i + 1);
      return true;
    }
  }
  cursor = cursor.last(0);
  return false;
}

// Whether `docs[0..n)` can follow `previous`, the last document of the block before (0 before
// the first block): strictly ascending, above `previous` (or 0 at the very start), below END_DOC.
// Damaged widths or skip entries decode to sums that wrap around or jump past the skip data.
bool docs_follow(const std::uint32_t* docs, std::size_t n, std::uint32_t previous) {
  if (n == 0) return true;
  if (docs[0] < previous || (docs[0] == previous && previous != 0) || docs[n - 1] >= kEndDoc) return false;
  // Signed differences: every value lies in [docs[0], docs[n - 1]] below 2^31 once ascending.
  bool ascending = true;
  for (std::size_t i = 1; i < n; ++i) {
    ascending &= static_cast<std::int32_t>(docs[i]) > static_cast<std::int32_t>(docs[i - 1]);
  }
  return ascending;
}

// Freed block buffers kept for the thread's next cursors: a query opens a few per term and
// segment, and the same sizes come back query after query.
constexpr std::size_t kKeptBuffers = 64;
thread_local bool t_buffers_gone = false;
struct KeptBuffers {
  std::vector<std::unique_ptr<BlockBuffers>> free;
  ~KeptBuffers() { t_buffers_gone = true; }
};
thread_local KeptBuffers t_kept_buffers;

}  // namespace

void RecycleBlockBuffers::operator()(BlockBuffers* buffers) const {
  std::unique_ptr<BlockBuffers> owned(buffers);
  if (t_buffers_gone) return;
  auto& free = t_kept_buffers.free;
  if (free.size() < kKeptBuffers) free.push_back(std::move(owned));
}

BlockBuffersPtr acquire_block_buffers() {
  if (!t_buffers_gone && !t_kept_buffers.free.empty()) {
    auto& free = t_kept_buffers.free;
    BlockBuffersPtr buffers(free.back().release());
    free.pop_back();
    return buffers;
  }
  return BlockBuffersPtr(std::make_unique<BlockBuffers>().release());
}

common::IoResult<BlockSegmentPostings> BlockSegmentPostings::open(
    std::uint32_t doc_freq, common::OwnedBytes bytes, schema::IndexRecordOption record_option,
    schema::IndexRecordOption requested, bool defer_first_block) {
  using schema::IndexRecordOption;
  BlockSegmentPostings postings;
  postings.doc_freq_ = doc_freq;
  const std::uint32_t full_blocks = doc_freq / kBlockLen;
  common::OwnedBytes skip_data;
  if (doc_freq >= kBlockLen) {
    common::ByteCursor cursor = bytes.span();
    auto skip_len = common::read_vint(cursor);
    if (!skip_len) return std::unexpected(skip_len.error());
    const std::size_t header = bytes.size() - cursor.size();
    if (*skip_len > cursor.size()) return corrupt("skip data runs past the term's bytes");
    auto skip = bytes.slice(header, header + *skip_len);
    auto rest = bytes.slice(header + *skip_len, bytes.size());
    if (!skip || !rest) return corrupt("skip data runs past the term's bytes");
    skip_data = std::move(*skip);
    bytes = std::move(*rest);
    // Written without frequencies although the field keeps them: 5-byte entries.
    if (skip_data.size() < 8 * std::uint64_t{full_blocks}) record_option = IndexRecordOption::kBasic;
    if (skip_data.size() != skip_entry_len(record_option) * std::uint64_t{full_blocks}) {
      return corrupt("skip data does not hold one entry per block");
    }
  }
  postings.data_ = std::move(bytes);
  // The first block and the tail are read below (the tail's bounds are checked here): their
  // loads start while the skip entries are walked.
  if (!postings.data_.empty()) {
    __builtin_prefetch(postings.data_.data());
    __builtin_prefetch(postings.data_.data() + postings.data_.size() - 1);
  }

  // Every full block and the tail must lie inside the data.
  const std::size_t entry_len = skip_entry_len(record_option);
  std::uint64_t full_len = 0;
  for (std::uint32_t b = 0; b < full_blocks; ++b) {
    const std::uint8_t* entry = skip_data.data() + b * entry_len;
    const std::uint32_t tf_bits = entry_len > 5 ? entry[5] : 0;
    if (tf_bits > 32) return corrupt("block has a term frequency width above 32");
    full_len += packed_block_len(entry[4] & 0x1F) + packed_block_len(tf_bits);
  }
  if (full_len > postings.data_.size()) return corrupt("blocks run past the term's bytes");
  common::ByteCursor tail = postings.data_.span().subspan(full_len);
  const std::uint32_t tail_docs = doc_freq % kBlockLen;
  if (!skip_vints(tail, tail_docs)) return corrupt("tail runs past the term's bytes");
  if (!tail.empty() && !skip_vints(tail, tail_docs)) {
    return corrupt("tail frequencies run past the term's bytes");
  }

  postings.skip_ = SkipReader(std::move(skip_data), doc_freq, record_option);
  postings.buffers_ = acquire_block_buffers();
  if (record_option == IndexRecordOption::kBasic) {
    postings.freq_mode_ = FreqReadMode::kNoFreq;
  } else if (requested == IndexRecordOption::kBasic) {
    postings.freq_mode_ = FreqReadMode::kSkipFreq;
  } else {
    postings.freq_mode_ = FreqReadMode::kReadFreq;
  }
  // The first block's load writes every document slot.
  postings.reset_freqs();
  if (defer_first_block && postings.defer_first_block()) return postings;
  postings.load_block();
  return postings;
}

BlockSegmentPostings BlockSegmentPostings::empty() {
  BlockSegmentPostings postings;
  postings.skip_ = SkipReader(common::OwnedBytes(), 0, schema::IndexRecordOption::kBasic);
  postings.buffers_ = acquire_block_buffers();
  postings.reset_buffers();
  postings.loaded_ = true;
  return postings;
}

void BlockSegmentPostings::reset_buffers() {
  std::fill(std::begin(buffers_->docs), std::end(buffers_->docs), kEndDoc);
  reset_freqs();
}

void BlockSegmentPostings::reset_freqs() {
  std::fill(std::begin(buffers_->freqs), std::end(buffers_->freqs), 1u);
  doc_len_ = 0;
  freq_len_ = 0;
  pending_freqs_ = nullptr;
  pending_tail_ = false;
}

void BlockSegmentPostings::load_block() {
  if (loaded_) return;
  loaded_ = true;
  first_doc_only_ = false;
  const BlockInfo& info = skip_.block_info();
  const std::uint64_t offset = skip_.byte_offset();
  const std::uint32_t previous = skip_.last_doc_in_previous_block();
  if (info.bitpacked) {
    // open() checked that every full block lies inside the data.
    ++blocks_decoded_;
    std::uint32_t* const docs = buffers_->docs;
    const std::uint8_t* p = data_.data() + offset;
    if (info.strict_delta) {
      p += unpack_block_strictly_sorted(p, previous, previous != 0, info.doc_num_bits, docs);
    } else {
      p += unpack_block_sorted(p, previous, info.doc_num_bits, docs);
    }
    doc_len_ = kBlockLen;
    // Strict deltas of at most 24 bits cannot wrap from a predecessor below END_DOC (128
    // deltas add up to at most 2^31): the documents ascend above it by construction.
    const bool ascending = info.strict_delta && info.doc_num_bits <= 24 && previous < kEndDoc;
    // The block must end on the document its skip entry names: seeks trust the skip data.
    if (docs[kBlockLen - 1] != skip_.last_doc_in_block() || docs[kBlockLen - 1] >= kEndDoc ||
        (!ascending && !docs_follow(docs, kBlockLen, previous))) {
      mark_damaged("postings block contradicts its skip entry");
      return;
    }
    if (freq_mode_ == FreqReadMode::kReadFreq) {
      single_freq_reads_ = 0;
      pending_tail_ = false;
      pending_freqs_ = p;
      pending_tf_bits_ = info.tf_num_bits;
      pending_strict_delta_ = info.strict_delta;
      freq_len_ = kBlockLen;
    }
    return;
  }
  unpack_pending_freqs();  // a tail without frequencies keeps the previous block's
  std::uint32_t* const docs = buffers_->docs;
  std::fill(docs, docs + kBlockLen, kEndDoc);
  doc_len_ = 0;
  if (info.num_docs == 0 || offset > data_.size()) return;
  common::ByteCursor cursor = data_.span().subspan(offset);
  doc_len_ = decode_vints(cursor, info.num_docs, previous, true, docs);
  if (!docs_follow(docs, doc_len_, previous)) {
    mark_damaged("postings tail does not ascend past its last block");
    return;
  }
  if (freq_mode_ == FreqReadMode::kReadFreq && !cursor.empty()) {
    // Decoded on first use, as a packed block's: the tail's documents are often only tested.
    single_freq_reads_ = 0;
    pending_freqs_ = cursor.data();
    pending_tail_ = true;
    freq_len_ = doc_len_;
  }
}

bool BlockSegmentPostings::defer_first_block() {
  const BlockInfo& info = skip_.block_info();
  if (!info.bitpacked || skip_.byte_offset() != 0) return false;
  // Document 0 of the block is the low bits of its first word: its first delta, which is the
  // document itself (nothing precedes the first block). A value that cannot be the first of
  // the block is left to the decoding, which notes the damage.
  const std::uint8_t* const p = data_.data();
  std::uint32_t word = 0;
  if (info.doc_num_bits != 0) std::memcpy(&word, p, 4);
  const std::uint32_t first =
      info.doc_num_bits >= 32 ? word : word & ((std::uint32_t{1} << info.doc_num_bits) - 1);
  if (first > skip_.last_doc_in_block() || first >= kEndDoc) return false;
  std::fill(std::begin(buffers_->docs), std::end(buffers_->docs), first);
  doc_len_ = kBlockLen;
  if (freq_mode_ == FreqReadMode::kReadFreq) {
    single_freq_reads_ = 0;
    pending_tail_ = false;
    pending_freqs_ = p + packed_block_len(info.doc_num_bits);
    pending_tf_bits_ = info.tf_num_bits;
    pending_strict_delta_ = info.strict_delta;
    freq_len_ = kBlockLen;
  }
  first_doc_only_ = true;
  return true;
}

void BlockSegmentPostings::mark_damaged(const char* comment) {
  core::note_data_damage(comment);
  damaged_ = true;
  first_doc_only_ = false;
  skip_ = SkipReader(common::OwnedBytes(), 0, schema::IndexRecordOption::kBasic);
  reset_buffers();
  block_max_score_.reset();
  loaded_ = true;
}

void BlockSegmentPostings::unpack_freqs() const {
  if (pending_tail_) {
    // open() checked that the tail's frequencies lie inside the data.
    std::uint32_t* const freqs = buffers_->freqs;
    std::fill(freqs, freqs + kBlockLen, kEndDoc);
    const std::uint8_t* const end = data_.data() + data_.size();
    common::ByteCursor cursor(pending_freqs_, static_cast<std::size_t>(end - pending_freqs_));
    freq_len_ = decode_vints(cursor, freq_len_, 0, false, freqs);
    pending_tail_ = false;
    pending_freqs_ = nullptr;
    return;
  }
  unpack_block(pending_freqs_, pending_tf_bits_, buffers_->freqs);
  if (pending_strict_delta_) {
    for (auto& f : buffers_->freqs) f += 1;
  }
  pending_freqs_ = nullptr;
}

std::uint32_t BlockSegmentPostings::pending_freq(std::size_t index) const {
  // Past a few single reads the block is being walked: unpacking it whole is cheaper. A
  // tail's VInts cannot be read at an index without those before it.
  if (pending_tail_ || ++single_freq_reads_ > 8) {
    unpack_freqs();
    return buffers_->freqs[index];
  }
  // Value i is row i / 4 of lane i % 4; bits 32k.. of lane j are the word at byte 16k + 4j.
  const std::uint32_t bits = pending_tf_bits_;
  std::uint32_t value = 0;
  if (bits != 0) {
    const std::size_t lane = index % 4;
    const std::size_t bit = index / 4 * bits;
    const std::size_t word = bit / 32;
    const std::size_t shift = bit % 32;
    auto load = [&](std::size_t k) {
      std::uint32_t w;
      std::memcpy(&w, pending_freqs_ + 16 * k + 4 * lane, 4);
      return w;
    };
    std::uint64_t wide = load(word) >> shift;
    if (shift + bits > 32) wide |= std::uint64_t{load(word + 1)} << (32 - shift);
    value = static_cast<std::uint32_t>(bits == 32 ? wide : wide & ((std::uint64_t{1} << bits) - 1));
  }
  return pending_strict_delta_ ? value + 1 : value;
}

void BlockSegmentPostings::advance() {
  skip_.advance();
  block_max_score_.reset();
  loaded_ = false;
  load_block();
}

std::size_t BlockSegmentPostings::skip_to_block(std::uint32_t target) {
  target = std::min(target, kEndDoc);
  if (skip_.seek(target)) {
    block_max_score_.reset();
    loaded_ = false;
  }
  load_block();
  for (;;) {
    std::size_t start = 0;
    const std::uint32_t* const docs = buffers_->docs;
    for (std::size_t half : {64, 32, 16, 8, 4, 2}) {
      if (docs[start + half - 1] < target) start += half;
    }
    const std::size_t index = docs[start] < target ? start + 1 : start;
    if (index < kBlockLen) return index;
    // Only damaged data has a block whose documents all lie below its own last document.
    advance();
  }
}

void BlockSegmentPostings::shallow_seek(std::uint32_t target) {
  if (skip_.seek(target)) {
    block_max_score_.reset();
    loaded_ = false;
  }
}

float BlockSegmentPostings::block_max_score(const fieldnorm::FieldnormReader& fieldnorms,
                                            const scoring::Bm25TermWeight& weight) {
  if (block_max_score_) return *block_max_score_;
  const BlockInfo& info = skip_.block_info();
  if (info.bitpacked) {
    block_max_score_ = weight.score(info.block_wand_fieldnorm_id, info.block_wand_term_freq);
    return *block_max_score_;
  }
  if (!loaded_) return weight.max_score();
  unpack_pending_freqs();
  float best = 0.0f;
  const std::size_t n = std::min(doc_len_, freq_len_);
  for (std::size_t i = 0; i < n; ++i) {
    const float score = weight.score(fieldnorms.fieldnorm_id(buffers_->docs[i]), buffers_->freqs[i]);
    if (!std::isnan(score) && score > best) best = score;
  }
  block_max_score_ = best;
  return best;
}

}  // namespace obrinda::postings
