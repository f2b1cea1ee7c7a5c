#pragma once
// SegmentWriter: builds one new segment in memory from documents (terms and postings, field
// norms, fast fields; stored documents go to the document store as they arrive) and finalises
// it into the segment's component files. SegmentComponentWriter: the open component files of a
// new segment, also what the merger writes a merged segment through.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "obrinda/common/json_path_writer.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/directory/composite_file.hpp"
#include "obrinda/fastfield/fast_field_writer.hpp"
#include "obrinda/fieldnorm/fieldnorm_reader.hpp"
#include "obrinda/fieldnorm/fieldnorm_writer.hpp"
#include "obrinda/index/index.hpp"
#include "obrinda/postings/indexing_term.hpp"
#include "obrinda/postings/postings_writer.hpp"
#include "obrinda/postings/serializer.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/store/store_writer.hpp"
#include "obrinda/tokenizer/tokenizer.hpp"

namespace obrinda::indexer {

class SegmentComponentWriter {
 public:
  // Opens ".store" (with the document store writer), ".fast", ".fieldnorm", then ".term",
  // ".idx" and ".pos"; the first failure is returned (a store writer that cannot start as
  // IoError).
  static core::EngineResult<std::unique_ptr<SegmentComponentWriter>> open(index::SegmentHandle segment);

  const index::SegmentHandle& segment() const { return segment_; }
  store::StoreWriter& store() { return *store_; }
  directory::WriteHandle& fast_output() { return *fast_; }
  postings::PostingsSectionsWriter& postings() { return *postings_; }
  // The ".fieldnorm" writer, handed out once; close() closes it when it is still here.
  std::unique_ptr<directory::CompositeFileWriter> take_fieldnorm_serializer() {
    return std::move(fieldnorms_);
  }

  // Closes the field norms (if still held), terminates ".fast", closes the postings files and
  // finishes the store, in that order; the first failure is IoError.
  core::EngineResult<void> close();

  class Key {
    friend class SegmentComponentWriter;
    Key() = default;
  };
  SegmentComponentWriter(Key, index::SegmentHandle segment) : segment_(std::move(segment)) {}

 private:
  index::SegmentHandle segment_;
  std::unique_ptr<store::StoreWriter> store_;
  std::optional<directory::WriteHandle> fast_;
  std::unique_ptr<directory::CompositeFileWriter> fieldnorms_;
  std::unique_ptr<postings::PostingsSectionsWriter> postings_;
};

// The merge task's names for the two operations.
inline core::EngineResult<std::unique_ptr<SegmentComponentWriter>> open_segment_serializer(
    index::SegmentHandle segment) {
  return SegmentComponentWriter::open(std::move(segment));
}
inline core::EngineResult<void> close_segment_serializer(std::unique_ptr<SegmentComponentWriter> writer) {
  return writer->close();
}

// One document to add: its values and the operation's opstamp.
struct AddOperation {
  index::Opstamp opstamp = 0;
  schema::document::CompactDocument document;
};

// The term table's initial slots for a per-thread budget; InvalidArgument "per thread memory
// budget (=N) is too small. Raise the memory budget or lower the number of threads." below
// 24,579 bytes.
core::EngineResult<std::size_t> compute_initial_table_size(std::size_t memory_budget);

// Indexed fields are split among up to kMaxIndexingLanes lanes, each with a term table and
// arenas of its own, when the budget holds a lane's share (kMinLaneBudget each); a run of
// documents given to add_documents then has each lane's fields indexed on a thread of its own,
// and finalize() sorts and serializes the lanes' terms side by side. The segment's bytes are
// the same whatever the number of lanes.
inline constexpr std::size_t kMaxIndexingLanes = 3;
inline constexpr std::size_t kMinLaneBudget = 30'000'000;

class SegmentWriter {
 public:
  static core::EngineResult<std::unique_ptr<SegmentWriter>> create(std::size_t memory_budget,
                                                                   index::SegmentHandle segment);
  ~SegmentWriter();

  // Indexes, records and stores one document as document max_doc(). On an error the segment
  // is unusable and must be dropped.
  core::EngineResult<void> add_document(const AddOperation& operation);
  // add_document for each operation in order, the lanes working at once; the error is the one
  // add_document would have met first. On an error the segment is unusable and must be dropped.
  core::EngineResult<void> add_documents(std::span<const AddOperation> operations);
  // A hint, called ahead of add_document for a later document: starts loading the term table
  // slots of its single-token ("raw") text values. Changes nothing.
  void prefetch_terms(const schema::document::CompactDocument& document);
  // Bytes held by the tables, arenas, field norms, fast fields and the store's current block.
  std::size_t mem_usage() const;
  std::uint32_t max_doc() const { return max_doc_; }
  // Term table slots, all lanes together (tests, budgets).
  std::size_t term_table_slots() const;
  std::size_t num_lanes() const { return lanes_.size(); }

  // Writes the component files and returns every document's opstamp in document order.
  core::EngineResult<std::vector<index::Opstamp>> finalize() &&;

  class Key {
    friend class SegmentWriter;
    Key() = default;
  };
  SegmentWriter(Key, std::span<const std::size_t> table_sizes, std::unique_ptr<SegmentComponentWriter> serializer,
                fastfield::FastFieldWriter fast_fields, std::span<const bool> has_fieldnorms,
                schema::SharedSchema schema);

 private:
  struct Lane;
  class LaneThreads;
  struct Failure;

  // Indexes the document's values of the lane's fields, in field order.
  std::optional<Failure> index_lane_fields(std::size_t lane, std::uint32_t doc,
                                           const schema::document::CompactDocument& document);
  core::EngineResult<void> index_field(Lane& lane, std::uint32_t doc, std::uint32_t field,
                                       const schema::document::CompactDocument& document,
                                       std::span<const schema::document::FieldValue> values);
  // Fast fields of one document; the error of the first value refused.
  core::EngineResult<void> add_fast_fields(std::uint32_t doc, const schema::document::CompactDocument& document);
  core::EngineResult<void> store(const schema::document::CompactDocument& document);
  // Runs body(lane) for every lane, at once when the lanes have threads; rethrows a fault.
  void run_lanes(const std::function<void(std::size_t)>& body);
  void prefetch_lane_terms(std::size_t lane, const schema::document::CompactDocument& document);
  // finalize()'s terms with several lanes: sorted and serialized on the lanes' threads.
  core::EngineResult<void> serialize_lanes(
      std::vector<common::IoResult<std::optional<fieldnorm::FieldnormReader>>>& norm_readers);

  std::uint32_t max_doc_ = 0;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<std::uint8_t> lane_of_field_;  // by field; kNoLane: not indexed
  std::unique_ptr<LaneThreads> threads_;     // none: one lane, or no thread could start
  std::vector<postings::PostingsWriter> postings_writers_;
  std::unique_ptr<SegmentComponentWriter> serializer_;
  fastfield::FastFieldWriter fast_fields_;
  fieldnorm::FieldnormWriter fieldnorms_;
  std::vector<index::Opstamp> opstamps_;
  std::vector<tokenizer::TokenizerPipeline> pipelines_;
  schema::SharedSchema schema_;
  std::vector<std::uint8_t> has_fieldnorms_;  // by field: indexed with field norms
  std::vector<std::uint8_t> raw_text_;        // by field: a text field with the "raw" tokenizer
  std::vector<std::uint8_t> stored_fields_;   // by field: stored
};

}  // namespace obrinda::indexer
