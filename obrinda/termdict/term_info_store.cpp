/*
 * Packs term infos into blocks and reads single ones back by ordinal without unpacking their
 * neighbours. The writer collects up to 256 infos in pending_, turns them into one block meta plus
 * a run of bits, and puts header, metas and data out together on flush. The reader checks every
 * meta once in open(), and lookups then rely on those checks when they compute bit addresses.
 * Writer and reader must agree on the field order inside an entry and on the closing pair of end
 * offsets after the last one.
 */
#include "obrinda/termdict/term_info_store.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace obrinda::termdict {

namespace {

// A field can begin at bit 7 of a byte, and 7 + 56 = 63 bits still fit in one 8-byte load.
constexpr std::uint32_t kMaxBits = 56;

// Assembling byte by byte makes the result independent of the host's byte order and of the
// pointer's alignment; n is at most 8.
std::uint64_t load_le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

void append_le(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Ends are stored as 32-bit lengths at bytes 12 and 24 of the 28. An end before its start is
// stored as length 0 and reads back as an empty range.
void append_term_info(std::vector<std::uint8_t>& out, const TermInfo& info) {
  auto len = [](std::uint64_t start, std::uint64_t end) { return end < start ? 0 : end - start; };
  append_le(out, info.doc_freq, 4);
  append_le(out, info.postings_start, 8);
  append_le(out, len(info.postings_start, info.postings_end), 4);
  append_le(out, info.positions_start, 8);
  append_le(out, len(info.positions_start, info.positions_end), 4);
}

TermInfo read_term_info(const std::uint8_t* p) {
  TermInfo info;
  info.doc_freq = static_cast<std::uint32_t>(load_le(p, 4));
  info.postings_start = load_le(p + 4, 8);
  info.postings_end = info.postings_start + load_le(p + 12, 4);
  info.positions_start = load_le(p + 16, 8);
  info.positions_end = info.positions_start + load_le(p + 24, 4);
  return info;
}

// Widths above 56 bits are written as 64, which readers refuse.
std::uint32_t bits64(std::uint64_t v) {
  const auto bits = static_cast<std::uint32_t>(std::bit_width(v));
  return bits > kMaxBits ? 64 : bits;
}

// Packs values lowest bit first into a 64-bit word that is written out when full. Between calls
// used_ stays below 64, which keeps the shift in write() defined.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void write(std::uint64_t value, std::uint32_t bits) {
    if (bits == 0) return;
    // Bits above the width would spill into the next field. Width 64 needs no mask, and shifting
    // by 64 would be undefined.
    if (bits < 64) value &= (std::uint64_t{1} << bits) - 1;
    acc_ |= value << used_;  // used_ < 64
    if (used_ + bits >= 64) {
      append_le(out_, acc_, 8);
      // The full word took the low bits of the value and the rest starts the next word. With used_
      // = 60 and a 9-bit value, 4 bits complete the word, value >> 4 keeps the other 5, and used_
      // becomes 5.
      const std::uint32_t taken = 64 - used_;
      acc_ = taken >= 64 ? 0 : value >> taken;
      used_ = used_ + bits - 64;
    } else {
      used_ += bits;
    }
  }
  // Rounds up to whole bytes, so 10 leftover bits take 2 bytes and the next block starts on a byte
  // boundary.
  void close() { append_le(out_, acc_, static_cast<int>((used_ + 7) / 8)); }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  std::uint32_t used_ = 0;
};

}  // namespace

common::IoResult<void> TermInfoStoreWriter::write_term_info(const TermInfo& info) {
  if (pending_.empty()) {
    constexpr std::uint64_t kMaxLen = 0xFFFFFFFFu;
    // Each end is compared with its start first, because the unsigned difference would wrap for a
    // reversed range.
    if ((info.postings_end > info.postings_start && info.postings_end - info.postings_start > kMaxLen) ||
        (info.positions_end > info.positions_start &&
         info.positions_end - info.positions_start > kMaxLen)) {
      return common::io_fail(common::IoErrorKind::kInvalidInput,
                             "A term's postings or positions take 4 GiB or more");
    }
  }
  ++num_terms_;
  pending_.push_back(info);
  if (pending_.size() == kTermInfoBlockLen) serialize_block();
  return {};
}

// Needs at least one pending info, since the first becomes the block's reference.
void TermInfoStoreWriter::serialize_block() {
  const TermInfo& ref = pending_.front();
  // With ascending ranges the last end is the largest offset in the block, so its width also holds
  // every start.
  const std::uint64_t postings_end = pending_.back().postings_end - ref.postings_start;
  const std::uint64_t positions_end = pending_.back().positions_end - ref.positions_start;
  std::uint32_t max_doc_freq = 0;
  // The reference keeps its doc_freq in full in the meta, so it doesn't count here. A block with
  // one entry gets width 0.
  for (std::size_t i = 1; i < pending_.size(); ++i) max_doc_freq = std::max(max_doc_freq, pending_[i].doc_freq);
  const auto dfb = static_cast<std::uint32_t>(std::bit_width(max_doc_freq));
  const std::uint32_t pb = bits64(postings_end);
  const std::uint32_t qb = bits64(positions_end);

  // The offset is taken before this block's bits are appended, so it marks where they begin.
  append_le(metas_, data_.size(), 8);
  append_term_info(metas_, ref);
  metas_.push_back(static_cast<std::uint8_t>(dfb));
  metas_.push_back(static_cast<std::uint8_t>(pb));
  metas_.push_back(static_cast<std::uint8_t>(qb));

  BitWriter bits(data_);
  for (std::size_t i = 1; i < pending_.size(); ++i) {
    // No end is written per entry: a reader takes the next entry's start instead, which is right
    // only when ranges are adjacent.
    bits.write(pending_[i].postings_start - ref.postings_start, pb);
    bits.write(pending_[i].positions_start - ref.positions_start, qb);
    bits.write(pending_[i].doc_freq, dfb);
  }
  // These two offsets stand where the next entry's starts would be, and so supply the last entry's
  // ends.
  bits.write(postings_end, pb);
  bits.write(positions_end, qb);
  bits.close();
  // Comes last because ref points into pending_.
  pending_.clear();
}

common::IoResult<void> TermInfoStoreWriter::flush_term_info_block(common::Writer& out) {
  // The last block is usually partial, and it must be packed before the header records the table
  // length.
  if (!pending_.empty()) serialize_block();
  std::vector<std::uint8_t> header;
  append_le(header, metas_.size(), 8);
  append_le(header, num_terms_, 8);
  if (auto w = out.write_all(header); !w) return w;
  if (auto w = out.write_all(metas_); !w) return w;
  return out.write_all(data_);
}

common::IoResult<TermInfoStore> TermInfoStore::open(common::OwnedBytes bytes) {
  if (bytes.size() < 16) {
    return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
  }
  const std::uint64_t table_len = load_le(bytes.data(), 8);
  const std::uint64_t num_terms = load_le(bytes.data() + 8, 8);
  // Subtracting from the size, already known to be at least 16, can't wrap as adding to an
  // unchecked length could.
  if (table_len > bytes.size() - 16 || table_len % kBlockMetaLen != 0) {
    return common::invalid_data("Term info store block table does not fit its bytes");
  }
  const std::uint64_t num_blocks = table_len / kBlockMetaLen;
  // Rounds up without adding to num_terms, which could overflow: 300 terms give 1 + 1 = 2 blocks.
  if (num_blocks != num_terms / kTermInfoBlockLen + (num_terms % kTermInfoBlockLen != 0)) {
    return common::invalid_data("Term info store block table does not match its term count");
  }
  TermInfoStore store;
  auto metas = bytes.slice(16, 16 + table_len);
  auto data = bytes.slice(16 + table_len, bytes.size());
  if (!metas || !data) return common::invalid_data("Term info store block table does not fit its bytes");
  store.metas_ = std::move(*metas);
  store.data_ = std::move(*data);
  store.num_terms_ = num_terms;
  for (std::uint64_t b = 0; b < num_blocks; ++b) {
    const std::uint8_t* meta = store.metas_.data() + b * kBlockMetaLen;
    const std::uint64_t offset = load_le(meta, 8);
    const std::uint32_t dfb = meta[36], pb = meta[37], qb = meta[38];
    if (dfb > kMaxBits || pb > kMaxBits || qb > kMaxBits) {
      return common::invalid_data("assertion failed: num_bits <= 56");
    }
    // The count check above guarantees at least one entry per block, so entries - 1 can't wrap.
    // For 300 terms, block 1 has 300 - 256 = 44.
    const std::uint64_t entries = std::min<std::uint64_t>(kTermInfoBlockLen, num_terms - b * kTermInfoBlockLen);
    // The reference takes no data bits, and the closing ends add pb + qb. With 44 entries and
    // widths dfb 3, pb 9 and qb 8 that is 43 * 20 + 17 = 877 bits, or 110 bytes.
    const std::uint64_t block_bits = (entries - 1) * (dfb + pb + qb) + pb + qb;
    if (offset > store.data_.size() || (block_bits + 7) / 8 > store.data_.size() - offset) {
      return common::invalid_data("Term info store block data lies outside the store");
    }
  }
  return store;
}

void TermInfoStore::prefetch_meta(std::uint64_t ordinal) const {
  const std::uint64_t block = ordinal / kTermInfoBlockLen;
  if (ordinal >= num_terms_ || (block + 1) * kBlockMetaLen > metas_.size()) return;
  const std::uint8_t* meta = metas_.data() + block * kBlockMetaLen;
  __builtin_prefetch(meta);
  // A 39-byte meta may straddle two cache lines, so its last byte is requested as well.
  __builtin_prefetch(meta + kBlockMetaLen - 1);
}

void TermInfoStore::prefetch_entry(std::uint64_t ordinal) const {
  const std::uint64_t block = ordinal / kTermInfoBlockLen;
  const std::uint64_t inner = ordinal % kTermInfoBlockLen;
  // A block's first entry lies wholly in the meta, so there is no data to load for it. An ordinal
  // out of range is ignored here and left for the lookup to report.
  if (inner == 0 || ordinal >= num_terms_ || (block + 1) * kBlockMetaLen > metas_.size()) return;
  const std::uint8_t* meta = metas_.data() + block * kBlockMetaLen;
  const std::uint64_t w = std::uint64_t{meta[36]} + meta[37] + meta[38];
  const std::uint64_t byte = load_le(meta, 8) + (inner - 1) * w / 8;
  if (byte < data_.size()) __builtin_prefetch(data_.data() + byte);
}

common::IoResult<TermInfo> TermInfoStore::lookup_term_info(std::uint64_t ordinal) const {
  const std::uint64_t block = ordinal / kTermInfoBlockLen;
  const std::uint64_t inner = ordinal % kTermInfoBlockLen;
  if (ordinal >= num_terms_ || (block + 1) * kBlockMetaLen > metas_.size()) {
    return common::invalid_data("Failed to deserialize terminfoblockmeta");
  }
  const std::uint8_t* meta = metas_.data() + block * kBlockMetaLen;
  // The reference follows the 8-byte data offset.
  TermInfo ref = read_term_info(meta + 8);
  if (inner == 0) return ref;
  const std::uint32_t dfb = meta[36], pb = meta[37], qb = meta[38];
  const std::uint64_t offset = load_le(meta, 8);
  const std::uint8_t* data = data_.data() + offset;
  const std::size_t data_len = data_.size() - offset;
  // Bytes past the data area read as zero.
  auto field = [&](std::uint64_t address, std::uint32_t width) -> std::uint64_t {
    if (width == 0) return 0;
    std::uint8_t word[8] = {};
    const std::uint64_t byte = address / 8;
    // Near the end of the data fewer than 8 bytes may remain, so only those are copied.
    if (byte < data_len) std::memcpy(word, data + byte, std::min<std::uint64_t>(8, data_len - byte));
    return (load_le(word, 8) >> (address % 8)) & ((std::uint64_t{1} << width) - 1);
  };
  const std::uint64_t w = dfb + pb + qb;
  // Entry 1 starts at bit 0, as the reference is not in the data. With w = 20, entry 3 starts at
  // bit 40.
  const std::uint64_t a = (inner - 1) * w;
  TermInfo info;
  info.postings_start = ref.postings_start + field(a, pb);
  // One entry further on lies the next start, or after the last entry the closing end offset.
  info.postings_end = ref.postings_start + field(a + w, pb);
  info.positions_start = ref.positions_start + field(a + pb, qb);
  info.positions_end = ref.positions_start + field(a + w + pb, qb);
  info.doc_freq = static_cast<std::uint32_t>(field(a + pb + qb, dfb));
  return info;
}

}  // namespace obrinda::termdict
