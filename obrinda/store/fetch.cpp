/*
 * Turns a document id into its stored bytes: the skip index names the block, the reader supplies
 * that block decompressed, and the document's position inside it gives the range to slice.
 * Decoding builds on the byte lookup, so both functions fail alike for an id without a checkpoint.
 * A failing step ends the call.
 */
#include "obrinda/store/fetch.hpp"

#include <string>

#include "obrinda/schema/document/value_codec.hpp"

namespace obrinda::store {

core::EngineResult<common::OwnedBytes> fetch_document_bytes(const StoreReader& reader,
                                                            std::uint32_t doc) {
  auto checkpoint = reader.seek_checkpoint(doc);
  if (!checkpoint) return std::unexpected(core::IndexEngineError::io(checkpoint.error()));
  if (!*checkpoint) {
    return std::unexpected(
        core::IndexEngineError::invalid_argument("Failed to lookup Doc #" + std::to_string(doc) + "."));
  }
  // A skip index seek tests only doc_end, so a damaged index can answer with a later range.
  // Without this check the unsigned subtraction below would wrap: doc 3 with doc_start 5 would
  // become position 4294967294.
  if (doc < (*checkpoint)->doc_start) {
    return std::unexpected(core::IndexEngineError::io(common::IoError{
        common::IoErrorKind::kInvalidData, "doc store checkpoint starts after the document"}));
  }
  auto block = reader.read_block(**checkpoint);
  if (!block) return std::unexpected(core::IndexEngineError::io(block.error()));
  // Positions count from the block's first document: doc 12 in a block starting at 10 is position
  // 2.
  auto range = read_stored_doc(block->span(), doc - (*checkpoint)->doc_start);
  if (!range) return std::unexpected(range.error());
  auto bytes = block->slice(range->first, range->second);
  if (!bytes) return std::unexpected(core::IndexEngineError::io(bytes.error()));
  return std::move(*bytes);
}

core::EngineResult<schema::document::CompactDocument> fetch_document(const StoreReader& reader,
                                                                     std::uint32_t doc) {
  auto bytes = fetch_document_bytes(reader, doc);
  if (!bytes) return std::unexpected(bytes.error());
  auto decoded = schema::document::read_document_into_compact(bytes->span(), reader.version());
  if (!decoded) return std::unexpected(schema::document::to_engine_error(decoded.error()));
  return std::move(*decoded);
}

}  // namespace obrinda::store
