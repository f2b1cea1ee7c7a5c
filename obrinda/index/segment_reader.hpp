#pragma once
// SegmentReader: read access to one committed segment: per field its inverted index (built on
// first use and cached), the fast fields, the field norms, the document store file and the set
// of documents still alive. Immutable apart from the cache; shared between threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <atomic>
#include <mutex>

#include "obrinda/columnar/columnar/reader.hpp"
#include "obrinda/common/bitset.hpp"
#include "obrinda/common/file_slice.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/directory/composite_file.hpp"
#include "obrinda/fieldnorm/fieldnorm_reader.hpp"
#include "obrinda/index/index.hpp"
#include "obrinda/postings/field_postings_reader.hpp"
#include "obrinda/schema/term.hpp"

namespace obrinda::index {

class SegmentReader {
 public:
  // Opens ".term", ".store", ".idx", ".pos" (missing or unreadable: no positions), ".fast",
  // ".fieldnorm" and, when the meta records deleted documents, the ".del" file. A ".del" whose
  // bit count is below max_doc or whose length is not 4 + 8 x ceil(bits / 64) is
  // DataCorruption. `extra_alive` (same bit count as the file's) is intersected with it.
  static core::EngineResult<std::shared_ptr<const SegmentReader>> open(
      const SegmentHandle& segment, std::optional<common::ReadOnlyBitSet> extra_alive = std::nullopt);

  // The field's inverted index; `field` must be one of the schema's (the process stops
  // otherwise). Fields that are not indexed (a warning is logged) or that no
  // document of the segment has give an empty reader, which is not cached.
  core::EngineResult<std::shared_ptr<const postings::FieldPostingsReader>> inverted_index(
      schema::Field field) const;

  // The dictionary entry of `term` in this segment; none when no document has it. A dictionary
  // that cannot be read is an I/O error.
  core::EngineResult<std::optional<termdict::TermInfo>> term_info(const schema::Term& term) const;

  const SegmentId& segment_id() const { return segment_id_; }
  std::optional<Opstamp> delete_opstamp() const { return delete_opstamp_; }
  std::uint32_t max_doc() const { return max_doc_; }
  std::uint32_t num_docs() const { return num_docs_; }
  const schema::SharedSchema& schema() const { return schema_; }
  const columnar::ColumnarFileReader& fast_fields() const { return fast_fields_; }
  const fieldnorm::FieldnormReaders& fieldnorm_readers() const { return fieldnorms_; }
  // The ".store" file without its footer.
  const common::FileSlice& store_file() const { return store_file_; }
  const std::optional<common::ReadOnlyBitSet>& alive_bitset() const { return alive_; }
  // True when there is an alive set and `doc` is not in it.
  bool is_deleted(std::uint32_t doc) const { return alive_ && !alive_->contains(doc); }

  class Key {
    friend class SegmentReader;
    Key() = default;
  };
  explicit SegmentReader(Key) {}

 private:
  SegmentId segment_id_;
  std::optional<Opstamp> delete_opstamp_;
  std::uint32_t max_doc_ = 0;
  std::uint32_t num_docs_ = 0;
  directory::CompositeFile terms_;
  directory::CompositeFile postings_;
  directory::CompositeFile positions_;
  columnar::ColumnarFileReader fast_fields_;
  fieldnorm::FieldnormReaders fieldnorms_;
  common::FileSlice store_file_;
  std::optional<common::ReadOnlyBitSet> alive_;
  schema::SharedSchema schema_;

  // Per field of the schema, its inverted index once opened: set once under the lock, then
  // read without it (every term of every query asks).
  struct CachedField {
    std::atomic<bool> ready{false};
    std::shared_ptr<const postings::FieldPostingsReader> reader;
  };
  mutable std::mutex cache_lock_;
  std::unique_ptr<CachedField[]> cache_;
};

inline core::EngineResult<std::shared_ptr<const SegmentReader>> open_segment_reader(
    const SegmentHandle& segment, std::optional<common::ReadOnlyBitSet> extra_alive = std::nullopt) {
  return SegmentReader::open(segment, std::move(extra_alive));
}

}  // namespace obrinda::index
