#pragma once
// FieldnormWriter: collects one fieldnorm id per document for every field that keeps field
// norms while a segment is indexed, then writes them as the sections of the ".fieldnorm"
// composite file (one section per such field, ascending field id, max_doc bytes each).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/directory/composite_file.hpp"

namespace obrinda::fieldnorm {

class FieldnormWriter {
 public:
  // has_fieldnorms[f]: field f is indexed and keeps field norms (the schema's tests); only
  // those fields get a buffer.
  explicit FieldnormWriter(std::span<const bool> has_fieldnorms);

  // Records document `doc`'s count for `field`; documents skipped before it get id 0. Fields
  // without a buffer are ignored. Requires: each (doc, field) once, documents ascending
  // (stops with "Cannot register a given fieldnorm twice").
  void record(std::uint32_t doc, std::uint32_t field, std::uint32_t fieldnorm);
  // Pads every buffer with id 0 up to max_doc bytes.
  void fill_up_to_max_doc(std::uint32_t max_doc);
  // Writes every buffer as section (field, 0) in ascending field order, then closes `out`.
  common::IoResult<void> serialize(directory::CompositeFileWriter& out) const;
  // The buffers' capacities in bytes.
  std::size_t mem_usage() const;

 private:
  std::vector<std::optional<std::vector<std::uint8_t>>> buffers_;  // by field id
};

}  // namespace obrinda::fieldnorm
