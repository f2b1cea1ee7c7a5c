#include "obrinda/store/sequential_fetch.hpp"

#include <string>

#include "obrinda/schema/document/value_codec.hpp"

namespace obrinda::store {

core::EngineResult<void> SequentialDocFetcher::fetch(std::uint32_t doc, schema::document::CompactDocument& out) {
  if (!checkpoint_ || doc < checkpoint_->doc_start || doc >= checkpoint_->doc_end) {
    checkpoint_.reset();
    auto checkpoint = reader_->seek_checkpoint(doc);
    if (!checkpoint) return std::unexpected(core::IndexEngineError::io(checkpoint.error()));
    if (!*checkpoint) {
      return std::unexpected(
          core::IndexEngineError::invalid_argument("Failed to lookup Doc #" + std::to_string(doc) + "."));
    }
    if (doc < (*checkpoint)->doc_start) {
      return std::unexpected(core::IndexEngineError::io(common::IoError{
          common::IoErrorKind::kInvalidData, "doc store checkpoint starts after the document"}));
    }
    auto block = reader_->read_block(**checkpoint);
    if (!block) return std::unexpected(core::IndexEngineError::io(block.error()));
    block_ = std::move(*block);
    // Only a block whose range holds `doc` is kept for later documents; any other answers this
    // one document as fetch_document would.
    if (doc < (*checkpoint)->doc_end) checkpoint_ = **checkpoint;
    auto range = read_stored_doc(block_.span(), doc - (*checkpoint)->doc_start);
    if (!range) return std::unexpected(range.error());
    return decode(block_.span().subspan(range->first, range->second - range->first), out);
  }
  auto range = read_stored_doc(block_.span(), doc - checkpoint_->doc_start);
  if (!range) return std::unexpected(range.error());
  return decode(block_.span().subspan(range->first, range->second - range->first), out);
}

core::EngineResult<void> SequentialDocFetcher::decode(std::span<const std::uint8_t> record,
                                                      schema::document::CompactDocument& out) const {
  auto decoded = schema::document::read_document_into_compact(record, reader_->version(), out);
  if (!decoded) return std::unexpected(schema::document::to_engine_error(decoded.error()));
  return {};
}

}  // namespace obrinda::store
