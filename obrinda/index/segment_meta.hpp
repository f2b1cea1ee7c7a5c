#pragma once
// The per-segment records: opstamps, the delete record, the plain segment record and the
// shared handle on it that the index's inventory lists while anybody holds it, and the names
// of a segment's component files.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "obrinda/common/inventory.hpp"
#include "obrinda/index/segment_id.hpp"

namespace obrinda::index {

// Orders every operation of one index (added document, queued delete, commit, merge target).
using Opstamp = std::uint64_t;

// The index writer's stamp source: stamp() returns the current value and adds 1, so the first
// stamp after opening equals the last committed opstamp.
class OpstampCounter {
 public:
  explicit OpstampCounter(Opstamp start) : next_(start) {}
  Opstamp stamp() { return next_.fetch_add(1, std::memory_order_relaxed); }
  // Takes `count` stamps at once and returns the first.
  Opstamp stamps(std::uint64_t count) { return next_.fetch_add(count, std::memory_order_relaxed); }

 private:
  std::atomic<Opstamp> next_;
};

struct DeleteMeta {
  std::uint32_t num_deleted_docs = 0;
  Opstamp opstamp = 0;  // deletes below it are applied; names the ".del" file

  friend bool operator==(const DeleteMeta&, const DeleteMeta&) = default;
};

struct InnerSegmentMeta {
  SegmentId segment_id;
  std::uint32_t max_doc = 0;  // deleted documents included
  std::optional<DeleteMeta> deletes;

  friend bool operator==(const InnerSegmentMeta&, const InnerSegmentMeta&) = default;
};

using SegmentMetaInventory = common::ObjectInventory<InnerSegmentMeta>;

// A shared, immutable handle on one tracked segment record: the inventory lists the record
// while any copy of the handle lives. Changes make a new record with its own registration.
class SegmentMeta {
 public:
  // Registers `record` in `inventory`.
  SegmentMeta(const SegmentMetaInventory& inventory, InnerSegmentMeta record)
      : inventory_(inventory), record_(inventory.track(std::move(record))) {}

  const InnerSegmentMeta& record() const { return *record_; }
  const SegmentId& id() const { return record_->segment_id; }
  std::uint32_t max_doc() const { return record_->max_doc; }
  const std::optional<DeleteMeta>& deletes() const { return record_->deletes; }
  std::uint32_t num_deleted_docs() const { return deletes() ? deletes()->num_deleted_docs : 0; }
  std::uint32_t num_docs() const { return max_doc() - num_deleted_docs(); }
  bool has_deletes() const { return deletes().has_value(); }
  std::optional<Opstamp> delete_opstamp() const {
    return deletes() ? std::optional<Opstamp>(deletes()->opstamp) : std::nullopt;
  }
  const SegmentMetaInventory& inventory() const { return inventory_; }

 private:
  SegmentMetaInventory inventory_;
  SegmentMetaInventory::Tracked record_;
};

// The record of a newly written segment with its document count. Requires: `meta` has
// max_doc 0 and no delete record (otherwise the process stops). `meta` is released.
SegmentMeta finish_segment_meta(SegmentMeta meta, std::uint32_t max_doc);

// A new record with the delete record {num_deleted_docs, opstamp}; `meta` is left as it is.
// Requires: num_deleted_docs <= max_doc ("There cannot be more deleted docs than there are
// docs." otherwise, a stop).
SegmentMeta with_delete_meta(const SegmentMeta& meta, std::uint32_t num_deleted_docs,
                             Opstamp opstamp);

// A segment's files, in this order.
enum class SegmentComponent : std::uint8_t {
  kPostings,     // ".idx"
  kPositions,    // ".pos"
  kFastFields,   // ".fast"
  kFieldNorms,   // ".fieldnorm"
  kTerms,        // ".term"
  kStore,        // ".store"
  kDelete,       // ".{opstamp}.del", opstamp 0 without a delete record
};

// The 32 id digits followed by the component's extension.
std::string segment_component_file_name(const InnerSegmentMeta& segment, SegmentComponent component);

}  // namespace obrinda::index
