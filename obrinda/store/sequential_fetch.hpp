#pragma once
// SequentialDocFetcher: one thread's reader of many documents of one store in rising id order.
// A block is read and decompressed once while its documents are asked for, not looked up once per
// document in the shared cache (whose lock and bookkeeping dominate a fetch of tens of thousands
// of small documents), and documents decode into one reused CompactDocument. Blocks it reads are
// not put into the shared cache: going through many blocks once, it would fill the cache (100
// blocks of each segment) with blocks no one asks for again.

#include <cstdint>
#include <optional>
#include <span>

#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/store/store_reader.hpp"

namespace obrinda::store {

class SequentialDocFetcher {
 public:
  // `reader` must outlive the fetcher.
  explicit SequentialDocFetcher(const StoreReader& reader) : reader_(&reader) {}

  // The document decoded into `doc` (cleared first); the same answers and errors as
  // fetch_document. Any order works; rising ids read each block once.
  core::EngineResult<void> fetch(std::uint32_t doc, schema::document::CompactDocument& out);

 private:
  core::EngineResult<void> decode(std::span<const std::uint8_t> record, schema::document::CompactDocument& out) const;

  const StoreReader* reader_;
  std::optional<StoreCheckpoint> held_;  // the checkpoint whose block block_ holds
  common::OwnedBytes block_;
};

}  // namespace obrinda::store
