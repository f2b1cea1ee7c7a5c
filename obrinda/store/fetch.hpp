#pragma once
// From a document id to its stored document: the bytes as a view into the cached block, or
// the document decoded into a CompactDocument.

#include <cstdint>

#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/store/store_reader.hpp"

namespace obrinda::store {

// The document's bytes, sharing the decompressed block (nothing copied). An id past the last
// document fails with InvalidArgument "Failed to lookup Doc #{id}."; block read errors are
// IoError; errors locating the document in its block pass on unchanged.
core::EngineResult<common::OwnedBytes> fetch_document_bytes(const StoreReader& reader,
                                                            std::uint32_t doc);

// The decoded document; decoding failures are DeserializeError ("Deserialize error: ...").
core::EngineResult<schema::document::CompactDocument> fetch_document(const StoreReader& reader,
                                                                     std::uint32_t doc);

}  // namespace obrinda::store
