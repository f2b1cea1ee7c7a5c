/*
 * Fetches documents while holding on to the last decompressed block, so neighbouring ids do not
 * decompress it again. Each call seeks the checkpoint, replaces the held block if its byte range
 * differs, and decodes the record into the caller's document. held_ describes block_ and is set
 * only after a successful read.
 */
#include "obrinda/store/sequential_fetch.hpp"

#include <string>

#include "obrinda/schema/document/value_codec.hpp"

namespace obrinda::store {

core::EngineResult<void> SequentialDocFetcher::fetch(std::uint32_t doc, schema::document::CompactDocument& out) {
  // The skip index is asked every time (a damaged one may answer overlapping ranges); only the
  // block read and decompression are saved when its answer is the block already held.
  auto checkpoint = reader_->seek_checkpoint(doc);
  if (!checkpoint) return std::unexpected(core::IndexEngineError::io(checkpoint.error()));
  if (!*checkpoint) {
    return std::unexpected(
        core::IndexEngineError::invalid_argument("Failed to lookup Doc #" + std::to_string(doc) + "."));
  }
  const StoreCheckpoint& at = **checkpoint;
  // Keeps the position computed below from wrapping when the index answers with a later range.
  if (doc < at.doc_start) {
    return std::unexpected(core::IndexEngineError::io(common::IoError{
        common::IoErrorKind::kInvalidData, "doc store checkpoint starts after the document"}));
  }
  if (!held_ || held_->byte_start != at.byte_start || held_->byte_end != at.byte_end) {
    // Cleared before reading so that, after a failure, the next call reads again instead of
    // relying on the old range.
    held_.reset();
    auto block = reader_->read_block_without_caching(at);
    if (!block) return std::unexpected(core::IndexEngineError::io(block.error()));
    block_ = std::move(*block);
    held_ = at;
  }
  auto range = read_stored_doc(block_.span(), doc - at.doc_start);
  if (!range) return std::unexpected(range.error());
  // The range is a begin and an end, while subspan takes a length: 40..55 becomes offset 40 and 15
  // bytes.
  return decode(block_.span().subspan(range->first, range->second - range->first), out);
}

core::EngineResult<void> SequentialDocFetcher::decode(std::span<const std::uint8_t> record,
                                                      schema::document::CompactDocument& out) const {
  auto decoded = schema::document::read_document_into_compact(record, reader_->version(), out);
  if (!decoded) return std::unexpected(schema::document::to_engine_error(decoded.error()));
  return {};
}

}  // namespace obrinda::store
