#pragma once
// Applying queued deletes to segments. A delete removes the documents its query matches whose
// opstamp is below its own. A newly written segment gets an in-memory alive set; segments are
// brought up to a target opstamp by writing a ".{opstamp}.del" file and a new delete record.

#include <optional>
#include <span>

#include "obrinda/common/bitset.hpp"
#include "obrinda/index/index.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/indexer/internal/segment_manager.hpp"

namespace obrinda::indexer {

// Walks `cursor` over the deletes with opstamp <= `limit`, clearing the matched documents in
// `alive`. With `doc_opstamps` (by document id) a document at or above a delete's opstamp is
// kept. Answers whether any document matched. A traversal error stops the walk on that delete.
core::EngineResult<bool> compute_deleted_bitset(common::BitSet& alive, const index::SegmentReader& reader,
                                                DeleteQueueCursor& cursor,
                                                std::optional<std::span<const index::Opstamp>> doc_opstamps,
                                                index::Opstamp limit);

// The alive set of a segment just written (`doc_opstamps` non-empty), or none when no queued
// delete touches it. Opens nothing when no delete is queued.
core::EngineResult<std::optional<common::BitSet>> apply_deletes_in_segment_writer(
    const index::SegmentHandle& segment, DeleteQueueCursor& cursor,
    std::span<const index::Opstamp> doc_opstamps);

// Applies the record's queued deletes up to `target`; when more documents are deleted than the
// record's meta says, writes the delete file named with `target` and gives the record a meta
// with the new delete record. The record's alive set is left as it is.
core::EngineResult<void> advance_deletes_to_opstamp(const index::Index& index, SegmentRecord& record,
                                                    index::Opstamp target);

}  // namespace obrinda::indexer
