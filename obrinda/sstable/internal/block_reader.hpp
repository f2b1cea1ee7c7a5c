#pragma once
// Reading the blocks of a sorted-string table one after another, and the key deltas and
// values inside them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/sstable/internal/block_address.hpp"
#include "obrinda/sstable/internal/value.hpp"

namespace obrinda::sstable {

// Content larger than this is refused when a compressed block does not declare its size.
inline constexpr std::size_t kUndeclaredBlockSizeLimit = 1'048'576;

class SstableBlockReader {
 public:
  explicit SstableBlockReader(common::OwnedBytes source) : source_(std::move(source)) {}

  // Loads the next block's content: true, false at the end (no bytes left, or a block length
  // below 2, after which the reader stays at its end), or an error. A compressed block fills
  // at most the size its frame declares (1 MiB when it declares none), and the buffer grows
  // only with the bytes actually decompressed.
  common::IoResult<bool> sstable_read_block();

  std::span<const std::uint8_t> block() const { return block_; }
  std::size_t offset() const { return offset_; }
  void set_offset(std::size_t offset) { offset_ = offset; }
  bool at_block_end() const { return offset_ >= block_.size(); }

 private:
  common::IoResult<void> decompress(std::span<const std::uint8_t> frame);

  std::vector<std::uint8_t> block_;  // content of the current block
  common::OwnedBytes source_;        // bytes still to read
  std::size_t offset_ = 0;           // read position inside the block
};

// Key deltas of consecutive blocks with their values. Checks every delta against the block:
// a truncated varint, a suffix running past the block, a keep beyond the previous key or a
// key without a value ends reading with invalid data.
class SstableDeltaReader {
 public:
  SstableDeltaReader(common::OwnedBytes source, SstableValueKind kind)
      : reader_(std::move(source)), kind_(kind) {}

  // True when a delta was read, false at the end, or an error.
  common::IoResult<bool> sstable_read_key_delta();

  std::size_t keep() const { return keep_; }
  std::span<const std::uint8_t> suffix() const {
    return reader_.block().subspan(suffix_start_, suffix_end_ - suffix_start_);
  }
  // Position of the current key in its block (0 for the block's first key).
  std::size_t key_position() const { return key_position_; }
  // The current key's value; requires the matching kind.
  const ByteRange& range_value() const { return ranges_[key_position_]; }
  const SstableBlockAddress& block_addr_value() const { return addresses_[key_position_]; }

 private:
  common::IoResult<bool> next_block();

  SstableBlockReader reader_;
  SstableValueKind kind_;
  std::size_t keep_ = 0;
  std::size_t suffix_start_ = 0;
  std::size_t suffix_end_ = 0;
  std::size_t key_position_ = 0;
  std::size_t key_len_ = 0;  // length of the current key
  std::vector<ByteRange> ranges_;
  std::vector<SstableBlockAddress> addresses_;
  bool done_ = false;
};

struct FindKeyResult {
  bool found = false;
  // Found: keys read before the key. Not found: keys smaller than the key.
  std::uint64_t count = 0;
};

// Looks for `target` among the keys the delta reader still gives, deciding most keys from
// their shared prefix length alone. The reader stays on the found key. Errors of reading
// come back unchanged.
common::IoResult<FindKeyResult> sstable_block_find_key(std::span<const std::uint8_t> target,
                                                       SstableDeltaReader& reader);

}  // namespace obrinda::sstable
