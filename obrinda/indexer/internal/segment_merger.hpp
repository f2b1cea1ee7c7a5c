#pragma once
// SegmentMerger: writes one new segment holding the live documents of several committed
// segments, in segment order and, inside each, in document order. Deleted documents leave every
// component: postings, field norms, stored documents and fast fields.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "obrinda/common/bitset.hpp"
#include "obrinda/core/doc_id.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/index/index.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/indexer/internal/segment_writer.hpp"
#include "obrinda/schema/schema.hpp"

namespace obrinda::indexer {

// A merged segment may hold at most 2^31 - 1 documents.
inline constexpr std::uint64_t kMaxMergedDocs = 2147483648ull;

class SegmentMerger {
 public:
  // Opens a reader for every segment whose metadata counts a live document (others are left
  // out), combining the segment's deletes with `extra_alive[i]` when given (same length as
  // `segments`, or empty). An open error is returned; too many documents is InvalidArgument.
  static core::EngineResult<SegmentMerger> open(schema::SharedSchema schema, std::span<const index::SegmentHandle> segments,
                                                std::span<const std::optional<common::ReadOnlyBitSet>> extra_alive = {});
  // The same over readers already open; readers without a live document are left out.
  static core::EngineResult<SegmentMerger> from_readers(
      schema::SharedSchema schema, std::vector<std::shared_ptr<const index::SegmentReader>> readers);

  // Writes the merged segment through `serializer` and closes it; returns its document count.
  // On an error the serializer is dropped unclosed and the inputs stay untouched.
  core::EngineResult<std::uint32_t> merge_segments(std::unique_ptr<SegmentComponentWriter> serializer) const;

  const std::vector<std::shared_ptr<const index::SegmentReader>>& readers() const { return readers_; }
  std::uint32_t max_doc() const { return max_doc_; }

 private:
  SegmentMerger(schema::SharedSchema schema, std::vector<std::shared_ptr<const index::SegmentReader>> readers,
                std::uint32_t max_doc)
      : schema_(std::move(schema)), readers_(std::move(readers)), max_doc_(max_doc) {}

  schema::SharedSchema schema_;
  std::vector<std::shared_ptr<const index::SegmentReader>> readers_;
  std::uint32_t max_doc_ = 0;
};

// InvalidArgument "The segment resulting from this merge would have {total} docs,which exceeds
// the limit 2147483648." at kMaxMergedDocs or more.
core::EngineResult<void> check_merge_doc_limit(std::uint64_t total_docs);

// The merge task's entry points.
inline core::EngineResult<SegmentMerger> open_segment_merger(schema::SharedSchema schema,
                                                             std::span<const index::SegmentHandle> segments) {
  return SegmentMerger::open(std::move(schema), segments);
}

}  // namespace obrinda::indexer
