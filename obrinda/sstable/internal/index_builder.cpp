/*
 * Turns the closed blocks of a table into an index that leads from a key to a block. Blocks are
 * added in table order, and a separator can be shortened once the next block's first key is known,
 * before that block is added. Serializing gives the FST the entry positions as outputs and pushes
 * the addresses in the same order, so an ordinal found in the FST picks the matching address.
 */
#include "obrinda/sstable/internal/index_builder.hpp"

#include <algorithm>

#include "obrinda/fst/builder.hpp"
#include "obrinda/sstable/internal/block_addr_store.hpp"

namespace obrinda::sstable {
namespace {

std::unexpected<common::IoError> fst_failure(const fst::FstError& error) {
  if (error.is_io()) return std::unexpected(error.io());
  return std::unexpected(fst::fst_error_into_io_error(error));
}

}  // namespace

void sstable_separator_shorten(std::vector<std::uint8_t>& left,
                               std::span<const std::uint8_t> right) {
  if (!std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end())) {
    common::fatal("assertion failed: &left[..] < right");
  }
  const std::size_t common_len = static_cast<std::size_t>(
      std::mismatch(left.begin(), left.end(), right.begin(), right.end()).first - left.begin());
  // The byte at common_len stays, as raising it could reach right: c to d in abcxyz against abd.
  // The search starts behind it, turns x into y and cuts to abcy. With only 0xFF bytes there, left
  // stays whole.
  for (std::size_t p = common_len + 1; p < left.size(); ++p) {
    if (left[p] != 0xFF) {
      ++left[p];
      left.resize(p + 1);
      return;
    }
  }
}

void SstableIndexBuilder::sstable_index_add_block(std::span<const std::uint8_t> last_key,
                                                  std::uint64_t start, std::uint64_t end,
                                                  std::uint64_t first_ordinal) {
  entries_.push_back({std::vector<std::uint8_t>(last_key.begin(), last_key.end()),
                      SstableBlockAddress{start, end, first_ordinal}});
}

void SstableIndexBuilder::sstable_separator_shorten(std::span<const std::uint8_t> next_first_key) {
  if (entries_.empty()) return;
  obrinda::sstable::sstable_separator_shorten(entries_.back().separator, next_first_key);
}

common::IoResult<std::uint64_t> SstableIndexBuilder::sstable_index_v3_serialize(
    common::Writer& output) const {
  if (entries_.size() < 2) return 0;
  auto builder = fst::FstBuilder::create(output, 0);
  if (!builder) return fst_failure(builder.error());
  for (std::size_t ordinal = 0; ordinal < entries_.size(); ++ordinal) {
    if (auto inserted = builder->insert(entries_[ordinal].separator, ordinal); !inserted) {
      return fst_failure(inserted.error());
    }
  }
  // The FST is finished before the store is written, since its length is where a reader splits the
  // two.
  auto fst_len = builder->finish();
  if (!fst_len) return fst_failure(fst_len.error());

  BlockAddrStoreWriter store;
  for (const Entry& entry : entries_) {
    if (auto pushed = store.block_addr_store_push(entry.address); !pushed) {
      return std::unexpected(pushed.error());
    }
  }
  if (auto flushed = store.block_addr_store_flush_group(); !flushed) {
    return std::unexpected(flushed.error());
  }
  std::uint8_t meta_len[8];
  // The length goes out low byte first: 36 record bytes give 36 and seven zeros.
  for (int i = 0; i < 8; ++i) {
    meta_len[i] = static_cast<std::uint8_t>(store.records().size() >> (8 * i));
  }
  if (auto written = output.write_all(std::span<const std::uint8_t>(meta_len)); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = output.write_all(store.records()); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = output.write_all(store.packed()); !written) {
    return std::unexpected(written.error());
  }
  return *fst_len;
}

}  // namespace obrinda::sstable
