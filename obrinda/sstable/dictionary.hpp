#pragma once
// SstableDictionary: an opened sorted-string table. Checks the footer (u64 index offset, u64
// key count, u32 version 2 or 3) and opens the index; blocks are read only when a lookup or a
// stream needs them. Immutable and shared freely; its bytes are shared, never copied.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "obrinda/common/file_slice.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/sstable/internal/block_reader.hpp"
#include "obrinda/sstable/internal/sstable_index.hpp"
#include "obrinda/sstable/streamer.hpp"
#include "obrinda/sstable/internal/value.hpp"

namespace obrinda::sstable {

class SstableDictionary {
 public:
  // Errors: "failed to fill whole buffer" (unexpected end) for fewer than 20 bytes;
  // "SSTable corruption" (invalid data) for an index offset inside the footer or an index that
  // does not open; "Unsupported sstable version, expected one of [2, 3], found N" (other).
  // `kind` is the kind of the table's values, which its bytes do not tell.
  static common::IoResult<SstableDictionary> sstable_dictionary_open(
      const common::FileSlice& table, SstableValueKind kind = SstableValueKind::kVoid);
  static common::IoResult<SstableDictionary> open_sstable_dictionary_from_bytes(
      common::OwnedBytes table, SstableValueKind kind = SstableValueKind::kVoid);

  std::uint64_t num_terms() const { return key_count_; }
  std::uint64_t length() const { return length_; }
  SstableValueKind value_kind() const { return kind_; }
  const SstableIndex& index() const { return index_; }
  // The table's bytes [0, index offset): the blocks and the end marker.
  const common::FileSlice& blocks() const { return blocks_; }

  // A delta reader over the blocks from `first` to `last` (included); without `last` it reads
  // to the end of the blocks. Addresses outside the blocks: "SSTable corruption".
  common::IoResult<SstableDeltaReader> delta_reader_for_blocks(
      const SstableBlockAddress& first, const std::optional<SstableBlockAddress>& last) const;

  // The ordinal of `key`, nothing when the table does not hold it.
  common::IoResult<std::optional<std::uint64_t>> term_ord(std::span<const std::uint8_t> key) const;
  common::IoResult<std::optional<std::uint64_t>> term_ord(std::string_view key) const {
    return term_ord({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  }
  // The ordinal of `key` (exact) or, when absent, of the next larger key; a key beyond the
  // last block gives 2^64 - 1.
  struct OrdinalLookup {
    bool exact = false;
    std::uint64_t ordinal = 0;
  };
  common::IoResult<OrdinalLookup> term_ord_or_next(std::span<const std::uint8_t> key) const;
  // The key of ordinal `ordinal` into `key`; false when the table has no such key.
  common::IoResult<bool> ord_to_term(std::uint64_t ordinal, std::vector<std::uint8_t>& key) const;

  // A range stream over the whole table, to be narrowed by bounds and a limit.
  SstableStreamerBuilder range() const;

 private:
  SstableDictionary(SstableIndex index, common::FileSlice blocks, std::uint64_t length,
                    std::uint64_t key_count, SstableValueKind kind)
      : index_(std::move(index)),
        blocks_(std::move(blocks)),
        length_(length),
        key_count_(key_count),
        kind_(kind) {}

  SstableIndex index_;
  common::FileSlice blocks_;
  std::uint64_t length_;
  std::uint64_t key_count_;
  SstableValueKind kind_;
};

}  // namespace obrinda::sstable
