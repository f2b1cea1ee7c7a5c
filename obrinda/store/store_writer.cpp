/*
 * Documents gather in one byte buffer, are cut into blocks, and leave as compressed blocks
 * followed by a skip index and a footer. StoreWriter owns the buffer and decides where blocks end;
 * BlockCompressor owns the output and the running document and byte counts its checkpoints are
 * made from. With a thread, the two sides share just the channel and ThreadState, so a compression
 * or write error surfaces late, from a later send or from close(). close() has to come last, since
 * it writes the index and footer.
 */
#include "obrinda/store/store_writer.hpp"

#include <atomic>
#include <cstring>
#include <limits>
#include <string>

#include "obrinda/core/thread_name.hpp"
#include "obrinda/schema/document/value_codec.hpp"
#include "obrinda/store/internal/store_footer.hpp"
#include "obrinda/store/store_reader.hpp"

namespace obrinda::store {
namespace {

common::IoError other(std::string text) { return {common::IoErrorKind::kOther, std::move(text)}; }

// Closed blocks go to the compressor thread once they hold this many bytes.
constexpr std::size_t kMessageBytes = 64 * 1024;

void put_u32(std::uint32_t v, std::vector<std::uint8_t>& out) {
  std::uint8_t raw[4];
  std::memcpy(raw, &v, 4);
  out.insert(out.end(), raw, raw + 4);
}

}  // namespace

// ---- BlockCompressor ----

common::IoResult<void> BlockCompressor::write(std::span<const std::uint8_t> bytes) {
  if (auto ok = out_.write_all(bytes); !ok) return ok;
  written_ += bytes.size();
  return {};
}

// The checkpoint is begun before the write and completed after it, so its byte range is the growth
// of written_. With first_doc_ 20 and written_ 900, a block of 7 documents compressing to 300
// bytes covers documents 20 to 27 and bytes 900 to 1200, ends exclusive. It is added once the
// write has succeeded, so the index does not name a block that failed.
common::IoResult<void> BlockCompressor::compress_block(std::span<const std::uint8_t> block,
                                                       std::uint32_t num_docs) {
  if (num_docs == 0) common::fatal("assertion failed: num_docs_in_block > 0");
  StoreCheckpoint cp{first_doc_, 0, written_, 0};
  if (__builtin_add_overflow(first_doc_, num_docs, &cp.doc_end)) {
    return common::invalid_data("doc store holds more than 2^32 documents");
  }
  if (auto ok = store::compress_block(compressor_, block, buffer_); !ok) return ok;
  if (auto ok = write(buffer_); !ok) return ok;
  cp.byte_end = written_;
  skip_index_.add_checkpoint(cp);
  first_doc_ = cp.doc_end;
  return {};
}

common::IoResult<void> BlockCompressor::stack(const StoreReader& source) {
  // Both shifts are taken before write() moves written_. Stacked at document 25 and byte 1000, a
  // source checkpoint of documents 0 to 10 and bytes 0 to 400 becomes 25 to 35 and 1000 to 1400.
  const std::uint32_t doc_shift = first_doc_;
  const std::uint64_t byte_shift = written_;
  // The source's checkpoints must tile its blocks exactly; a damaged store is refused here
  // rather than breaking the skip index being written.
  const std::vector<StoreCheckpoint> checkpoints = source.checkpoints();
  StoreCheckpoint prev{};
  for (const StoreCheckpoint& cp : checkpoints) {
    if (!cp.follows(prev) || cp.doc_end <= cp.doc_start) {
      return common::invalid_data("doc store to stack has checkpoints that do not follow one another");
    }
    prev = cp;
  }
  if (prev.byte_end != common::file_slice_len(source.block_data())) {
    return common::invalid_data("doc store to stack has blocks its skip index does not cover");
  }
  auto blocks = common::read_file_slice_bytes(source.block_data());
  if (!blocks) return std::unexpected(blocks.error());
  // The blocks are not recompressed, while the footer records this writer's compressor_, so the
  // source must use the same one.
  if (auto ok = write(blocks->span()); !ok) return ok;
  for (StoreCheckpoint cp : checkpoints) {
    if (__builtin_add_overflow(cp.doc_start, doc_shift, &cp.doc_start) ||
        __builtin_add_overflow(cp.doc_end, doc_shift, &cp.doc_end)) {
      return common::invalid_data("doc store holds more than 2^32 documents");
    }
    cp.byte_start += byte_shift;
    cp.byte_end += byte_shift;
    skip_index_.add_checkpoint(cp);
    first_doc_ = cp.doc_end;
  }
  return {};
}

common::IoResult<void> BlockCompressor::close() {
  // written_ counts block bytes alone, because the index and footer go to out_ directly and bypass
  // write().
  DocStoreFooter footer{kDocStoreVersion, written_, compressor_};
  if (auto ok = skip_index_.serialize(out_); !ok) return ok;
  std::vector<std::uint8_t> tail;
  append_doc_store_footer(footer, tail);
  if (auto ok = out_.write_all(std::span<const std::uint8_t>(tail)); !ok) return ok;
  return out_.terminate();
}

// ---- StoreWriter ----

// What the compressor thread leaves behind; read by the writer after the join.
struct StoreWriter::ThreadState {
  std::atomic<bool> abandon{false};  // the writer went away without close()
  common::IoResult<void> result;
  bool panicked = false;
};

common::IoResult<std::unique_ptr<StoreWriter>> StoreWriter::create(directory::WriteHandle out,
                                                                   StoreWriterOptions options) {
  auto writer = std::make_unique<StoreWriter>(Key(), options);
  if (!options.dedicated_thread) {
    writer->inline_.emplace(std::move(out), options.compressor);
    return writer;
  }
  auto [sender, receiver] = core::bounded_channel<Message>(3);
  auto state = std::make_shared<ThreadState>();
  auto compressor = std::make_shared<BlockCompressor>(std::move(out), options.compressor);
  auto thread = core::spawn_named_thread(
      "docstore-compressor-thread",
      [receiver = std::move(receiver), state, compressor]() mutable {
        try {
          // Runs until recv() yields nothing; join_thread() and the destructor reset the sender
          // before joining to bring that about.
          while (auto message = receiver.recv()) {
            common::IoResult<void> done;
            if (message->stack_source) {
              done = compressor->stack(*message->stack_source);
            } else {
              const std::span<const std::uint8_t> bytes(message->bytes);
              std::size_t begin = 0;
              for (const BlockEnd& block : message->blocks) {
                done = compressor->compress_block(bytes.subspan(begin, block.end - begin), block.num_docs);
                if (!done) break;
                begin = block.end;
              }
            }
            if (!done) {
              state->result = std::move(done);
              return;  // dropping the receiver makes the writer's next send fail
            }
          }
          if (!state->abandon) state->result = compressor->close();
        } catch (...) {
          // An exception leaving the thread function would terminate the process, so it is turned
          // into a flag that join_thread() reports as an error.
          state->panicked = true;
        }
      });
  if (!thread) return std::unexpected(thread.error());
  writer->sender_.emplace(std::move(sender));
  writer->thread_ = std::move(*thread);
  writer->thread_state_ = std::move(state);
  return writer;
}

StoreWriter::~StoreWriter() {
  if (thread_.joinable()) {
    // Set before the sender is reset, so the thread sees it when its receive loop ends and skips
    // closing the file.
    thread_state_->abandon = true;
    sender_.reset();
    thread_.join();
  }
}

common::IoResult<void> StoreWriter::store_bytes(std::span<const std::uint8_t> doc) {
  // Offsets inside a block are 32-bit.
  const std::size_t length = block_.size() - block_start_;
  if (doc.size() > std::numeric_limits<std::uint32_t>::max() - length) {
    return common::io_fail(common::IoErrorKind::kInvalidInput, "document too large for the doc store");
  }
  offsets_.push_back(static_cast<std::uint32_t>(length));
  block_.insert(block_.end(), doc.begin(), doc.end());
  return after_document();
}

common::IoResult<void> StoreWriter::store_document(
    const schema::document::CompactDocument& doc,
    const std::function<bool(std::uint32_t)>& is_stored) {
  const std::size_t start = block_.size();
  if (auto ok = schema::document::write_document_record(doc, is_stored, block_); !ok) {
    // A failed record may have left some bytes behind; cutting them off keeps the next document's
    // offset right. Nothing has been added to offsets_ yet.
    block_.resize(start);
    return ok;
  }
  if (block_.size() - block_start_ > std::numeric_limits<std::uint32_t>::max()) {
    block_.resize(start);
    return common::io_fail(common::IoErrorKind::kInvalidInput, "document too large for the doc store");
  }
  offsets_.push_back(static_cast<std::uint32_t>(start - block_start_));
  return after_document();
}

common::IoResult<void> StoreWriter::after_document() {
  // With a block size of 16384 and documents of 40 bytes, 341 documents count as 16368 and the
  // block stays open; the 342nd makes it 16416 and closes it. The per-document charge also lets a
  // run of empty documents fill a block.
  if (block_.size() - block_start_ + 8 * offsets_.size() > options_.block_size) return flush_block();
  return {};
}

common::IoResult<void> StoreWriter::flush_block() {
  // Tested on the documents, not the bytes: an empty document still needs its block.
  if (offsets_.empty()) return {};
  // The offsets and then their count follow the documents. Documents of 5, 0 and 7 bytes give
  // offsets 0, 5, 5 and a block of 12 + 12 + 4 = 28 bytes.
  for (std::uint32_t offset : offsets_) put_u32(offset, block_);
  const auto num_docs = static_cast<std::uint32_t>(offsets_.size());
  put_u32(num_docs, block_);
  offsets_.clear();
  if (inline_) {
    auto compressed = inline_->compress_block(block_, num_docs);
    // Emptied even on failure. Without a thread block_ holds one block at a time, so block_start_
    // stays 0.
    block_.clear();
    return compressed;
  }
  closed_.push_back({block_.size(), num_docs});
  block_start_ = block_.size();
  if (block_.size() >= kMessageBytes) return send_blocks();
  return {};
}

// Call this only when no block is open: the whole buffer moves into the message, and bytes past
// the last recorded end would be lost to the thread.
common::IoResult<void> StoreWriter::send_blocks() {
  if (closed_.empty()) return {};
  Message message{std::move(block_), std::move(closed_), nullptr};
  block_ = {};
  block_.reserve(kMessageBytes + options_.block_size + 1024);
  closed_ = {};
  block_start_ = 0;
  return send(std::move(message));
}

common::IoResult<void> StoreWriter::stack(std::shared_ptr<const StoreReader> source) {
  // Pending documents must go out first, since stacked documents are numbered from wherever
  // first_doc_ then stands.
  if (auto ok = flush_block(); !ok) return ok;
  if (inline_) return inline_->stack(*source);
  if (auto ok = send_blocks(); !ok) return ok;
  return send(Message{{}, {}, std::move(source)});
}

common::IoResult<void> StoreWriter::send(Message message) {
  if (!sender_) return std::unexpected(other("Thread already joined."));
  if (sender_->send(std::move(message))) return {};
  // The thread ended early: its own error explains why.
  auto joined = join_thread();
  if (!joined) return joined;
  return std::unexpected(other("Unidentified error."));
}

common::IoResult<void> StoreWriter::join_thread() {
  if (!thread_.joinable()) return std::unexpected(other("Thread already joined."));
  sender_.reset();
  thread_.join();
  auto* state = thread_state_.get();
  // Checked before the result, which still holds its initial success if an exception cut the
  // thread short.
  if (state->panicked) return std::unexpected(other("Compressing thread panicked."));
  return state->result;
}

common::IoResult<void> StoreWriter::close() {
  if (auto ok = flush_block(); !ok) return ok;
  if (inline_) return inline_->close();
  if (auto ok = send_blocks(); !ok) return ok;
  return join_thread();
}

}  // namespace obrinda::store
