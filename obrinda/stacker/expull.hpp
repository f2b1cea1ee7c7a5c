#pragma once
// ExpUnrolledLinkedList: an append-only byte list in a MemoryArena, as a chain of blocks of
// 2^min(k, 15) bytes (k = 3, 4, ...: 8 bytes first, doubling up to 32 KiB), each followed by
// the u32 address of the next block. The 14-byte state lives inside its owner's arena record.

#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/stacker/memory_arena.hpp"

namespace obrinda::stacker {

struct ExpUnrolledLinkedList {
  std::uint32_t block_num = 2;    // number of the last block; 2 while empty
  Addr head = kNullAddr;          // first block
  Addr tail = kNullAddr;          // next byte to write
  std::uint16_t remaining = 0;    // bytes free in the last block

  static constexpr std::size_t kStoredSize = 14;

  // Appends `bytes`, allocating blocks in `arena` as needed.
  void extend(MemoryArena& arena, std::span<const std::uint8_t> bytes);
  // Appends the list's bytes to `out`. A remaining count above the last block's size stops the
  // process (never met on lists built by extend).
  void read_all(const MemoryArena& arena, std::vector<std::uint8_t>& out) const;

  // The state as stored in a record: u32 block number, u32 head, u32 tail, u16 remaining.
  void store(std::uint8_t* out) const;
  static ExpUnrolledLinkedList load(const std::uint8_t* in);
};

}  // namespace obrinda::stacker
