/*
 * Turns queued deletes into alive sets, either for a segment just written or for a recorded one
 * being brought up to an opstamp. Both paths open a reader, start from a full or carried-over set,
 * and let one shared walk clear matches while it moves the caller's cursor. The first hands the
 * set back in memory; the second persists it and replaces the record's meta only once the file is
 * finished.
 */
#include "obrinda/indexer/internal/deletes.hpp"

namespace obrinda::indexer {

core::EngineResult<bool> compute_deleted_bitset(common::BitSet& alive, const index::SegmentReader& reader,
                                                DeleteQueueCursor& cursor,
                                                std::optional<std::span<const index::Opstamp>> doc_opstamps,
                                                index::Opstamp limit) {
  bool may_have_deletes = false;
  while (cursor.has_current() && cursor.current().opstamp <= limit) {
    const QueuedDelete& operation = cursor.current();
    auto walked = operation.target->for_each_unscored(reader, [&](std::span<const DocId> docs) {
      for (const DocId doc : docs) {
        // A document stamped 7 survives a delete stamped 7 but not one stamped 8. Documents
        // without an entry in the span get no such protection.
        if (doc_opstamps && doc < doc_opstamps->size() && (*doc_opstamps)[doc] >= operation.opstamp) continue;
        // A document id past the segment cannot come from a sound reader; it is skipped.
        (void)alive.remove(doc);
        // Set even when the document was already cleared, so true means a match, not that the set
        // shrank.
        may_have_deletes = true;
      }
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    cursor.advance();
  }
  return may_have_deletes;
}

core::EngineResult<std::optional<common::BitSet>> apply_deletes_in_segment_writer(
    const index::SegmentHandle& segment, DeleteQueueCursor& cursor,
    std::span<const index::Opstamp> doc_opstamps) {
  if (!cursor.has_current()) return std::nullopt;
  if (doc_opstamps.empty()) common::fatal("Empty DocOpstamp is forbidden");
  index::Opstamp limit = 0;
  // With documents stamped 4 and 9 the limit is 9: a delete at 9 can still remove the first, while
  // one at 10 stays on the cursor.
  for (const index::Opstamp opstamp : doc_opstamps) limit = std::max(limit, opstamp);
  auto reader = index::open_segment_reader(segment);
  if (!reader) return std::unexpected(std::move(reader.error()));
  common::BitSet alive = common::BitSet::full(segment.meta.max_doc());
  auto deleted = compute_deleted_bitset(alive, **reader, cursor, doc_opstamps, limit);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  if (!*deleted) return std::nullopt;
  return alive;
}

core::EngineResult<void> advance_deletes_to_opstamp(const index::Index& index, SegmentRecord& record,
                                                    index::Opstamp target) {
  if (record.meta.delete_opstamp() == target) return {};
  // A carried alive set must go on even with no delete queued, as it may hold removals the meta
  // does not count yet.
  if (!record.alive && !record.delete_cursor.has_current()) return {};
  const index::SegmentHandle segment = index::clone_reader_handles(index, record.meta);
  auto reader = index::open_segment_reader(segment);
  if (!reader) return std::unexpected(std::move(reader.error()));
  common::BitSet alive = record.alive ? *record.alive : common::BitSet::full(record.meta.max_doc());
  auto deleted = compute_deleted_bitset(alive, **reader, record.delete_cursor, std::nullopt, target);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  // The starting set may lack deletes already on disk; without this they would count as alive
  // again.
  if (const auto& on_disk = (*reader)->alive_bitset()) alive.intersect_update(*on_disk);

  const std::uint32_t num_deleted = record.meta.max_doc() - static_cast<std::uint32_t>(alive.len());
  // With 10 documents and 7 alive, 3 are deleted: a meta saying 2 gets a new file, one saying 3
  // keeps its old delete opstamp.
  if (num_deleted > record.meta.num_deleted_docs()) {
    // Built before the file is opened because the file name derives from it, but kept local so a
    // failed write leaves the record's meta unchanged.
    index::SegmentMeta meta = index::with_delete_meta(record.meta, num_deleted, target);
    const std::string name = index::segment_component_file_name(meta.record(), index::SegmentComponent::kDelete);
    auto file = index.directory().open_write(name);
    if (!file) return std::unexpected(core::IndexEngineError::open_write(std::move(file.error())));
    if (auto written = alive.serialize(*file); !written) {
      return std::unexpected(core::IndexEngineError::io(std::move(written.error())));
    }
    if (auto done = file->terminate(); !done) return std::unexpected(core::IndexEngineError::io(std::move(done.error())));
    record.meta = std::move(meta);
  }
  return {};
}

}  // namespace obrinda::indexer
