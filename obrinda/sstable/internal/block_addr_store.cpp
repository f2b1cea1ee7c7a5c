/*
 * Packs block addresses into fixed-length group records plus bit-packed residuals, and finds them
 * again by block number or by key ordinal. The writer queues addresses; a flush fits one line to
 * the offsets and one to the first ordinals, then stores each value's signed distance from its
 * line. Reading recomputes the line and adds the residual back, so both sides must agree on bit
 * order and bias. Only the last block's end is stored; other ends are read from the next block's
 * start, so pushed blocks must lie back to back. A final flush is needed after the last push to
 * write a partly filled group.
 */
#include "obrinda/sstable/internal/block_addr_store.hpp"

#include <bit>
#include <cstring>

namespace obrinda::sstable {
namespace {

// Does no bounds check: at + width must not exceed bytes.size(). open() tests the size first, and
// decode() relies on getting a full record.
std::uint64_t load_le(std::span<const std::uint8_t> bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
  return v;
}

void store_le(std::vector<std::uint8_t>& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Makes signed residuals storable as unsigned ones: added before packing, subtracted after
// reading. Width 8 gives 128, so a residual of -75 is stored as 53. The shift needs a width of at
// least 1.
std::uint64_t bias(unsigned width) { return std::uint64_t{1} << (width - 1); }

// The `width`-bit value at bit `pos`: 8 bytes from pos / 8, bytes past the end read as 0.
std::uint64_t read_bits(std::span<const std::uint8_t> data, std::uint64_t pos, unsigned width) {
  const std::uint64_t at = pos / 8;
  std::uint64_t word = 0;
  for (std::uint64_t i = 0; i < 8 && at + i < data.size(); ++i) {
    word |= std::uint64_t{data[at + i]} << (8 * i);
  }
  // At most 56 bits shifted by at most 7 end at bit 63, so the 8 loaded bytes hold the whole
  // value.
  return (word >> (pos % 8)) & ((std::uint64_t{1} << width) - 1);
}

// Ors a value of at most 56 bits in at bit `pos`; `data` grows as needed.
void write_bits(std::vector<std::uint8_t>& data, std::size_t base, std::uint64_t pos,
                std::uint64_t value, unsigned width) {
  value &= (std::uint64_t{1} << width) - 1;
  value <<= pos % 8;
  const std::size_t at = base + pos / 8;
  // Grows to 8 full bytes so the loop below can or them in without a bounds test. The surplus zero
  // bytes are trimmed at the end of the flush.
  if (data.size() < at + 8) data.resize(at + 8, 0);
  for (int i = 0; i < 8; ++i) data[at + i] |= static_cast<std::uint8_t>(value >> (8 * i));
}

// A block's position i within its group, counted from 1, and its distance y from the group's first
// value.
struct Point {
  std::uint64_t i;
  std::uint64_t y;
};

// The slope through the points of smallest and greatest ratio y / i (later points win ties).
std::uint32_t fit_slope(std::span<const Point> points) {
  // A group of one block has no ordinal points; its ordinal slope is then 0.
  if (points.empty()) return 0;
  std::size_t min = 0;
  std::size_t max = 0;
  // Dividing is defined because points start at i = 1. Fractions are dropped, so 1 / 1 and 3 / 2
  // tie.
  auto ratio = [&](std::size_t k) { return static_cast<std::uint32_t>(points[k].y / points[k].i); };
  std::uint32_t min_ratio = ratio(0);
  std::uint32_t max_ratio = min_ratio;
  for (std::size_t k = 1; k < points.size(); ++k) {
    const std::uint32_t r = ratio(k);
    if (r <= min_ratio) {
      min = k;
      min_ratio = r;
    }
    if (r >= max_ratio) {
      max = k;
      max_ratio = r;
    }
  }
  // Adding di / 2 rounds to the nearest integer. For (1, 100), (2, 300), (3, 600) the extremes are
  // the first and last points, giving (700 + 2) / 4 = 175. The slope need not be the best one:
  // fit_width measures the real deviations, so a poor slope costs bits, not exactness.
  const std::uint64_t di = points[min].i + points[max].i;
  return static_cast<std::uint32_t>((points[min].y + points[max].y + di / 2) / di);
}

// 1 + the significant bits of the greatest deviation from the line; 65 from 2^56 on.
unsigned fit_width(std::span<const Point> points, std::uint32_t slope) {
  std::uint64_t max_dev = 0;
  for (const Point& p : points) {
    const std::int64_t diff =
        static_cast<std::int64_t>(p.y) - static_cast<std::int64_t>(p.i * slope);
    // Negating in unsigned arithmetic also covers the most negative signed value, which has no
    // positive counterpart.
    const std::uint64_t dev = diff < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(diff)
                                       : static_cast<std::uint64_t>(diff);
    if (dev > max_dev) max_dev = dev;
  }
  if (max_dev >= (std::uint64_t{1} << 56)) return 65;
  // The extra bit holds the sign. With slope 175 the example above deviates by at most 75, which
  // has 7 significant bits, so the width is 8. A deviation of 0 still gives width 1, as the reader
  // rejects width 0.
  return 1 + static_cast<unsigned>(std::bit_width(max_dev));
}

}  // namespace

BlockAddrGroupMeta BlockAddrGroupMeta::decode(std::span<const std::uint8_t> record) {
  BlockAddrGroupMeta meta;
  meta.data_offset = load_le(record, 0, 8);
  meta.start = load_le(record, 8, 8);
  meta.first_ordinal = load_le(record, 16, 8);
  meta.offset_slope = static_cast<std::uint32_t>(load_le(record, 24, 4));
  meta.ordinal_slope = static_cast<std::uint32_t>(load_le(record, 28, 4));
  meta.ordinal_width = record[32];
  meta.offset_width = record[33];
  meta.num_blocks_minus_1 = static_cast<std::uint16_t>(load_le(record, 34, 2));
  return meta;
}

void BlockAddrGroupMeta::encode(std::vector<std::uint8_t>& out) const {
  store_le(out, data_offset, 8);
  store_le(out, start, 8);
  store_le(out, first_ordinal, 8);
  store_le(out, offset_slope, 4);
  store_le(out, ordinal_slope, 4);
  out.push_back(ordinal_width);
  out.push_back(offset_width);
  store_le(out, num_blocks_minus_1, 2);
}

std::optional<SstableBlockAddress> block_addr_group_get(const BlockAddrGroupMeta& meta,
                                                        std::span<const std::uint8_t> data,
                                                        std::size_t k) {
  const unsigned wo = meta.offset_width;
  const unsigned wr = meta.ordinal_width;
  // Must come before any use of bias() or read_bits(), whose shifts depend on these limits. It
  // applies to block 0 too, whose end is a residual.
  if (wo == 0 || wr == 0 || wo > kMaxResidualWidth || wr > kMaxResidualWidth) {
    return std::nullopt;
  }
  if (k >= meta.num_blocks()) return std::nullopt;
  const std::uint64_t a = meta.offset_slope;
  const std::uint64_t b = meta.ordinal_slope;
  const std::uint64_t stride = wo + wr;
  // Block k's end is the next block's start, k strides in; its own start and ordinal lie one
  // stride earlier, as block 0 has no residuals.
  const std::uint64_t end_bit = k * stride;
  SstableBlockAddress address;
  if (k == 0) {
    address.start = meta.start;
    address.first_ordinal = meta.first_ordinal;
  } else {
    // Widths 8 and 2 put the end of block 2 at bits 20 to 27, so (20 + 8 + 7) / 8 = 4 bytes are
    // required.
    if (data.size() < (end_bit + wo + 7) / 8) return std::nullopt;
    const std::uint64_t bit = (k - 1) * stride;
    // Unsigned arithmetic wraps, so a residual below the bias correctly lowers the sum.
    address.start = meta.start + k * a + read_bits(data, bit, wo) - bias(wo);
    address.first_ordinal = meta.first_ordinal + k * b + read_bits(data, bit + wo, wr) - bias(wr);
  }
  address.end = meta.start + (k + 1) * a + read_bits(data, end_bit, wo) - bias(wo);
  return address;
}

common::IoResult<void> BlockAddrStoreWriter::block_addr_store_push(
    const SstableBlockAddress& address) {
  pending_.push_back(address);
  if (pending_.size() == kBlocksPerGroup) return block_addr_store_flush_group();
  return {};
}

common::IoResult<void> BlockAddrStoreWriter::block_addr_store_flush_group() {
  const std::size_t n = pending_.size();
  if (n == 0) return {};
  const std::uint64_t g = pending_[0].start;
  const std::uint64_t h = pending_[0].first_ordinal;

  Point offsets[kBlocksPerGroup];
  Point ordinals[kBlocksPerGroup];
  for (std::size_t i = 1; i < n; ++i) {
    offsets[i - 1] = {i, pending_[i].start - g};
    ordinals[i - 1] = {i, pending_[i].first_ordinal - h};
  }
  // The last block's end acts as the start of a block n. Offsets therefore have n points, ordinals
  // only n - 1.
  offsets[n - 1] = {n, pending_[n - 1].end - g};
  const std::span<const Point> offset_points(offsets, n);
  const std::span<const Point> ordinal_points(ordinals, n - 1);

  BlockAddrGroupMeta meta;
  meta.data_offset = packed_.size();
  meta.start = g;
  meta.first_ordinal = h;
  meta.offset_slope = fit_slope(offset_points);
  meta.ordinal_slope = fit_slope(ordinal_points);
  const unsigned wo = fit_width(offset_points, meta.offset_slope);
  const unsigned wr = fit_width(ordinal_points, meta.ordinal_slope);
  // Checked before anything is appended, so a refused group leaves records_ and packed_ unchanged.
  if (wo > kMaxResidualWidth || wr > kMaxResidualWidth) {
    return common::io_fail(common::IoErrorKind::kInvalidInput,
                           "block addresses too far from their group's line to be indexed");
  }
  meta.offset_width = static_cast<std::uint8_t>(wo);
  meta.ordinal_width = static_cast<std::uint8_t>(wr);
  meta.num_blocks_minus_1 = static_cast<std::uint16_t>(n - 1);
  meta.encode(records_);

  // Bit positions count from here, the same byte that data_offset recorded.
  const std::size_t base = packed_.size();
  const std::uint64_t a = meta.offset_slope;
  const std::uint64_t b = meta.ordinal_slope;
  std::uint64_t bit = 0;
  for (std::size_t i = 1; i < n; ++i) {
    write_bits(packed_, base, bit, offsets[i - 1].y - i * a + bias(wo), wo);
    write_bits(packed_, base, bit + wo, ordinals[i - 1].y - i * b + bias(wr), wr);
    bit += wo + wr;
  }
  write_bits(packed_, base, bit, offsets[n - 1].y - n * a + bias(wo), wo);
  bit += wo;
  // Drops the padding of write_bits, so the next group starts on the following whole byte.
  packed_.resize(base + (bit + 7) / 8);
  pending_.clear();
  return {};
}

common::IoResult<BlockAddrStore> BlockAddrStore::open(const common::OwnedBytes& bytes) {
  if (bytes.size() < 8) return common::invalid_data("SSTable corruption");
  const std::uint64_t m = load_le(bytes.span(), 0, 8);
  // Subtracting from the size, known to be at least 8, avoids the overflow that 8 + m could cause
  // for a huge m.
  if (m > bytes.size() - 8) return common::invalid_data("SSTable corruption");
  BlockAddrStore store;
  store.records_ = *bytes.slice(8, 8 + m);
  store.packed_ = *bytes.slice(8 + m, bytes.size());
  return store;
}

std::span<const std::uint8_t> BlockAddrStore::group_data(const BlockAddrGroupMeta& meta) const {
  if (meta.data_offset > packed_.size()) return {};
  return packed_.span().subspan(meta.data_offset);
}

std::optional<SstableBlockAddress> BlockAddrStore::block_addr(std::uint64_t ordinal) const {
  const std::uint64_t g = ordinal / kBlocksPerGroup;
  if (g >= num_groups()) return std::nullopt;
  const BlockAddrGroupMeta meta = group(g);
  // group_data() would return an empty span here, and block 0 would then be built from zero bits.
  if (meta.data_offset > packed_.size()) return std::nullopt;
  return block_addr_group_get(meta, group_data(meta), ordinal % kBlocksPerGroup);
}

std::optional<std::uint64_t> BlockAddrStore::block_ord_for_ordinal(
    std::uint64_t key_ordinal) const {
  // Last group whose first ordinal is <= the target.
  std::size_t lo = 0;
  std::size_t hi = num_groups();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (group(mid).first_ordinal <= key_ordinal) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return std::nullopt;
  const std::size_t g = lo - 1;
  const BlockAddrGroupMeta meta = group(g);
  // Answers from the record alone, without touching the packed data.
  if (meta.first_ordinal == key_ordinal) return std::uint64_t{g} * kBlocksPerGroup;
  if (meta.data_offset > packed_.size()) return std::nullopt;
  const std::span<const std::uint8_t> data = group_data(meta);

  // Last block among 1 .. n - 1 whose first ordinal is <= the target; block 0 otherwise.
  lo = 1;
  hi = meta.num_blocks();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    auto address = block_addr_group_get(meta, data, mid);
    if (!address) return std::nullopt;
    if (address->first_ordinal <= key_ordinal) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // lo is one past the last match. If no later block matched it is still 1, which selects block 0;
  // a group of one block skips the loop and ends here as well.
  return std::uint64_t{g} * kBlocksPerGroup + (lo - 1);
}

}  // namespace obrinda::sstable
