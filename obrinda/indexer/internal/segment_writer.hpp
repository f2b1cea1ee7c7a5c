#pragma once
// SegmentWriter: builds one new segment in memory from documents (terms and postings, field
// norms, fast fields; stored documents go to the document store as they arrive) and finalises
// it into the segment's component files. SegmentComponentWriter: the open component files of a
// new segment, also what the merger writes a merged segment through.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "obrinda/common/json_path_writer.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/directory/composite_file.hpp"
#include "obrinda/fastfield/fast_field_writer.hpp"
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

class SegmentWriter {
 public:
  static core::EngineResult<std::unique_ptr<SegmentWriter>> create(std::size_t memory_budget,
                                                                   index::SegmentHandle segment);

  // Indexes, records and stores one document as document max_doc(). On an error the segment
  // is unusable and must be dropped.
  core::EngineResult<void> add_document(const AddOperation& operation);
  // A hint, called ahead of add_document for a later document: starts loading the term table
  // slots of its single-token ("raw") text values. Changes nothing.
  void prefetch_terms(const schema::document::CompactDocument& document);
  // Bytes held by the tables, arenas, field norms, fast fields and the store's current block.
  std::size_t mem_usage() const;
  std::uint32_t max_doc() const { return max_doc_; }
  // Term table slots (tests, budgets).
  std::size_t term_table_slots() const { return memory_.term_table.num_slots(); }

  // Writes the component files and returns every document's opstamp in document order.
  core::EngineResult<std::vector<index::Opstamp>> finalize() &&;

  class Key {
    friend class SegmentWriter;
    Key() = default;
  };
  SegmentWriter(Key, std::size_t table_size, std::unique_ptr<SegmentComponentWriter> serializer,
                fastfield::FastFieldWriter fast_fields, std::span<const bool> has_fieldnorms,
                schema::SharedSchema schema);

 private:
  core::EngineResult<void> index_field(std::uint32_t doc, std::uint32_t field,
                                       const schema::document::CompactDocument& document,
                                       std::span<const schema::document::FieldValue> values);

  std::uint32_t max_doc_ = 0;
  postings::IndexingMemory memory_;
  std::vector<postings::PostingsWriter> postings_writers_;
  std::unique_ptr<SegmentComponentWriter> serializer_;
  fastfield::FastFieldWriter fast_fields_;
  fieldnorm::FieldnormWriter fieldnorms_;
  common::JsonPathWriter json_path_;
  std::vector<index::Opstamp> opstamps_;
  std::vector<tokenizer::TokenizerPipeline> pipelines_;
  postings::IndexingTerm term_;
  postings::JsonPositions json_positions_;
  schema::SharedSchema schema_;
  std::vector<std::uint8_t> has_fieldnorms_;  // by field: indexed with field norms
  std::vector<std::uint8_t> raw_text_;        // by field: a text field with the "raw" tokenizer
  std::vector<std::uint8_t> stored_fields_;   // by field: stored
  std::vector<std::uint8_t> prefetch_key_;    // reused by prefetch_terms
  std::vector<schema::document::FieldValue> sorted_;  // reused per document
};

}  // namespace obrinda::indexer
