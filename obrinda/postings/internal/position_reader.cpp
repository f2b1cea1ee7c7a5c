/*
 * Reads position deltas at any offset of a term's record. open checks the layout (a VInt block
 * count, one width byte per block, the packed blocks, a VInt tail), and the later steps rely on
 * it. read cuts off the blocks before the offset with drop_blocks, which moves anchor_, has
 * load_block decode the wanted block into block_ unless it is there already, and copies from it.
 * When read returns, anchor_ and block_offset_ name the same block.
 */
#include "obrinda/postings/internal/position_reader.hpp"

#include <algorithm>

#include "obrinda/common/vint.hpp"

namespace obrinda::postings {

common::IoResult<PositionReader> PositionReader::open(common::OwnedBytes record) {
  common::ByteCursor cursor = record.span();
  auto num_blocks = common::read_vint(cursor);
  if (!num_blocks) return std::unexpected(num_blocks.error());
  const std::size_t header = record.size() - cursor.size();
  // There is one width byte per block, so the bytes left bound the count; testing it first also
  // keeps header + *num_blocks from wrapping.
  if (*num_blocks > cursor.size()) {
    return common::invalid_data("Data corrupted: position block count runs past the term's bytes");
  }
  auto widths = record.slice(header, header + *num_blocks);
  auto data = record.slice(header + *num_blocks, record.size());
  if (!widths || !data) return common::invalid_data("Data corrupted: position record");
  std::uint64_t blocks_len = 0;
  for (std::uint8_t w : widths->span()) {
    if (w > 32) return common::invalid_data("Data corrupted: position block width above 32");
    blocks_len += packed_block_len(w);
  }
  if (blocks_len > data->size()) {
    return common::invalid_data("Data corrupted: position blocks run past the term's bytes");
  }
  PositionReader reader;
  reader.num_deltas_ = kBlockLen * widths->size();
  // The tail's length is not stored: its VInts are counted until the bytes end or one cannot be
  // read.
  common::ByteCursor tail = data->span().subspan(blocks_len);
  while (!tail.empty() && common::read_vint(tail)) ++reader.num_deltas_;
  reader.widths_ = reader.original_widths_ = std::move(*widths);
  reader.data_ = reader.original_data_ = std::move(*data);
  std::fill(std::begin(reader.block_), std::end(reader.block_), 0u);
  return reader;
}

void PositionReader::load_block(std::size_t relative) {
  std::uint64_t byte = 0;
  const std::size_t full = std::min(relative, widths_.size());
  for (std::size_t i = 0; i < full; ++i) byte += packed_block_len(widths_[i]);
  block_offset_ = anchor_ + kBlockLen * relative;
  if (relative < widths_.size()) {
    unpack_block(data_.data() + byte, widths_[relative], block_);  // inside: checked at open
    return;
  }
  std::fill(std::begin(block_), std::end(block_), 0u);
  // The tail sits right after the last packed block. Blocks beyond it stay all zeros; without the
  // second test they would repeat the tail's values.
  if (byte >= data_.size() || relative > widths_.size()) return;
  common::ByteCursor cursor = data_.span().subspan(byte);
  for (std::size_t i = 0; i < kBlockLen && !cursor.empty(); ++i) {
    auto v = common::read_vint(cursor);
    if (!v) break;
    block_[i] = static_cast<std::uint32_t>(*v);
  }
}

void PositionReader::drop_blocks(std::uint64_t count) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, widths_.size()));
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) bytes += packed_block_len(widths_[i]);
  // Within the blocks whose lengths were checked against the data at open: no overrun.
  (void)widths_.advance(n);
  (void)data_.advance(static_cast<std::size_t>(bytes));
  // Past the tail too (an offset beyond the stream): nothing is left to read.
  if (count > n) data_ = common::OwnedBytes();
  anchor_ += kBlockLen * count;
}

void PositionReader::read(std::uint64_t offset, std::span<std::uint32_t> out) {
  if (offset < anchor_) {
    widths_ = original_widths_;
    data_ = original_data_;
    block_offset_ = kNoBlock;
    anchor_ = 0;
  }
  if (offset - block_offset_ > kBlockLen - 1) {  // unsigned: also when no block is loaded
    drop_blocks((offset - anchor_) / kBlockLen);
    load_block(0);
  } else {
    drop_blocks((block_offset_ - anchor_) / kBlockLen);
  }
  std::size_t start = static_cast<std::size_t>(offset % kBlockLen);
  std::size_t filled = 0;
  // With offset 300 and 200 values, two blocks were dropped and start is 44: this copies 84
  // values, moves on to the block at 384, and the last copy takes the other 116. A request that
  // ends exactly at a block's end does not load the next one.
  while (start + (out.size() - filled) > kBlockLen) {
    const std::size_t n = kBlockLen - start;
    std::copy_n(block_ + start, n, out.begin() + filled);
    filled += n;
    load_block(1);  // the next block, relative to the current anchor
    drop_blocks(1);
    start = 0;
  }
  std::copy_n(block_ + start, out.size() - filled, out.begin() + filled);
}

}  // namespace obrinda::postings
