#pragma once
// Where a block of a sorted-string table lies and which key ordinal it starts with.

#include <cstdint>

namespace obrinda::sstable {

struct SstableBlockAddress {
  std::uint64_t start = 0;          // offset of the block's first byte in the table
  std::uint64_t end = 0;            // offset just behind its last byte
  std::uint64_t first_ordinal = 0;  // ordinal of the block's first key

  friend bool operator==(const SstableBlockAddress&, const SstableBlockAddress&) = default;
};

}  // namespace obrinda::sstable
