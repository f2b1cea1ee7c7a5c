#pragma once
// SstableWriter: writes a sorted-string table: keys in strictly increasing byte order, each
// with a value of the table's kind, into blocks of key deltas closed past 4000 bytes, then the
// end-of-blocks marker u32 0, the version 3 index and the footer (u64 FST length, u64 index
// offset, u64 key count, u32 version 3). Offsets count from the table's first byte.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"
#include "obrinda/sstable/internal/delta_writer.hpp"
#include "obrinda/sstable/internal/index_builder.hpp"
#include "obrinda/sstable/internal/value.hpp"

namespace obrinda::sstable {

inline constexpr std::uint32_t kSstableVersion = 3;
inline constexpr std::size_t kSstableFooterLen = 20;

class SstableWriter {
 public:
  // A table of byte ranges (the column dictionary). Writes nothing yet. Requires: `output`
  // outlives the writer.
  static SstableWriter sstable_writer_new(common::Writer& output) {
    return SstableWriter(output, SstableValueKind::kRange);
  }
  // A table of keys without values (term dictionaries).
  static SstableWriter sstable_writer_new_void(common::Writer& output) {
    return SstableWriter(output, SstableValueKind::kVoid);
  }

  // Not movable: the delta writer refers to the value writers inside the object.
  SstableWriter(SstableWriter&&) = delete;
  SstableWriter& operator=(SstableWriter&&) = delete;

  // Requires a table without values and a key greater than the previous one; a key out of
  // order stops the program. Output errors of a block written here come back unchanged.
  common::IoResult<void> sstable_insert_key_void_value(std::span<const std::uint8_t> key);
  // Requires a table of byte ranges; within a block each range starts where the previous
  // ended (the program stops otherwise).
  common::IoResult<void> sstable_insert_key_with_range_value(std::span<const std::uint8_t> key,
                                                             std::uint64_t start,
                                                             std::uint64_t end);

  common::IoResult<void> sstable_insert_key_void_value(std::string_view key) {
    return sstable_insert_key_void_value(as_bytes(key));
  }
  common::IoResult<void> sstable_insert_key_with_range_value(std::string_view key,
                                                             std::uint64_t start,
                                                             std::uint64_t end) {
    return sstable_insert_key_with_range_value(as_bytes(key), start, end);
  }

  // Writes the last block, the marker, the index and the footer, and flushes the output.
  // Call once; the writer takes no key afterwards.
  common::IoResult<void> sstable_writer_finish();

  std::uint64_t key_count() const { return key_count_; }

 private:
  SstableWriter(common::Writer& output, SstableValueKind kind);

  static std::span<const std::uint8_t> as_bytes(std::string_view key) {
    return {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
  }
  // Steps before the value is recorded: separator, order check, key delta.
  void insert_key(std::span<const std::uint8_t> key);
  // Steps after: count, block closing.
  common::IoResult<void> after_value();
  common::IoResult<void> close_block();

  SstableValueKind kind_;
  std::vector<std::uint8_t> previous_key_;  // last key of the open block
  SstableIndexBuilder index_;
  VoidValueWriter void_values_;
  RangeValueWriter range_values_;
  SstableDeltaWriter delta_;
  std::uint64_t key_count_ = 0;
  std::uint64_t first_ordinal_of_block_ = 0;
  bool finished_ = false;
};

}  // namespace obrinda::sstable
