#pragma once
// SegmentManager: the segment updater's record of which segments exist and whether they are
// committed. Two registers (uncommitted, committed) under one reader-writer lock; an id is in
// at most one. Plain data: nothing is written to disk and nothing is called out under the lock.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "obrinda/common/bitset.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/index/segment_meta.hpp"
#include "obrinda/indexer/internal/delete_queue.hpp"

namespace obrinda::indexer {

struct SegmentRecord {
  index::SegmentMeta meta;
  DeleteQueueCursor delete_cursor;  // deletes up to here were considered for the segment
  // Alive documents found while the segment was written; the start of its first ".del".
  std::shared_ptr<const common::BitSet> alive;
};

using SegmentIdSet = std::unordered_set<index::SegmentId, index::SegmentIdHash>;

struct MergeableMetas {
  std::vector<index::SegmentMeta> committed;
  std::vector<index::SegmentMeta> uncommitted;
};

class SegmentManager {
 public:
  // Every meta committed, each with its own copy of `cursor`.
  SegmentManager(const std::vector<index::SegmentMeta>& committed, const DeleteQueueCursor& cursor);

  // Puts `record` into the uncommitted register, replacing a record with the same id.
  void add(SegmentRecord record);
  // Copies of every record: the uncommitted ones, then the committed ones.
  std::vector<SegmentRecord> all_records() const;
  // Empties both registers, then commits every given record.
  void commit(std::vector<SegmentRecord> records);
  // Drops the committed records whose documents are all deleted.
  void remove_records_with_no_live_docs();
  std::vector<index::SegmentMeta> committed_metas() const;
  MergeableMetas mergeable_metas(const SegmentIdSet& excluded) const;
  // The records of `ids` in that order when all are uncommitted, or all committed; otherwise
  // InvalidArgument.
  core::EngineResult<std::vector<SegmentRecord>> records_for_merge(const std::vector<index::SegmentId>& ids) const;
  // Removes `merged` from the register holding them all (uncommitted tried first) and puts
  // `record` there. Answers whether that register is the committed one. No register holding
  // them all: two warnings, nothing changes, InvalidArgument.
  core::EngineResult<bool> end_merge(const std::vector<index::SegmentId>& merged,
                                     std::optional<SegmentRecord> record);

 private:
  using Register = std::unordered_map<index::SegmentId, SegmentRecord, index::SegmentIdHash>;

  mutable std::shared_mutex lock_;  // guards both registers together
  Register uncommitted_;
  Register committed_;
};

// "[Seg(\"0123abcd\"), ...]", the ids' short form as logs show them.
std::string segment_ids_debug(const std::vector<index::SegmentId>& ids);

}  // namespace obrinda::indexer
