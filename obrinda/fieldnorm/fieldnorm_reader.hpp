#pragma once
// FieldnormReader: a segment's fieldnorm ids of one field, one byte per document, or a constant
// id for every document (fields without field norms, scoring disabled).

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "obrinda/common/file_slice.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/directory/composite_file.hpp"
#include "obrinda/fieldnorm/fieldnorm_table.hpp"

namespace obrinda::fieldnorm {

class FieldnormReader {
 public:
  // Byte d is document d's id.
  explicit FieldnormReader(common::OwnedBytes ids) : ids_(std::move(ids)) {}
  // Every document of `num_docs` has the id of `fieldnorm`.
  static FieldnormReader constant(std::uint32_t num_docs, std::uint32_t fieldnorm);

  std::uint32_t num_docs() const {
    return constant_ ? constant_num_docs_ : static_cast<std::uint32_t>(ids_.size());
  }
  // A document past the stored ids (damaged data) reads as id 0.
  std::uint8_t fieldnorm_id(std::uint32_t doc) const {
    if (constant_) return constant_id_;
    return doc < ids_.size() ? ids_[doc] : 0;
  }
  std::uint32_t fieldnorm(std::uint32_t doc) const { return id_to_fieldnorm(fieldnorm_id(doc)); }

 private:
  FieldnormReader() = default;

  common::OwnedBytes ids_;
  bool constant_ = false;
  std::uint8_t constant_id_ = 0;
  std::uint32_t constant_num_docs_ = 0;
};

// The ".fieldnorm" component of a segment, shared by all its fieldnorm readers.
class FieldnormReaders {
 public:
  static common::IoResult<FieldnormReaders> open(const common::FileSlice& component);

  // The field's reader, nothing when the field keeps no field norms, or the read error.
  common::IoResult<std::optional<FieldnormReader>> get_field(std::uint32_t field) const;

 private:
  std::shared_ptr<const directory::CompositeFile> file_;
  // The first fields' ids, read once at open (zero-copy for mapped files): every term opened
  // on a segment asks for its field's. Fields not here, or whose read failed, are read on use.
  std::vector<std::pair<std::uint32_t, common::OwnedBytes>> read_;
};

}  // namespace obrinda::fieldnorm
