#pragma once
// The block-address store of the version 3 index: block addresses in groups of up to 128
// consecutive blocks. Each group has a 36-byte record (its first block's start and first
// ordinal, a slope and a bit width for offsets and for ordinals) and bit-packed residuals of
// the other blocks against the straight lines through the first block.
//
// Group record, little-endian: u64 data offset (into the packed data), u64 start, u64 first
// ordinal, u32 offset slope, u32 ordinal slope, u8 ordinal width, u8 offset width, u16 number
// of blocks - 1.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/sstable/internal/block_address.hpp"

namespace obrinda::sstable {

inline constexpr std::size_t kBlocksPerGroup = 128;
inline constexpr std::size_t kGroupRecordLen = 36;
// Residuals are read as 8 bytes shifted by up to 7 bits.
inline constexpr unsigned kMaxResidualWidth = 56;

struct BlockAddrGroupMeta {
  std::uint64_t data_offset = 0;
  std::uint64_t start = 0;
  std::uint64_t first_ordinal = 0;
  std::uint32_t offset_slope = 0;
  std::uint32_t ordinal_slope = 0;
  std::uint8_t ordinal_width = 0;
  std::uint8_t offset_width = 0;
  std::uint16_t num_blocks_minus_1 = 0;

  std::size_t num_blocks() const { return std::size_t{num_blocks_minus_1} + 1; }

  // Requires: record.size() >= kGroupRecordLen.
  static BlockAddrGroupMeta decode(std::span<const std::uint8_t> record);
  void encode(std::vector<std::uint8_t>& out) const;

  friend bool operator==(const BlockAddrGroupMeta&, const BlockAddrGroupMeta&) = default;
};

// Block k of a group, given the group's record and the packed data from the group's data
// offset to the end of the packed region. Nothing for k past the group, widths of 0 or above
// 56, or data too short for block k (k >= 1).
std::optional<SstableBlockAddress> block_addr_group_get(const BlockAddrGroupMeta& meta,
                                                        std::span<const std::uint8_t> data,
                                                        std::size_t k);

class BlockAddrStoreWriter {
 public:
  BlockAddrStoreWriter() { pending_.reserve(kBlocksPerGroup); }

  // Queues the next block's address; a full group is written out.
  common::IoResult<void> block_addr_store_push(const SstableBlockAddress& address);
  // Writes the pending addresses (1 to 128) as one group; nothing when none is pending.
  // Deviations from the group's line of 2^55 and more cannot be stored: invalid input.
  common::IoResult<void> block_addr_store_flush_group();

  const std::vector<std::uint8_t>& records() const { return records_; }
  const std::vector<std::uint8_t>& packed() const { return packed_; }

 private:
  std::vector<std::uint8_t> records_;
  std::vector<std::uint8_t> packed_;
  std::vector<SstableBlockAddress> pending_;
};

// The store as read: the group records and the packed data, shared with the table's bytes.
class BlockAddrStore {
 public:
  BlockAddrStore() = default;
  // `bytes` is u64 M, M bytes of records, then the packed data. Shorter bytes: invalid data.
  static common::IoResult<BlockAddrStore> open(const common::OwnedBytes& bytes);

  // Groups whose record lies wholly inside the records region.
  std::size_t num_groups() const { return records_.size() / kGroupRecordLen; }
  BlockAddrGroupMeta group(std::size_t g) const {
    return BlockAddrGroupMeta::decode(records_.span().subspan(g * kGroupRecordLen));
  }

  // Address of block `ordinal`; nothing past the stored blocks or on damaged groups.
  std::optional<SstableBlockAddress> block_addr(std::uint64_t ordinal) const;
  // Ordinal of the block with the greatest first ordinal <= `key_ordinal`. Nothing when there
  // is no group, the target lies below the first group, or a group is damaged.
  std::optional<std::uint64_t> block_ord_for_ordinal(std::uint64_t key_ordinal) const;

 private:
  std::span<const std::uint8_t> group_data(const BlockAddrGroupMeta& meta) const;

  common::OwnedBytes records_;
  common::OwnedBytes packed_;
};

}  // namespace obrinda::sstable
