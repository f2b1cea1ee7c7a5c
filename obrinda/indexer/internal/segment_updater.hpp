#pragma once
// SegmentUpdater: the one place that changes the set of segments of an index being written.
// A single "segment_updater" thread runs every register change in hand-over order (new
// segments, commits, ends of merges), saves "meta.json" and starts merges; merges run on
// "merge_thread_N" threads and reach the segment merger through SegmentOps.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "obrinda/common/inventory.hpp"
#include "obrinda/core/one_shot.hpp"
#include "obrinda/index/index.hpp"
#include "obrinda/indexer/merge_policy.hpp"
#include "obrinda/indexer/internal/segment_manager.hpp"

namespace obrinda::indexer {

// What a merge needs of the segment merger.
class SegmentOps {
 public:
  virtual ~SegmentOps() = default;
  // Writes the live documents of `inputs` (their delete files already written) into `target`
  // and closes it; answers the number of documents written.
  virtual core::EngineResult<std::uint32_t> merge_segments(const index::Index& index,
                                                           std::span<const index::SegmentHandle> inputs,
                                                           const index::SegmentHandle& target) = 0;
};

// Merges with the segment merger (the updater's default).
std::shared_ptr<SegmentOps> default_segment_ops();

// The answer of a task handed to the updater or merge threads.
template <class T>
class FutureResult {
 public:
  // Built in place: moving a finished error result trips g++ 12's false -Wmaybe-uninitialized
  // at -O2.
  static FutureResult failed(core::IndexEngineError error) {
    FutureResult future;
    future.ready_.emplace(std::unexpect, std::move(error));
    return future;
  }
  FutureResult(core::OneShotReceiver<core::EngineResult<T>> receiver, std::string failure_text)
      : receiver_(std::move(receiver)), failure_text_(std::move(failure_text)) {}

  // Waits for the answer; a task that ended without one is SystemError with the failure text.
  core::EngineResult<T> wait() && {
    if (ready_) return std::move(*ready_);
    auto answer = receiver_->recv();
    if (!answer) return std::unexpected(core::IndexEngineError::system_error(failure_text_));
    return std::move(*answer);
  }

 private:
  FutureResult() = default;

  std::optional<core::EngineResult<T>> ready_;
  std::optional<core::OneShotReceiver<core::EngineResult<T>>> receiver_;
  std::string failure_text_;
};

// A running merge; its segments count as being merged while a handle lives.
struct MergeOperationInner {
  index::Opstamp target_opstamp = 0;
  std::vector<index::SegmentId> segment_ids;
};
using MergeOperationInventory = common::ObjectInventory<MergeOperationInner>;

struct SegmentUpdaterState;

class SegmentUpdater {
 public:
  // Loads the committed segments (each with a copy of `cursor`) and the active meta, starts
  // the threads and installs the default merge policy. SystemError "Failed to spawn segment
  // updater thread" / "Failed to spawn segment merging thread" when a pool cannot start.
  static core::EngineResult<std::shared_ptr<SegmentUpdater>> create(
      index::Index index, std::shared_ptr<index::OpstampCounter> stamper, const DeleteQueueCursor& cursor,
      std::size_t num_merge_threads, std::shared_ptr<SegmentOps> ops);
  SegmentUpdater(const SegmentUpdater&) = delete;
  SegmentUpdater& operator=(const SegmentUpdater&) = delete;
  // Lets queued merges end, then the queued updater tasks, then joins every thread.
  ~SegmentUpdater();

  // Puts a finished segment into the uncommitted register, then considers merges.
  FutureResult<void> schedule_add_segment(SegmentRecord record);
  // Brings every segment's deletes up to `opstamp`, commits all segments, saves "meta.json"
  // and publishes it, collects garbage and considers merges; answers `opstamp`.
  FutureResult<index::Opstamp> schedule_commit(index::Opstamp opstamp, std::optional<std::string> payload);
  // Runs consider-merges once on the updater thread.
  FutureResult<void> schedule_consider_merges();

  void replace_merge_policy(std::shared_ptr<const MergePolicy> policy);
  std::shared_ptr<const MergePolicy> merge_policy() const;

  // One-way: from now on nothing is scheduled, saved or ended.
  void kill();
  bool is_alive() const;

  // The meta of the last save (or the one loaded at creation).
  std::shared_ptr<const index::IndexMeta> active_meta() const;
  const SegmentManager& segment_manager() const;
  // The merges still running.
  std::size_t running_merge_count() const;

  struct Key {
   private:
    friend class SegmentUpdater;
    Key() = default;
  };
  SegmentUpdater(Key, std::shared_ptr<SegmentUpdaterState> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<SegmentUpdaterState> state_;
};

}  // namespace obrinda::indexer
