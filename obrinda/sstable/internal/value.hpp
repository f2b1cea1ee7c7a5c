#pragma once
// Value kinds of a sorted-string table and their per-block value sections. A block's content
// starts with the value section of its keys: nothing for tables without values; for byte ranges
// the boundary list (varint count, first boundary, then differences); for the version 2 index
// the block addresses.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/sstable/internal/block_address.hpp"

namespace obrinda::sstable {

enum class SstableValueKind : std::uint8_t {
  kVoid,       // keys only (term dictionaries)
  kRange,      // a byte range per key (the column dictionary)
  kBlockAddr,  // a block address per key (version 2 index, read only)
};

// A half-open byte range [start, end).
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Collects the values of the open block and writes them as its value section.
class SstableValueWriter {
 public:
  virtual ~SstableValueWriter() = default;
  // Appends the block's value section to `buffer`.
  virtual void serialize_block(std::vector<std::uint8_t>& buffer) const = 0;
  virtual void clear() = 0;
};

class VoidValueWriter final : public SstableValueWriter {
 public:
  void serialize_block(std::vector<std::uint8_t>&) const override {}
  void clear() override {}
};

class RangeValueWriter final : public SstableValueWriter {
 public:
  // The block's first range gives two boundaries; every later range must start where the
  // previous one ended (a caller's error otherwise: the program stops).
  void sstable_record_range_value(std::uint64_t start, std::uint64_t end);
  // `sstable_write_range_values`.
  void serialize_block(std::vector<std::uint8_t>& buffer) const override;
  void clear() override { boundaries_.clear(); }

 private:
  std::vector<std::uint64_t> boundaries_;
};

// Decodes a byte-range value section at the start of `bytes` into `ranges` (replaced). Returns
// the number of bytes used. A count larger than the bytes can hold, a truncated varint or a
// boundary above 2^64 - 1 is invalid data.
common::IoResult<std::size_t> sstable_read_range_values(std::span<const std::uint8_t> bytes,
                                                        std::vector<ByteRange>& ranges);

// Decodes a version 2 index block's value section (varint n, varint start of the first block,
// then per entry varint length and varint first-ordinal difference) into `addresses`.
common::IoResult<std::size_t> sstable_read_block_addr_values(
    std::span<const std::uint8_t> bytes, std::vector<SstableBlockAddress>& addresses);

}  // namespace obrinda::sstable
