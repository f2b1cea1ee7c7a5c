#pragma once
// StoreWriter: writes a segment's document store. Documents are appended to the current block;
// a block is closed once its length plus 8 bytes per document passes the block size, then
// compressed and written with a checkpoint in the skip index. Compression, writing, stacking and
// closing run inline or on a "docstore-compressor-thread" fed through a channel of 3 messages,
// each holding the closed blocks of about 64 KiB (one wake-up per message, not per block); both
// give the same bytes. Used by one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/core/channel.hpp"
#include "obrinda/directory/write_handle.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/store/internal/compressor.hpp"
#include "obrinda/store/internal/skip_index.hpp"

namespace obrinda::store {

class StoreReader;

struct StoreWriterOptions {
  Compressor compressor = Compressor::kLz4;
  std::size_t block_size = 16384;
  bool dedicated_thread = true;
};

// Compresses and writes blocks, keeps the skip index, and closes the file. Lives on the
// writer's thread or on the compressor thread.
class BlockCompressor {
 public:
  BlockCompressor(directory::WriteHandle out, Compressor compressor)
      : out_(std::move(out)), compressor_(compressor) {}

  // Requires: num_docs > 0.
  common::IoResult<void> compress_block(std::span<const std::uint8_t> block, std::uint32_t num_docs);
  // Appends every block of `source` unchanged and its checkpoints shifted.
  common::IoResult<void> stack(const StoreReader& source);
  // Skip index, store footer, then the file is terminated.
  common::IoResult<void> close();

 private:
  common::IoResult<void> write(std::span<const std::uint8_t> bytes);

  directory::WriteHandle out_;
  Compressor compressor_;
  std::uint64_t written_ = 0;       // bytes of blocks so far
  std::uint32_t first_doc_ = 0;     // first document of the next block
  std::vector<std::uint8_t> buffer_;  // reused for every compressed block
  SkipIndexBuilder skip_index_;
};

class StoreWriter {
 public:
  // Starts the compressor thread when asked; a thread that cannot start is that I/O error.
  static common::IoResult<std::unique_ptr<StoreWriter>> create(directory::WriteHandle out,
                                                               StoreWriterOptions options);
  // Only create() can make the key.
  class Key {
    friend class StoreWriter;
    Key() = default;
  };
  StoreWriter(Key, StoreWriterOptions options) : options_(options) {}
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;
  // Without close(), a running compressor thread is stopped and the file left unfinished.
  ~StoreWriter();

  // Appends one document's stored bytes.
  common::IoResult<void> store_bytes(std::span<const std::uint8_t> doc);
  // Serialises the stored values of `doc` straight into the current block.
  common::IoResult<void> store_document(const schema::document::CompactDocument& doc,
                                        const std::function<bool(std::uint32_t)>& is_stored);
  // Closes the current block, then appends all blocks of `source` (merges only).
  common::IoResult<void> stack(std::shared_ptr<const StoreReader> source);
  // Flushes the last block and finishes the file. Called once.
  common::IoResult<void> close();
  Compressor compressor() const { return options_.compressor; }
  // The current block's capacity plus 4 bytes per slot of its offset list.
  std::size_t mem_usage() const { return block_.capacity() + 4 * offsets_.capacity(); }

 private:
  struct BlockEnd {
    std::size_t end;  // the block's end in the message bytes
    std::uint32_t num_docs;
  };
  struct Message {
    std::vector<std::uint8_t> bytes;  // blocks to compress, one after another, or
    std::vector<BlockEnd> blocks;
    std::shared_ptr<const StoreReader> stack_source;  // a store to stack
  };

  struct ThreadState;

  common::IoResult<void> after_document();
  common::IoResult<void> flush_block();
  // Hands the closed blocks held in block_ to the compressor thread.
  common::IoResult<void> send_blocks();
  common::IoResult<void> send(Message message);
  common::IoResult<void> join_thread();

  StoreWriterOptions options_;
  // With a thread: closed blocks not yet sent, then the current block from block_start_ on.
  std::vector<std::uint8_t> block_;
  std::size_t block_start_ = 0;
  std::vector<BlockEnd> closed_;        // the closed blocks in block_
  std::vector<std::uint32_t> offsets_;  // each document's start in the current block
  std::optional<BlockCompressor> inline_;  // without a thread

  std::optional<core::Sender<Message>> sender_;  // with a thread
  std::thread thread_;
  std::shared_ptr<ThreadState> thread_state_;
};

}  // namespace obrinda::store
