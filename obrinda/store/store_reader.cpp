/*
 * Opens a document store and turns a document's position into bytes. A checkpoint gives a block's
 * byte range, the block is read and decompressed, and read_stored_doc finds one document through
 * the offset table at the block's end. Blocks from read_block go through a cache made of a recency
 * list and a map of iterators into it, which must change together under one lock. RawStoreIterator
 * walks the checkpoints in order for merges and keeps the current block between calls.
 */
#include "obrinda/store/store_reader.hpp"

#include <cstring>
#include <string>

namespace obrinda::store {

// The footer comes first because its skip index offset says where to split the rest. The skip
// index is read whole here, while the blocks stay a slice read range by range later.
common::IoResult<std::shared_ptr<const StoreReader>> StoreReader::open(common::FileSlice store,
                                                                       std::size_t cache_blocks) {
  auto footer = open_doc_store_footer(store);
  if (!footer) return std::unexpected(footer.error());
  auto [head, rest] = std::move(*footer);
  auto split = common::split_file_slice(rest, head.skip_index_offset);
  if (!split) return std::unexpected(split.error());
  auto skip_bytes = common::read_file_slice_bytes(split->second);
  if (!skip_bytes) return std::unexpected(skip_bytes.error());
  auto skip_index = SkipIndex::open(std::move(*skip_bytes));
  if (!skip_index) return std::unexpected(skip_index.error());
  return std::make_shared<const StoreReader>(Key(), head, std::move(split->first),
                                             std::move(*skip_index), cache_blocks);
}

std::optional<common::OwnedBytes> StoreReader::cached_block(std::uint64_t key) const {
  if (cache_capacity_ > 0) {
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) {
      // Splicing moves the node without invalidating iterators, so the map's entry stays right.
      lru_.splice(lru_.begin(), lru_, it->second);
      ++hits_;
      return it->second->second;
    }
  }
  // Reached with capacity 0 too, so an uncached reader counts a miss per lookup. The counter is
  // atomic because no lock is held here.
  ++misses_;
  return std::nullopt;
}

common::IoResult<common::OwnedBytes> StoreReader::read_and_decompress(const StoreCheckpoint& checkpoint) const {
  auto stored = common::file_slice_read_range(block_data_, checkpoint.byte_start, checkpoint.byte_end);
  if (!stored) return std::unexpected(stored.error());
  auto block = decompress_block(footer_.compressor, stored->span());
  if (!block) return std::unexpected(block.error());
  return std::move(*block);
}

common::IoResult<common::OwnedBytes> StoreReader::read_block(const StoreCheckpoint& checkpoint) const {
  const std::uint64_t key = checkpoint.byte_start;
  if (auto cached = cached_block(key)) return std::move(*cached);
  // Read and decompress without the lock: other threads keep using the cache meanwhile.
  auto block = read_and_decompress(checkpoint);
  if (!block) return block;
  common::OwnedBytes bytes = std::move(*block);
  if (cache_capacity_ > 0) {
    std::lock_guard lock(cache_mutex_);
    // The lock was released since the first lookup, so the key may be there by now. A second node
    // for it would later be evicted and take the live map entry with it.
    if (auto it = cache_.find(key); it != cache_.end()) {
      it->second->second = bytes;  // another thread read it too: the later one wins
      lru_.splice(lru_.begin(), lru_, it->second);
    } else {
      lru_.emplace_front(key, bytes);
      cache_[key] = lru_.begin();
      // One insertion exceeds the capacity by one at most, so one eviction is enough. The map
      // entry goes first, as its key is read from the node.
      if (lru_.size() > cache_capacity_) {
        cache_.erase(lru_.back().first);
        lru_.pop_back();
      }
    }
  }
  return bytes;
}

common::IoResult<common::OwnedBytes> StoreReader::read_block_without_caching(const StoreCheckpoint& checkpoint) const {
  if (auto cached = cached_block(checkpoint.byte_start)) return std::move(*cached);
  return read_and_decompress(checkpoint);
}

// Layout: documents, one 4-byte start per document, 4-byte count. Lengths 3, 11 and 7 give starts
// 0, 3, 14 and a 37-byte block, so the table is at 37 - 4 - 12 = 21 and position 1 is [3, 14).
core::EngineResult<std::pair<std::size_t, std::size_t>> read_stored_doc(
    std::span<const std::uint8_t> block, std::uint32_t position) {
  auto corrupt = [](std::string text) {
    return std::unexpected(core::IndexEngineError::io(
        common::IoError{common::IoErrorKind::kInvalidData, std::move(text)}));
  };
  if (block.size() < 4) return corrupt("doc store block shorter than its document count");
  std::uint32_t count;
  std::memcpy(&count, block.data() + block.size() - 4, 4);
  if (position > count) {
    return std::unexpected(core::IndexEngineError::internal_error("Attempted to read doc from wrong block"));
  }
  if (position == count) {
    return std::unexpected(core::IndexEngineError::io(
        common::IoError{common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"}));
  }
  // In 32 bits a count of 0x40000000 would wrap to a length of 0 and pass the check.
  const std::uint64_t table_len = std::uint64_t{count} * 4;
  if (table_len > block.size() - 4) return corrupt("doc store block offset table does not fit");
  const std::size_t table = block.size() - 4 - static_cast<std::size_t>(table_len);
  auto entry = [&](std::uint32_t i) {
    std::uint32_t v;
    std::memcpy(&v, block.data() + table + std::size_t{i} * 4, 4);
    return std::size_t{v};
  };
  std::size_t start = entry(position);
  std::size_t end = position + 1 < count ? entry(position + 1) : table;
  if (start > end || end > table) return corrupt("doc store block offsets out of order");
  return std::pair{start, end};
}

RawStoreIterator::RawStoreIterator(std::shared_ptr<const StoreReader> reader,
                                   std::span<const std::uint8_t> alive_bits)
    : reader_(std::move(reader)),
      alive_bits_(alive_bits),
      checkpoints_(reader_->checkpoints()),
      end_(checkpoints_.empty() ? 0 : checkpoints_.back().doc_end),
      block_(common::OwnedBytes()) {}

// Document 10 is bit 2 of byte 1. Documents beyond a non-empty bitmap count as deleted.
bool RawStoreIterator::alive(std::uint32_t doc) const {
  if (alive_bits_.empty()) return true;
  std::size_t byte = doc / 8;
  return byte < alive_bits_.size() && (alive_bits_[byte] >> (doc % 8) & 1) != 0;
}

std::optional<RawStoreDocument> RawStoreIterator::next() {
  auto load = [&] {
    if (checkpoint_ >= checkpoints_.size()) {
      block_ = std::unexpected(core::IndexEngineError::data_corruption(
          {std::nullopt, "the current checkpoint in the doc store iterator is none, this should never happen"}));
      return;
    }
    auto block = reader_->read_block(checkpoints_[checkpoint_]);
    if (block) {
      block_ = std::move(*block);
    } else {
      // The error stays in block_ and goes out with each alive document of this block; the
      // iteration itself continues.
      block_ = std::unexpected(core::IndexEngineError::io(
          common::IoError{block.error().kind, "error when reading block in doc store"}));
    }
  };
  while (doc_ < end_) {
    if (!started_) {
      started_ = true;
      load();
    } else if (checkpoint_ < checkpoints_.size() && doc_ >= checkpoints_[checkpoint_].doc_end) {
      ++checkpoint_;
      position_ = 0;
      load();
    }
    // Both counters advance before the alive test, because a deleted document still occupies a
    // position in its block.
    std::uint32_t doc = doc_++;
    std::uint32_t position = position_++;
    if (!alive(doc)) continue;
    return RawStoreDocument{doc, block_, position};
  }
  return std::nullopt;
}

}  // namespace obrinda::store
