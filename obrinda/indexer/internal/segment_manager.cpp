/*
 * Keeps two registers of segments, committed and uncommitted, behind one reader-writer lock. New
 * segments enter as uncommitted, a commit replaces both registers with the records it is given,
 * and a finished merge swaps its inputs for the result in the register that held them. Queries
 * hand out copies of records or metadata, taken under the lock. The inputs of a merge must all lie
 * in one register, which is checked when they are fetched and again at the end, since a commit in
 * between may have moved or dropped them.
 */
#include "obrinda/indexer/internal/segment_manager.hpp"

#include <algorithm>
#include <mutex>

#include "obrinda/core/log.hpp"

namespace obrinda::indexer {

namespace {

constexpr std::string_view kManagerLogTarget = "obrinda::indexer::segment_manager";

template <class Register>
bool holds_all(const Register& reg, const std::vector<index::SegmentId>& ids) {
  // True for an empty list, so a merge of no segments resolves to the uncommitted register, which
  // is tried first.
  return std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return reg.contains(id); });
}

template <class Register>
std::vector<index::SegmentId> register_ids(const Register& reg) {
  std::vector<index::SegmentId> ids;
  ids.reserve(reg.size());
  for (const auto& [id, record] : reg) ids.push_back(id);
  return ids;
}

}  // namespace

std::string segment_ids_debug(const std::vector<index::SegmentId>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += "Seg(\"" + ids[i].short_uuid_string() + "\")";
  }
  return out + "]";
}

SegmentManager::SegmentManager(const std::vector<index::SegmentMeta>& committed,
                               const DeleteQueueCursor& cursor) {
  // Each segment starts with its own copy of the same cursor and no alive set in memory.
  for (const auto& meta : committed) committed_.insert_or_assign(meta.id(), SegmentRecord{meta, cursor, nullptr});
}

void SegmentManager::add(SegmentRecord record) {
  std::unique_lock lock(lock_);
  // Copied out first, because the record is moved from in the same call that needs the id.
  const index::SegmentId id = record.meta.id();
  uncommitted_.insert_or_assign(id, std::move(record));
}

std::vector<SegmentRecord> SegmentManager::all_records() const {
  std::shared_lock lock(lock_);
  std::vector<SegmentRecord> records;
  records.reserve(uncommitted_.size() + committed_.size());
  for (const auto& [id, record] : uncommitted_) records.push_back(record);
  for (const auto& [id, record] : committed_) records.push_back(record);
  return records;
}

// The given records become the whole state: a segment left out of them disappears from both
// registers, whichever one held it.
void SegmentManager::commit(std::vector<SegmentRecord> records) {
  Register dropped_uncommitted, dropped_committed;
  std::unique_lock lock(lock_);
  dropped_uncommitted.swap(uncommitted_);
  dropped_committed.swap(committed_);
  for (auto& record : records) {
    const index::SegmentId id = record.meta.id();
    committed_.insert_or_assign(id, std::move(record));
  }
  lock.unlock();  // the old records are released outside the lock
}

void SegmentManager::remove_records_with_no_live_docs() {
  std::unique_lock lock(lock_);
  std::erase_if(committed_, [](const auto& entry) {
    // Judged by the metadata alone: 3 deleted of 3 goes, 2 of 3 stays. Deletions held only in an
    // alive set do not count yet, and uncommitted segments are not looked at.
    return entry.second.meta.num_deleted_docs() == entry.second.meta.max_doc();
  });
}

std::vector<index::SegmentMeta> SegmentManager::committed_metas() const {
  std::shared_lock lock(lock_);
  std::vector<index::SegmentMeta> metas;
  metas.reserve(committed_.size());
  for (const auto& [id, record] : committed_) metas.push_back(record.meta);
  return metas;
}

MergeableMetas SegmentManager::mergeable_metas(const SegmentIdSet& excluded) const {
  // One lock covers both loops, so the two lists describe the same moment. They stay apart because
  // a merge may not mix them.
  std::shared_lock lock(lock_);
  MergeableMetas out;
  for (const auto& [id, record] : committed_) {
    if (!excluded.contains(id)) out.committed.push_back(record.meta);
  }
  for (const auto& [id, record] : uncommitted_) {
    if (!excluded.contains(id)) out.uncommitted.push_back(record.meta);
  }
  return out;
}

core::EngineResult<std::vector<SegmentRecord>> SegmentManager::records_for_merge(
    const std::vector<index::SegmentId>& ids) const {
  std::shared_lock lock(lock_);
  const Register* reg = holds_all(uncommitted_, ids) ? &uncommitted_
                        : holds_all(committed_, ids) ? &committed_
                                                     : nullptr;
  if (reg == nullptr) {
    return std::unexpected(core::IndexEngineError::invalid_argument(
        "Merge operation sent for segments that are not all uncommitted or committed."));
  }
  std::vector<SegmentRecord> records;
  records.reserve(ids.size());
  // Cannot miss, since membership was checked under this same lock. The records come back in the
  // order of the ids.
  for (const auto& id : ids) records.push_back(reg->at(id));
  return records;
}

core::EngineResult<bool> SegmentManager::end_merge(const std::vector<index::SegmentId>& merged,
                                                   std::optional<SegmentRecord> record) {
  std::unique_lock lock(lock_);
  Register* reg = holds_all(uncommitted_, merged) ? &uncommitted_
                  : holds_all(committed_, merged) ? &committed_
                                                  : nullptr;
  if (reg == nullptr) {
    // The registers may only be read under the lock, so the text is built here and logged after
    // unlocking.
    const std::string first = "segment_ids: " + segment_ids_debug(merged) +
                              ", committed_ids: " + segment_ids_debug(register_ids(committed_)) +
                              ", uncommitted_ids " + segment_ids_debug(register_ids(uncommitted_));
    lock.unlock();
    core::log(core::LogLevel::kWarn, kManagerLogTarget, first);
    core::log(core::LogLevel::kWarn, kManagerLogTarget, "couldn't find segment in SegmentManager");
    return std::unexpected(core::IndexEngineError::invalid_argument(
        "The segments that were merged could not be found in the SegmentManager. This is not "
        "necessarily a bug, and can happen after a rollback for instance."));
  }
  std::vector<SegmentRecord> removed;  // released after the lock
  for (const auto& id : merged) {
    // An id listed twice gives an empty node the second time and is passed over.
    if (auto node = reg->extract(id)) removed.push_back(std::move(node.mapped()));
  }
  // Without a record the inputs are removed and nothing takes their place.
  if (record) {
    const index::SegmentId id = record->meta.id();
    reg->insert_or_assign(id, std::move(*record));
  }
  // Tells the caller which register changed: true for the committed one.
  const bool committed = reg == &committed_;
  lock.unlock();
  return committed;
}

}  // namespace obrinda::indexer
