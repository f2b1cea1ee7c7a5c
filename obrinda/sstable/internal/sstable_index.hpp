#pragma once
// SstableIndex: the opened index of a sorted-string table, one of version 2 (separator keys
// with block addresses, read from index blocks), version 3 (FST from separator to block
// ordinal plus the block-address store, read in place) or version 3 with a single block.
// Lookups that meet damaged data give an invalid-data error ("SSTable corruption").

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/fst/fst_map.hpp"
#include "obrinda/sstable/internal/block_addr_store.hpp"
#include "obrinda/sstable/internal/block_address.hpp"

namespace obrinda::sstable {

class SstableIndex {
 public:
  struct V2Entry {
    std::vector<std::uint8_t> separator;
    SstableBlockAddress address;
  };

  // The index of a table with at most one block: [0, index_offset), first ordinal 0.
  static SstableIndex single_block(std::uint64_t index_offset);
  // `index` without its trailing FST length `fst_len`. Nothing when the FST does not open or
  // the store is too short.
  static std::optional<SstableIndex> sstable_index_v3_open(const common::OwnedBytes& index,
                                                           std::uint64_t fst_len);
  // Reads every index block; any read error, a truncated varint or a key without an address
  // is an error.
  static common::IoResult<SstableIndex> sstable_index_v2_open(common::OwnedBytes index);

  // Ordinal of the block that may hold `key` (the first whose separator is >= key); nothing
  // when the key is greater than every key of the table.
  common::IoResult<std::optional<std::uint64_t>> sstable_index_find_block_ord(
      std::span<const std::uint8_t> key) const;
  // That block's address.
  common::IoResult<std::optional<SstableBlockAddress>> sstable_index_locate_block(
      std::span<const std::uint8_t> key) const;
  // Address of a block; nothing past the last block.
  std::optional<SstableBlockAddress> sstable_index_block_addr(std::uint64_t block_ord) const;
  // Ordinal of the block that holds key ordinal `ordinal` (the greatest first ordinal <= it).
  // Version 2: the largest u64 when there is no such block.
  common::IoResult<std::uint64_t> sstable_index_block_ord_for_ordinal(std::uint64_t ordinal) const;

  bool is_v2() const { return kind_ == Kind::kV2; }
  bool is_single_block() const { return kind_ == Kind::kSingle; }

 private:
  enum class Kind : std::uint8_t { kV2, kV3, kSingle };
  struct V3 {
    fst::FstMap fst;
    BlockAddrStore store;
  };

  explicit SstableIndex(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::vector<V2Entry> v2_;     // version 2: entries in block order
  std::unique_ptr<V3> v3_;      // version 3
  SstableBlockAddress single_;  // single block
};

}  // namespace obrinda::sstable
