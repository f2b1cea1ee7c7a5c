/*
 * Encodes the values of a block as varints and decodes them again. Neighbouring ranges and block
 * addresses touch, so a shared boundary is stored once and the later ones as differences, which
 * the readers add up from the first. The readers clear their result list, check the count against
 * the bytes left before reserving, and return the offset behind the section, where the block's key
 * deltas follow. After an error the list may hold part of the values.
 */
#include "obrinda/sstable/internal/value.hpp"

#include <string>

#include "obrinda/sstable/internal/varint.hpp"

namespace obrinda::sstable {
namespace {

// Every entry takes at least `bytes_per_entry` bytes, so a count beyond that is refused before
// anything is reserved for it.
bool count_fits(std::uint64_t count, std::size_t bytes_per_entry, std::size_t bytes_left) {
  return count <= bytes_left / bytes_per_entry;
}

common::IoResult<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  // Unsigned addition wraps, so a sum below an operand shows an overflow.
  if (a + b < a) return common::invalid_data("value out of range");
  return a + b;
}

}  // namespace

void RangeValueWriter::sstable_record_range_value(std::uint64_t start, std::uint64_t end) {
  // Recording [10, 15) and then [15, 40) leaves the boundaries 10, 15, 40, which are written as 3,
  // 10, 5, 25.
  if (boundaries_.empty()) {
    boundaries_.push_back(start);
  } else if (boundaries_.back() != start) {
    common::fatal("assertion `left == right` failed\n  left: " + std::to_string(start) +
                  "\n right: " + std::to_string(boundaries_.back()));
  }
  boundaries_.push_back(end);
}

void RangeValueWriter::serialize_block(std::vector<std::uint8_t>& buffer) const {
  sstable_write_varint(boundaries_.size(), buffer);
  std::uint64_t previous = 0;
  for (std::uint64_t boundary : boundaries_) {
    sstable_write_varint(boundary - previous, buffer);
    previous = boundary;
  }
}

common::IoResult<std::size_t> sstable_read_range_values(std::span<const std::uint8_t> bytes,
                                                        std::vector<ByteRange>& ranges) {
  ranges.clear();
  std::size_t offset = 0;
  auto count = sstable_read_varint(bytes, &offset);
  if (!count) return std::unexpected(count.error());
  // An empty section ends after its count, and returning here also keeps *count - 1 below from
  // wrapping.
  if (*count == 0) return offset;
  if (!count_fits(*count, 1, bytes.size() - offset)) {
    return common::invalid_data("range count beyond the block");
  }
  auto boundary = sstable_read_varint(bytes, &offset);
  if (!boundary) return std::unexpected(boundary.error());
  ranges.reserve(*count - 1);
  std::uint64_t start = *boundary;
  for (std::uint64_t i = 1; i < *count; ++i) {
    auto delta = sstable_read_varint(bytes, &offset);
    if (!delta) return std::unexpected(delta.error());
    auto end = checked_add(start, *delta);
    if (!end) return std::unexpected(end.error());
    ranges.push_back({start, *end});
    start = *end;
  }
  return offset;
}

common::IoResult<std::size_t> sstable_read_block_addr_values(
    std::span<const std::uint8_t> bytes, std::vector<SstableBlockAddress>& addresses) {
  addresses.clear();
  std::size_t offset = 0;
  auto count = sstable_read_varint(bytes, &offset);
  if (!count) return std::unexpected(count.error());
  // The start is read even for a count of zero, unlike the first boundary of a range section.
  auto start = sstable_read_varint(bytes, &offset);
  if (!start) return std::unexpected(start.error());
  if (!count_fits(*count, 2, bytes.size() - offset)) {
    return common::invalid_data("block address count beyond the block");
  }
  addresses.reserve(*count);
  std::uint64_t block_start = *start;
  std::uint64_t ordinal = 0;
  // From start 0, the pairs (100, 0) and (50, 7) give the addresses {0, 100, 0} and {100, 150, 7}.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto length = sstable_read_varint(bytes, &offset);
    if (!length) return std::unexpected(length.error());
    auto ordinal_delta = sstable_read_varint(bytes, &offset);
    if (!ordinal_delta) return std::unexpected(ordinal_delta.error());
    auto end = checked_add(block_start, *length);
    if (!end) return std::unexpected(end.error());
    auto first_ordinal = checked_add(ordinal, *ordinal_delta);
    if (!first_ordinal) return std::unexpected(first_ordinal.error());
    addresses.push_back({block_start, *end, *first_ordinal});
    block_start = *end;
    ordinal = *first_ordinal;
  }
  return offset;
}

}  // namespace obrinda::sstable
