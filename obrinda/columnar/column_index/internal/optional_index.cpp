/*
 * Stores a set of rows in blocks of 65,536 and answers rank and select straight from the stored
 * bytes. The writer cuts the ascending rows into blocks and holds their metas back until all block
 * data is out. Open reads those metas and builds a table with one entry per block number, empty
 * blocks included, so that a row's high 16 bits index it directly. Rank adds a count within one
 * block to that block's starting rank; select goes the other way with a cursor that moves forward
 * over blocks and dense entries.
 */
#include "obrinda/columnar/column_index/internal/optional_index.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "obrinda/common/vint.hpp"

namespace obrinda::columnar {
namespace {

// Copying avoids unaligned access, as dense entries lie 10 bytes apart. The bytes are taken in
// machine order, which a little-endian machine shares with the stored form.
std::uint16_t load_u16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
std::uint32_t load_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint64_t load_u64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::unexpected<common::IoError> corrupted_optional(std::string_view detail) {
  return common::invalid_data("Corrupted optional index: " + std::string(detail));
}

// One dense entry: the bits of 64 positions and the rank of the first of them in the block.
struct DenseEntry {
  std::uint64_t bits;
  // At most 65,472 positions come before the last entry, so 16 bits are enough.
  std::uint16_t rank;
};
DenseEntry dense_entry(const std::uint8_t* block, std::uint32_t entry) {
  const std::uint8_t* p = block + std::size_t{entry} * kDenseEntryBytes;
  return {load_u64(p), load_u16(p + 8)};
}
// Requires a bit below 64, since a wider shift is undefined; callers pass p & 63. For bits 1011
// and bit 3 the mask is 0111, which leaves two bits.
std::uint32_t bits_below(std::uint64_t bits, std::uint32_t bit) {
  return static_cast<std::uint32_t>(std::popcount(bits & ((std::uint64_t{1} << bit) - 1)));
}

// Index of the first stored position not below p (n when all are below).
std::uint32_t sparse_lower_bound(const std::uint8_t* block, std::uint32_t n, std::uint16_t p) {
  std::uint32_t lo = 0;
  std::uint32_t hi = n;
  // Positions before lo are below p and those from hi on are not. For 3, 8, 20 and p = 8, hi drops
  // to 1, then lo rises to 1, the answer. With n = 0 nothing is read.
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (load_u16(block + 2 * mid) < p) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void append_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The data of one block: positions ascending, at least one.
void encode_block(std::span<const std::uint16_t> positions, std::vector<std::uint8_t>& out) {
  out.clear();
  if (positions.size() < kDenseBlockMinValues) {
    for (std::uint16_t p : positions) append_u16(out, p);
    return;
  }
  // Entries without bits carry the running rank, so every entry is written.
  std::uint64_t bits[kDenseEntries] = {};
  // Position 130 goes to entry 2, bit 2.
  for (std::uint16_t p : positions) bits[p >> 6] |= std::uint64_t{1} << (p & 63);
  std::uint32_t rank = 0;
  for (std::uint64_t word : bits) {
    append_u64(out, word);
    // The rank is written before this entry's own bits are added, so it counts earlier entries
    // only.
    append_u16(out, static_cast<std::uint16_t>(rank));
    rank += static_cast<std::uint32_t>(std::popcount(word));
  }
}

}  // namespace

common::IoResult<OptionalIndex> OptionalIndex::open(const common::OwnedBytes& bytes) {
  if (bytes.size() < 2) return corrupted_optional("shorter than its block count");
  const std::size_t body_end = bytes.size() - 2;
  const std::uint32_t num_metas = load_u16(bytes.data() + body_end);
  common::ByteCursor cursor(bytes.data(), body_end);
  auto rows = common::read_vint(cursor);
  if (!rows) return std::unexpected(rows.error());
  if (*rows > std::numeric_limits<std::uint32_t>::max()) return corrupted_optional("row count above 2^32 - 1");
  const auto num_rows = static_cast<std::uint32_t>(*rows);
  // The cursor now holds what follows the row count, so this is the row count's own length.
  const std::size_t data_start = body_end - cursor.size();
  if (std::size_t{4} * num_metas > cursor.size()) return corrupted_optional("block metas outside the bytes");
  const std::size_t table_start = body_end - std::size_t{4} * num_metas;
  auto block_data = bytes.slice(data_start, table_start);
  if (!block_data) return std::unexpected(block_data.error());

  // The sum is taken in 64 bits because it can pass 2^32. 65,537 rows give 2 blocks, and 0 rows
  // give none.
  const std::uint32_t num_blocks = static_cast<std::uint32_t>((std::uint64_t{num_rows} + kRowsPerBlock - 1) / kRowsPerBlock);
  auto metas = std::make_shared<std::vector<OptionalBlockMeta>>();
  metas->reserve(num_blocks);
  std::uint64_t rank_start = 0;
  std::uint64_t data_offset = 0;
  for (std::uint32_t i = 0; i < num_metas; ++i) {
    const std::uint32_t entry = load_u32(bytes.data() + table_start + 4 * std::size_t{i});
    const std::uint32_t block = entry & 0xFFFF;
    // The table's size is the next block number still open, so a smaller number is a repeat or a
    // step back.
    if (block < metas->size() || block >= num_blocks) return corrupted_optional("block numbers out of order");
    // Stored as n - 1 so that a full block of 65,536 fits in 16 bits; a listed block thus has at
    // least one value.
    const std::uint32_t num_vals = (entry >> 16) + 1;
    const bool dense = num_vals >= kDenseBlockMinValues;
    const std::uint64_t size = dense ? kDenseBlockBytes : 2 * std::uint64_t{num_vals};
    if (data_offset + size > block_data->size()) return corrupted_optional("block data outside the bytes");
    // Skipped blocks take the current rank, so a rank asked for inside one counts exactly the rows
    // with values before it.
    while (metas->size() < block) {
      metas->push_back({false, 0, static_cast<std::uint32_t>(rank_start), static_cast<std::uint32_t>(data_offset)});
    }
    // A dense count can be 65,536, which this field cannot hold, so it is left at 0.
    metas->push_back({dense, static_cast<std::uint16_t>(dense ? 0 : num_vals),
                      static_cast<std::uint32_t>(rank_start), static_cast<std::uint32_t>(data_offset)});
    rank_start += num_vals;
    data_offset += size;
  }
  if (rank_start > num_rows) return corrupted_optional("more values than rows");
  while (metas->size() < num_blocks) {
    metas->push_back({false, 0, static_cast<std::uint32_t>(rank_start), static_cast<std::uint32_t>(data_offset)});
  }
  return OptionalIndex(std::move(*block_data), std::move(metas), num_rows,
                       static_cast<std::uint32_t>(rank_start));
}

std::uint32_t OptionalIndex::rank(std::uint32_t row) const {
  // This also answers for an index of no rows, whose table is empty.
  if (row >= num_rows_) return num_non_nulls_;
  const OptionalBlockMeta& meta = (*metas_)[row >> 16];
  const auto p = static_cast<std::uint16_t>(row & 0xFFFF);
  if (!meta.dense) return meta.rank_start + sparse_lower_bound(block(meta), meta.num_vals, p);
  const DenseEntry e = dense_entry(block(meta), p >> 6);
  // Damaged entry ranks must not lead past the values.
  return std::min(meta.rank_start + e.rank + bits_below(e.bits, p & 63), num_non_nulls_);
}

std::optional<std::uint32_t> OptionalIndex::rank_if_exists(std::uint32_t row) const {
  if ((row >> 16) >= metas_->size()) return std::nullopt;
  const OptionalBlockMeta& meta = (*metas_)[row >> 16];
  const auto p = static_cast<std::uint16_t>(row & 0xFFFF);
  if (!meta.dense) {
    const std::uint32_t i = sparse_lower_bound(block(meta), meta.num_vals, p);
    // The end test comes first, because index num_vals lies past this block's positions.
    if (i == meta.num_vals || load_u16(block(meta) + 2 * i) != p) return std::nullopt;
    return meta.rank_start + i;
  }
  const DenseEntry e = dense_entry(block(meta), p >> 6);
  if ((e.bits >> (p & 63) & 1) == 0) return std::nullopt;
  const std::uint32_t rank = meta.rank_start + e.rank + bits_below(e.bits, p & 63);
  // A damaged rank is treated as a missing row, since callers use the result as an index, and the
  // multivalued index also reads the offset after it.
  if (rank >= num_non_nulls_) return std::nullopt;
  return rank;
}

void OptionalIndex::SelectCursor::load_block(std::uint32_t rank) {
  const std::vector<OptionalBlockMeta>& metas = *index_.metas_;
  // The first block whose rank_start is above `rank`; the block before it holds the rank.
  std::size_t next = (rank < rank_start_ ? 0 : block_) + 1;
  while (next < metas.size() && metas[next].rank_start <= rank) ++next;
  // Empty blocks share their starting rank with the block after them, so the walk passes them.
  // With starts 0, 5, 5, rank 5 lands in block 2, not in the empty block 1.
  block_ = static_cast<std::uint32_t>(next - 1);
  first_row_ = block_ << 16;
  rank_start_ = metas[block_].rank_start;
  // Without a next block the limit is set to the maximum, so later ranks stay here without another
  // search.
  next_block_rank_ = next < metas.size() ? metas[next].rank_start : std::numeric_limits<std::uint32_t>::max();
  // The hint is an entry number within one block and means nothing in another.
  entry_hint_ = 0;
}

std::uint32_t OptionalIndex::SelectCursor::select(std::uint32_t rank) {
  if (index_.metas_->empty()) return 0;
  // The limit starts at 0, so the first call always loads a block.
  if (rank < rank_start_ || rank >= next_block_rank_) load_block(rank);
  const OptionalBlockMeta& meta = (*index_.metas_)[block_];
  const std::uint8_t* data = index_.block(meta);
  const std::uint32_t r = rank - rank_start_;
  std::uint32_t row;
  if (!meta.dense) {
    // A rank below num_non_nulls() lands in a block with values; this answers for ranks past them.
    if (meta.num_vals == 0) return std::min(first_row_, index_.num_rows_ - 1);
    row = first_row_ + load_u16(data + 2 * std::min<std::uint32_t>(r, meta.num_vals - 1u));
  } else {
    // Ranks do not decrease, so the walk resumes at the last entry used. Entries of equal rank are
    // passed up to the last of them, which is the one holding the bit.
    std::uint32_t entry = entry_hint_;
    while (entry + 1 < kDenseEntries && dense_entry(data, entry + 1).rank <= r) ++entry;
    entry_hint_ = entry;
    const DenseEntry e = dense_entry(data, entry);
    std::uint64_t bits = e.bits;
    // Each step clears the lowest set bit, leaving the wanted one lowest. Bits 10110 with two
    // skips become 10000, so the offset is 4. Should damaged data run out of bits, countr_zero
    // gives 64 and the cap below applies.
    for (std::uint32_t skip = r >= e.rank ? r - e.rank : 0; skip > 0 && bits != 0; --skip) bits &= bits - 1;
    row = first_row_ + 64 * entry + static_cast<std::uint32_t>(std::countr_zero(bits));
  }
  return std::min(row, index_.num_rows_ - 1);
}

void OptionalIndex::select_batch(std::span<std::uint32_t> ranks) const {
  // One cursor serves the whole batch, so blocks and entries are walked once rather than searched
  // again for each rank.
  SelectCursor cursor(*this);
  for (std::uint32_t& r : ranks) r = cursor.select(r);
}

common::IoResult<void> optional_index_serialize(const RowIdSource& rows, std::uint32_t num_rows,
                                                common::Writer& out) {
  if (auto written = common::write_vint(num_rows, out); !written) return written;
  std::vector<std::uint8_t> metas;
  std::vector<std::uint16_t> positions;
  std::vector<std::uint8_t> block_bytes;
  std::uint32_t block = 0;
  std::uint32_t num_blocks = 0;

  auto flush = [&]() -> common::IoResult<void> {
    // The u16 count holds at most 65,535 blocks.
    if (num_blocks == 0xFFFF) {
      return common::io_fail(common::IoErrorKind::kInvalidInput,
                             "Optional index with values in all 65536 blocks cannot be stored");
    }
    encode_block(positions, block_bytes);
    if (auto written = out.write_all(block_bytes); !written) return written;
    // Needs at least one position, as the size minus one would wrap. Block 2 with three rows is
    // stored as 2 | 2 << 16 = 131074.
    append_u32(metas, block | static_cast<std::uint32_t>(positions.size() - 1) << 16);
    ++num_blocks;
    positions.clear();
    return {};
  };

  std::uint32_t buffer[256];
  auto cursor = rows.walk();
  while (const std::size_t n = cursor->read(buffer)) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t row = buffer[i];
      // The collected rows belong to the previous block, so they must be flushed before block
      // changes. The emptiness test covers a first row that lies beyond block 0.
      if ((row >> 16) != block && !positions.empty()) {
        if (auto flushed = flush(); !flushed) return flushed;
      }
      block = row >> 16;
      positions.push_back(static_cast<std::uint16_t>(row & 0xFFFF));
    }
  }
  // No later row arrives to flush the last block. An empty set has none and writes just the row
  // count and a zero meta count.
  if (!positions.empty()) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  // The count goes last because open finds the metas by stepping back from the end.
  append_u16(metas, static_cast<std::uint16_t>(num_blocks));
  return out.write_all(metas);
}

}  // namespace obrinda::columnar
