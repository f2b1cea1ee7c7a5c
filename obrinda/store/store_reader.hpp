#pragma once
// StoreReader: one segment's document store opened for reading. Finds a document's block
// through the skip index, decompresses blocks (recently used ones kept in an LRU cache) and
// hands out a document's bytes as a view into the cached block. Shared between threads: the
// cache is the only mutable part and sits behind its own lock.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "obrinda/common/file_slice.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/store/internal/compressor.hpp"
#include "obrinda/store/internal/skip_index.hpp"
#include "obrinda/store/internal/store_footer.hpp"

namespace obrinda::store {

// Block cache capacities: searchers keep 100 blocks per segment, the merger 1.
inline constexpr std::size_t kSearcherCacheBlocks = 100;
inline constexpr std::size_t kMergerCacheBlocks = 1;

struct BlockCacheStats {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;  // every miss reads and decompresses a block
};

class StoreReader {
 public:
  // `store` is the file without the index-file footer. No cache when `cache_blocks` is 0.
  static common::IoResult<std::shared_ptr<const StoreReader>> open(common::FileSlice store,
                                                                   std::size_t cache_blocks);

  // Only open() can make the key.
  class Key {
    friend class StoreReader;
    Key() = default;
  };
  StoreReader(Key, DocStoreFooter footer, common::FileSlice block_data, SkipIndex skip_index,
              std::size_t cache_blocks)
      : footer_(footer), block_data_(std::move(block_data)), skip_index_(std::move(skip_index)),
        cache_capacity_(cache_blocks) {}
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;

  Compressor compressor() const { return footer_.compressor; }
  std::uint32_t version() const { return footer_.version; }
  const SkipIndex& skip_index() const { return skip_index_; }
  // The blocks: everything before the skip index.
  const common::FileSlice& block_data() const { return block_data_; }

  // The layer-0 checkpoint holding `doc`, or nothing (see SkipIndex::seek).
  common::IoResult<std::optional<StoreCheckpoint>> seek_checkpoint(std::uint32_t doc) const {
    return skip_index_.seek(doc);
  }
  // The decompressed block of a layer-0 checkpoint, from the cache when it is there.
  common::IoResult<common::OwnedBytes> read_block(const StoreCheckpoint& checkpoint) const;
  // The same, but a block read is not put into the cache: for a reader that goes through many
  // blocks once each (the sequential fetcher), which would only fill the cache with blocks no
  // one asks for again and push out those that are.
  common::IoResult<common::OwnedBytes> read_block_without_caching(const StoreCheckpoint& checkpoint) const;

  // Layer 0's checkpoints in order (one per block).
  std::vector<StoreCheckpoint> checkpoints() const { return skip_index_.layer0_checkpoints(); }

  BlockCacheStats cache_stats() const { return {hits_.load(), misses_.load()}; }

 private:
  // The cached block under `key`, marked most recently used; counts a hit or a miss.
  std::optional<common::OwnedBytes> cached_block(std::uint64_t key) const;
  common::IoResult<common::OwnedBytes> read_and_decompress(const StoreCheckpoint& checkpoint) const;

  DocStoreFooter footer_;
  common::FileSlice block_data_;
  SkipIndex skip_index_;
  const std::size_t cache_capacity_;

  mutable std::mutex cache_mutex_;  // guards lru_ and cache_
  mutable std::list<std::pair<std::uint64_t, common::OwnedBytes>> lru_;  // most recent first
  mutable std::unordered_map<std::uint64_t, decltype(lru_)::iterator> cache_;
  mutable std::atomic<std::uint64_t> hits_{0};
  mutable std::atomic<std::uint64_t> misses_{0};
};

// The byte range [start, end) of the document at `position` of a decompressed block. A position
// past the block's count fails with the internal error "Attempted to read doc from wrong block";
// the count itself with "failed to fill whole buffer". A damaged offset table is invalid data.
core::EngineResult<std::pair<std::size_t, std::size_t>> read_stored_doc(
    std::span<const std::uint8_t> block, std::uint32_t position);

// One document of a raw iteration: its block (or the block's read error) and its position.
struct RawStoreDocument {
  std::uint32_t doc = 0;
  core::EngineResult<common::OwnedBytes> block;
  std::uint32_t position = 0;
};

// Every alive document in id order, for merges. `alive_bits`: bit d of byte d/8 set when d is
// alive; empty means all alive. Each block is read when its first document comes up, also when
// none of its documents is alive.
class RawStoreIterator {
 public:
  RawStoreIterator(std::shared_ptr<const StoreReader> reader,
                   std::span<const std::uint8_t> alive_bits);
  std::optional<RawStoreDocument> next();

 private:
  bool alive(std::uint32_t doc) const;

  std::shared_ptr<const StoreReader> reader_;
  std::span<const std::uint8_t> alive_bits_;
  std::vector<StoreCheckpoint> checkpoints_;
  std::size_t checkpoint_ = 0;
  std::uint32_t doc_ = 0;
  std::uint32_t end_ = 0;
  std::uint32_t position_ = 0;
  bool started_ = false;
  core::EngineResult<common::OwnedBytes> block_;
};

}  // namespace obrinda::store
