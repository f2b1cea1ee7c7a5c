/*
 * Opens the index forms of a table and answers which block may hold a key and which block holds a
 * key ordinal. kind_ is set at construction and decides which member is filled and read. Locating
 * a key finds a block ordinal first, then turns it into an address. Version 2 is decoded into
 * memory up front and searched by bisection; version 3 asks the FST and the block-address store; a
 * single block answers with ordinal 0.
 */
#include "obrinda/sstable/internal/sstable_index.hpp"

#include <algorithm>

#include "obrinda/fst/stream.hpp"
#include "obrinda/sstable/internal/block_reader.hpp"

namespace obrinda::sstable {
namespace {

std::unexpected<common::IoError> corruption() { return common::invalid_data("SSTable corruption"); }

bool key_less(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

SstableIndex SstableIndex::single_block(std::uint64_t index_offset) {
  SstableIndex index(Kind::kSingle);
  index.single_ = SstableBlockAddress{0, index_offset, 0};
  return index;
}

std::optional<SstableIndex> SstableIndex::sstable_index_v3_open(const common::OwnedBytes& index,
                                                                std::uint64_t fst_len) {
  // Checked before slicing, so both cuts below stay inside the index.
  if (fst_len > index.size()) return std::nullopt;
  auto fst = fst::FstMap::open(*index.slice(0, fst_len));
  if (!fst) return std::nullopt;
  auto store = BlockAddrStore::open(*index.slice(fst_len, index.size()));
  if (!store) return std::nullopt;
  SstableIndex opened(Kind::kV3);
  opened.v3_ = std::make_unique<V3>(V3{std::move(*fst), std::move(*store)});
  return opened;
}

common::IoResult<SstableIndex> SstableIndex::sstable_index_v2_open(common::OwnedBytes index) {
  SstableIndex opened(Kind::kV2);
  SstableDeltaReader reader(std::move(index), SstableValueKind::kBlockAddr);
  std::vector<std::uint8_t> key;
  while (true) {
    auto read = reader.sstable_read_key_delta();
    if (!read) return std::unexpected(read.error());
    if (!*read) break;
    // The previous key is cut to its shared bytes and extended: abcd with keep 2 and suffix x
    // gives abx. key lives on as the base of the next entry, so the list gets a copy.
    key.resize(reader.keep());
    const auto suffix = reader.suffix();
    key.insert(key.end(), suffix.begin(), suffix.end());
    opened.v2_.push_back({key, reader.block_addr_value()});
  }
  return opened;
}

common::IoResult<std::optional<std::uint64_t>> SstableIndex::sstable_index_find_block_ord(
    std::span<const std::uint8_t> key) const {
  if (kind_ == Kind::kV3) {
    // A stream from the key upward yields the smallest separator >= key first, and its output is
    // the block ordinal.
    fst::StreamOptions options;
    options.lower = fst::StreamBound::included(key);
    auto stream = fst::FstStream::open(v3_->fst, std::move(options));
    if (!stream) return corruption();
    auto entry = stream->next();
    if (!entry) return corruption();
    if (!*entry) return std::nullopt;
    return (*entry)->output;
  }
  if (kind_ == Kind::kV2) {
    // The bisection needs separators in ascending order. With separators c and m, key c gives 0, d
    // gives 1 and z runs past the end.
    auto it = std::partition_point(v2_.begin(), v2_.end(),
                                   [&](const V2Entry& e) { return key_less(e.separator, key); });
    if (it == v2_.end()) return std::nullopt;
    return static_cast<std::uint64_t>(it - v2_.begin());
  }
  // There is no separator to compare with here, so even a key beyond the table's last one gets
  // block 0.
  return std::uint64_t{0};
}

common::IoResult<std::optional<SstableBlockAddress>> SstableIndex::sstable_index_locate_block(
    std::span<const std::uint8_t> key) const {
  auto ord = sstable_index_find_block_ord(key);
  if (!ord) return std::unexpected(ord.error());
  if (!*ord) return std::nullopt;
  auto address = sstable_index_block_addr(**ord);
  // The index names a block it has no address for.
  if (!address) return corruption();
  return address;
}

std::optional<SstableBlockAddress> SstableIndex::sstable_index_block_addr(
    std::uint64_t block_ord) const {
  switch (kind_) {
    case Kind::kV3: return v3_->store.block_addr(block_ord);
    case Kind::kV2:
      if (block_ord >= v2_.size()) return std::nullopt;
      return v2_[block_ord].address;
    case Kind::kSingle: break;
  }
  return single_;
}

common::IoResult<std::uint64_t> SstableIndex::sstable_index_block_ord_for_ordinal(
    std::uint64_t ordinal) const {
  if (kind_ == Kind::kV3) {
    auto ord = v3_->store.block_ord_for_ordinal(ordinal);
    if (!ord) return corruption();
    return *ord;
  }
  if (kind_ == Kind::kV2) {
    // Finds the first block that starts behind the ordinal; the one before it is the answer. With
    // first ordinals 0 and 7, ordinal 6 gives block 0 and 7 gives block 1.
    auto it = std::partition_point(v2_.begin(), v2_.end(), [&](const V2Entry& e) {
      return e.address.first_ordinal <= ordinal;
    });
    if (it == v2_.begin()) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(it - v2_.begin() - 1);
  }
  return std::uint64_t{0};
}

}  // namespace obrinda::sstable
