/*
 * Opens a sorted-string table from its tail and answers key and ordinal lookups on it. Opening
 * takes the 20 footer bytes, splits what precedes them at the index offset, and keeps the block
 * part as an unread slice. A lookup asks the index for one block address, reads that byte range
 * through delta_reader_for_blocks and walks its key deltas from the start. An ordinal is the
 * block's first ordinal plus the key's position in the block.
 */
#include "obrinda/sstable/dictionary.hpp"

#include <string>

#include "obrinda/sstable/streamer.hpp"

namespace obrinda::sstable {
namespace {

// Little-endian read; the caller must have checked that at + width bytes exist, with width at most
// 8. Each byte is widened to 64 bits first, since shifts of 32 and more do not fit an int. Bytes
// 02 01 with width 2 give 2 + 256 = 258.
std::uint64_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
  return v;
}

std::unexpected<common::IoError> dictionary_corruption() { return common::invalid_data("SSTable corruption"); }

}  // namespace

common::IoResult<SstableDictionary> SstableDictionary::sstable_dictionary_open(
    const common::FileSlice& table, SstableValueKind kind) {
  const std::uint64_t length = common::file_slice_len(table);
  if (length < 20) {
    return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
  }
  auto parts = common::split_file_slice_from_end(table, 20);
  if (!parts) return std::unexpected(parts.error());
  auto footer = common::read_file_slice_bytes(parts->second);
  if (!footer) return std::unexpected(footer.error());
  if (footer->size() < 20) {
    return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
  }
  const std::uint64_t index_offset = read_le(footer->span(), 0, 8);
  const std::uint64_t key_count = read_le(footer->span(), 8, 8);
  const std::uint32_t version = static_cast<std::uint32_t>(read_le(footer->span(), 16, 4));

  // Length is at least 20 here, so the subtraction cannot wrap. A 32-byte table accepts offsets up
  // to 12; 12 itself leaves an empty index, which version 3 refuses below.
  if (index_offset > length - 20) return dictionary_corruption();
  auto split = common::split_file_slice(parts->first, index_offset);
  if (!split) return std::unexpected(split.error());
  auto index_bytes = common::read_file_slice_bytes(split->second);
  if (!index_bytes) return std::unexpected(index_bytes.error());

  if (version == 2) {
    auto index = SstableIndex::sstable_index_v2_open(std::move(*index_bytes));
    if (!index) return dictionary_corruption();
    return SstableDictionary(std::move(*index), split->first, length, key_count, kind);
  }
  if (version == 3) {
    if (index_bytes->size() < 8) return dictionary_corruption();
    const std::size_t rest = index_bytes->size() - 8;
    const std::uint64_t fst_len = read_le(index_bytes->span(), rest, 8);
    // A zero FST length marks a table without a stored index: one address then spans everything
    // from 0 to index_offset.
    if (fst_len == 0) {
      return SstableDictionary(SstableIndex::single_block(index_offset), split->first, length,
                               key_count, kind);
    }
    auto index = SstableIndex::sstable_index_v3_open(*index_bytes->slice(0, rest), fst_len);
    if (!index) return dictionary_corruption();
    return SstableDictionary(std::move(*index), split->first, length, key_count, kind);
  }
  return common::io_fail(
      common::IoErrorKind::kOther,
      "Unsupported sstable version, expected one of [2, 3], found " + std::to_string(version));
}

common::IoResult<SstableDictionary> SstableDictionary::open_sstable_dictionary_from_bytes(
    common::OwnedBytes table, SstableValueKind kind) {
  return sstable_dictionary_open(common::file_slice_from_bytes(std::move(table)), kind);
}

common::IoResult<SstableDeltaReader> SstableDictionary::delta_reader_for_blocks(
    const SstableBlockAddress& first, const std::optional<SstableBlockAddress>& last) const {
  const std::uint64_t end = last ? last->end : common::file_slice_len(blocks_);
  if (first.start > end || end > common::file_slice_len(blocks_)) return dictionary_corruption();
  auto bytes = common::file_slice_read_range(blocks_, first.start, end);
  if (!bytes) return std::unexpected(bytes.error());
  return SstableDeltaReader(std::move(*bytes), kind_);
}

common::IoResult<std::optional<std::uint64_t>> SstableDictionary::term_ord(
    std::span<const std::uint8_t> key) const {
  auto address = index_.sstable_index_locate_block(key);
  if (!address) return std::unexpected(address.error());
  if (!*address) return std::nullopt;
  auto reader = delta_reader_for_blocks(**address, *address);
  if (!reader) return std::unexpected(reader.error());
  auto found = sstable_block_find_key(key, *reader);
  if (!found) return std::unexpected(found.error());
  if (!found->found) return std::nullopt;
  // count is the number of keys before the match in this block: a first ordinal of 300 and 4 keys
  // passed give 304.
  return (*address)->first_ordinal + found->count;
}

common::IoResult<SstableDictionary::OrdinalLookup> SstableDictionary::term_ord_or_next(
    std::span<const std::uint8_t> key) const {
  auto address = index_.sstable_index_locate_block(key);
  if (!address) return std::unexpected(address.error());
  if (!*address) return OrdinalLookup{false, ~std::uint64_t{0}};
  auto reader = delta_reader_for_blocks(**address, *address);
  if (!reader) return std::unexpected(reader.error());
  auto found = sstable_block_find_key(key, *reader);
  if (!found) return std::unexpected(found.error());
  // For an absent key, count covers the smaller keys of the block, so the sum names the next
  // larger key even when that key opens the following block. With keys a and abc from ordinal 0,
  // ab gives 0 + 1.
  return OrdinalLookup{found->found, (*address)->first_ordinal + found->count};
}

common::IoResult<bool> SstableDictionary::ord_to_term(std::uint64_t ordinal,
                                                      std::vector<std::uint8_t>& key) const {
  // This has to come before the index is asked, because a single-block index maps an ordinal past
  // the end to block 0 as well.
  if (ordinal >= key_count_) return false;
  auto block_ord = index_.sstable_index_block_ord_for_ordinal(ordinal);
  if (!block_ord) return std::unexpected(block_ord.error());
  auto address = index_.sstable_index_block_addr(*block_ord);
  if (!address) return false;
  if (address->first_ordinal > ordinal) return dictionary_corruption();
  auto reader = delta_reader_for_blocks(*address, *address);
  if (!reader) return std::unexpected(reader.error());
  key.clear();
  for (std::uint64_t at = address->first_ordinal;; ++at) {
    auto read = reader->sstable_read_key_delta();
    if (!read) return std::unexpected(read.error());
    if (!*read) return false;
    // Each delta keeps a prefix of the previous key and adds a suffix: after abc, keep 1 and
    // suffix d give ad. The walk therefore starts at the block's first key with an empty buffer,
    // and a false or error result can leave an earlier key in it.
    key.resize(reader->keep());
    const auto suffix = reader->suffix();
    key.insert(key.end(), suffix.begin(), suffix.end());
    if (at == ordinal) return true;
  }
}

SstableStreamerBuilder SstableDictionary::range() const { return SstableStreamerBuilder(*this); }

}  // namespace obrinda::sstable
