/*
 * Derives new segment records from existing ones and names component files. Records are not edited
 * in place: each change builds a fresh one under the same id and registers it in the inventory of
 * the handle it came from.
 */
#include "obrinda/index/segment_meta.hpp"

#include "obrinda/common/io_error.hpp"

namespace obrinda::index {

SegmentMeta finish_segment_meta(SegmentMeta meta, std::uint32_t max_doc) {
  if (meta.max_doc() != 0) common::fatal("assertion failed: self.max_doc == 0");
  if (meta.has_deletes()) common::fatal("assertion failed: self.deletes.is_none()");
  InnerSegmentMeta record{meta.id(), max_doc, std::nullopt};
  SegmentMetaInventory inventory = meta.inventory();
  // The new record is registered before the old handle is dropped, so the id stays listed
  // throughout.
  meta = SegmentMeta(inventory, std::move(record));  // releases the given handle
  return meta;
}

SegmentMeta with_delete_meta(const SegmentMeta& meta, std::uint32_t num_deleted_docs,
                             Opstamp opstamp) {
  // Keeps num_docs() from wrapping below zero. Deleting all documents is allowed.
  if (num_deleted_docs > meta.max_doc()) {
    common::fatal("There cannot be more deleted docs than there are docs.");
  }
  InnerSegmentMeta record{meta.id(), meta.max_doc(), DeleteMeta{num_deleted_docs, opstamp}};
  return SegmentMeta(meta.inventory(), std::move(record));
}

std::string segment_component_file_name(const InnerSegmentMeta& segment,
                                        SegmentComponent component) {
  std::string name = segment.segment_id.uuid_string();
  switch (component) {
    case SegmentComponent::kPostings: return name + ".idx";
    case SegmentComponent::kPositions: return name + ".pos";
    case SegmentComponent::kFastFields: return name + ".fast";
    case SegmentComponent::kFieldNorms: return name + ".fieldnorm";
    case SegmentComponent::kTerms: return name + ".term";
    case SegmentComponent::kStore: return name + ".store";
    case SegmentComponent::kDelete: {
      // The opstamp keeps successive delete files of one segment apart: opstamp 12 gives
      // ".12.del".
      Opstamp opstamp = segment.deletes ? segment.deletes->opstamp : 0;
      return name + "." + std::to_string(opstamp) + ".del";
    }
  }
  return name;
}

}  // namespace obrinda::index
