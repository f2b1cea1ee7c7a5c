#pragma once
// SstableIndexBuilder: one entry per closed block (separator key and block address), written
// at the end of a table as the version 3 index: an FST from separator to block ordinal, u64
// length of the group records, the records, the packed residuals.

#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"
#include "obrinda/sstable/internal/block_address.hpp"

namespace obrinda::sstable {

// Shortens `left` to a key still >= left and < right, by raising the first byte after the
// common prefix (not counting the byte right after it) that is not 0xFF and cutting behind it.
// Requires left < right, else the program stops.
void sstable_separator_shorten(std::vector<std::uint8_t>& left,
                               std::span<const std::uint8_t> right);

class SstableIndexBuilder {
 public:
  struct Entry {
    std::vector<std::uint8_t> separator;  // the block's last key until the next block begins
    SstableBlockAddress address;
  };

  void sstable_index_add_block(std::span<const std::uint8_t> last_key, std::uint64_t start,
                               std::uint64_t end, std::uint64_t first_ordinal);
  // Shortens the last entry's separator against the next block's first key; nothing without
  // an entry.
  void sstable_separator_shorten(std::span<const std::uint8_t> next_first_key);

  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Writes the version 3 index without its trailing FST length; gives that length (0 and
  // nothing written with fewer than 2 blocks). Output errors come back unchanged, other FST
  // errors as I/O errors of kind other.
  common::IoResult<std::uint64_t> sstable_index_v3_serialize(common::Writer& output) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace obrinda::sstable
