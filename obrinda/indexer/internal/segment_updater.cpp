/*
 * Turns requests to add segments, commit or look for merges into jobs on a one-thread pool, and
 * runs the merges those jobs choose on a second pool. A merge finds its inputs on the updater
 * thread, does the heavy writing on a merge thread, then queues its end back on the updater thread
 * and waits for it there. Jobs share one state object through a shared_ptr, so they do not depend
 * on the SegmentUpdater object itself. After a commit or the end of a merge, the new meta is saved
 * first and published in memory second, and merges are considered again. Shutdown has to drain the
 * merge pool before the updater pool.
 */
#include "obrinda/indexer/internal/segment_updater.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_set>

#include "obrinda/core/log.hpp"
#include "obrinda/indexer/internal/segment_merger.hpp"
#include "obrinda/core/thread_pool.hpp"
#include "obrinda/indexer/internal/deletes.hpp"

namespace obrinda::indexer {

namespace {

constexpr std::string_view kUpdaterLogTarget = "obrinda::indexer::segment_updater";
constexpr std::string_view kUpdaterKilledText = "Segment updater killed";
constexpr std::string_view kTaskFailedText = "A segment_updater future did not succeed. This should never happen.";
constexpr std::string_view kMergeFailedText = "Merge operation failed.";
constexpr std::string_view kMergePanicText = "Panic caught in merge thread";

// Merges through the segment merger: the inputs' live documents into the target's serializer.
class MergerSegmentOps final : public SegmentOps {
 public:
  // The merger is opened before the serializer, so inputs that cannot be opened end the call
  // before anything is opened on the target.
  core::EngineResult<std::uint32_t> merge_segments(const index::Index& index,
                                                   std::span<const index::SegmentHandle> inputs,
                                                   const index::SegmentHandle& target) override {
    auto merger = open_segment_merger(index.schema(), inputs);
    if (!merger) return std::unexpected(std::move(merger.error()));
    auto serializer = open_segment_serializer(target);
    if (!serializer) return std::unexpected(std::move(serializer.error()));
    return merger->merge_segments(std::move(*serializer));
  }
};

core::IndexEngineError killed_error() { return core::IndexEngineError::system_error(std::string(kUpdaterKilledText)); }

// Shared because a job is stored in a std::function, which must be copyable, while the sender is
// handed on by move.
template <class T>
using Answer = std::shared_ptr<core::OneShotSender<core::EngineResult<T>>>;

// Ties the two ends of one answer together: the task sends through the first, the caller waits on
// the second. failure_text becomes the error message if no answer arrives.
template <class T>
std::pair<Answer<T>, FutureResult<T>> make_answer(std::string_view failure_text) {
  auto [sender, receiver] = core::one_shot<core::EngineResult<T>>();
  return {std::make_shared<core::OneShotSender<core::EngineResult<T>>>(std::move(sender)),
          FutureResult<T>(std::move(receiver), std::string(failure_text))};
}

std::string record_debug(const std::optional<SegmentRecord>& record) {
  if (!record) return "None";
  return "Some(SegmentRecord { segment_id: Seg(\"" + record->meta.id().short_uuid_string() +
         "\"), max_doc: " + std::to_string(record->meta.max_doc()) + " })";
}

}  // namespace

std::shared_ptr<SegmentOps> default_segment_ops() { return std::make_shared<MergerSegmentOps>(); }

// Held by shared_ptr in the updater and in each queued job. The register changes made here run on
// the updater thread; policy, active and the pool pointers are reached from other threads too and
// have their own locks.
struct SegmentUpdaterState {
  SegmentUpdaterState(index::Index idx, std::shared_ptr<index::OpstampCounter> counter,
                      const std::vector<index::SegmentMeta>& committed, const DeleteQueueCursor& cursor,
                      std::shared_ptr<SegmentOps> segment_ops, std::shared_ptr<const index::IndexMeta> meta)
      : index(std::move(idx)), stamper(std::move(counter)), manager(committed, cursor),
        ops(std::move(segment_ops)), active(std::move(meta)) {}

  // Queues a job; false once the pool is shut down (the job is dropped).
  bool spawn(std::unique_ptr<core::ThreadPool>& pool, std::function<void()> job) {
    // The lock covers both the null check and the hand-over, so the destructor cannot take the
    // pool away between them.
    std::lock_guard lock(pools_mutex);
    if (!pool) return false;
    pool->spawn(std::move(job));
    return true;
  }

  std::shared_ptr<const index::IndexMeta> active_meta() const {
    std::shared_lock lock(active_lock);
    return active;
  }

  const index::Index index;
  const std::shared_ptr<index::OpstampCounter> stamper;
  SegmentManager manager;
  const std::shared_ptr<SegmentOps> ops;
  MergeOperationInventory merges;
  // Set by kill() and not reset. Tasks read it at a few fixed points, so work already past its
  // check carries on to the next one.
  std::atomic<bool> killed{false};

  mutable std::mutex policy_lock;  // guards policy
  std::shared_ptr<const MergePolicy> policy = default_merge_policy();

  mutable std::shared_mutex active_lock;  // guards active
  // Replaced as a whole and not edited in place: a reader that copied the pointer keeps a
  // consistent meta even after a newer one is published.
  std::shared_ptr<const index::IndexMeta> active;

  std::mutex pools_mutex;  // guards the two pool pointers (not the pools)
  std::unique_ptr<core::ThreadPool> updater_pool;
  std::unique_ptr<core::ThreadPool> merge_pool;
};

using State = std::shared_ptr<SegmentUpdaterState>;

namespace {

// Declared early because the calls form a cycle: consider_merges starts a merge, whose end task
// calls consider_merges again.
void start_merge(const State& state, MergeOperationInventory::Tracked operation);

// Every file of every segment record alive in the index.
std::unordered_set<std::string> living_files(const index::Index& index) {
  std::unordered_set<std::string> files;
  for (const auto& record : index.inventory().list()) {
    for (auto component : {index::SegmentComponent::kPostings, index::SegmentComponent::kPositions,
                           index::SegmentComponent::kFastFields, index::SegmentComponent::kFieldNorms,
                           index::SegmentComponent::kTerms, index::SegmentComponent::kStore}) {
      // Names are added without checking that the file exists. An extra name does no harm, as the
      // set only says what to keep, whereas a missing name would expose a file in use to removal.
      files.insert(index::segment_component_file_name(*record, component));
    }
    if (record->deletes) files.insert(index::segment_component_file_name(*record, index::SegmentComponent::kDelete));
  }
  return files;
}

void collect_garbage(const State& state) {
  const index::Index& index = state->index;
  // Best effort: a file that stays is collected by the next pass.
  (void)index.directory().garbage_collect_index_files([&index] { return living_files(index); });
}

// Answers whether "meta.json" was written (not once the updater is killed).
core::EngineResult<bool> save_and_publish(const State& state, index::Opstamp opstamp,
                                          std::optional<std::string> payload) {
  if (state->killed.load(std::memory_order_relaxed)) return false;
  // Empty segments are dropped before the metas are read, so they do not reach the saved file.
  state->manager.remove_records_with_no_live_docs();
  std::vector<index::SegmentMeta> metas = state->manager.committed_metas();
  // Largest segments come first, and the stable sort keeps the manager's order for ties: max_doc
  // values 10, 50a, 50b are saved as 50a, 50b, 10.
  std::stable_sort(metas.begin(), metas.end(),
                   [](const auto& a, const auto& b) { return a.max_doc() > b.max_doc(); });
  auto meta = std::make_shared<index::IndexMeta>(index::IndexMeta{
      state->index.settings(), std::move(metas), state->index.schema(), opstamp, std::move(payload)});
  // Saving comes before publishing: if the write fails, active still holds the previous meta. The
  // lock below is taken only for the pointer swap, so readers do not wait for the file write.
  if (auto saved = index::save_metas(*meta, state->index.directory()); !saved) {
    return std::unexpected(core::IndexEngineError::io(std::move(saved.error())));
  }
  std::unique_lock lock(state->active_lock);
  state->active = std::move(meta);
  return true;
}

// Must run on the updater thread, since it reads the register and starts merges from what it
// finds. Committed and uncommitted segments go to the policy separately, so no candidate mixes the
// two.
void consider_merges(const State& state) {
  // Segments of merges still tracked are left out, so that two merges do not take the same input.
  SegmentIdSet in_merge;
  for (const auto& operation : state->merges.list()) {
    in_merge.insert(operation->segment_ids.begin(), operation->segment_ids.end());
  }
  MergeableMetas metas = state->manager.mergeable_metas(in_merge);
  // A lone segment is only worth merging to drop its deleted documents.
  for (auto* list : {&metas.committed, &metas.uncommitted}) {
    if (list->size() == 1 && (*list)[0].num_deleted_docs() == 0) list->clear();
  }
  // Copying the pointer keeps the policy alive and lets it compute without the lock; a replacement
  // made meanwhile counts from the next pass.
  std::shared_ptr<const MergePolicy> policy;
  {
    std::lock_guard lock(state->policy_lock);
    policy = state->policy;
  }
  // Uncommitted segments may take in deletes up to a fresh stamp, as no commit has published them
  // yet.
  const index::Opstamp stamp = state->stamper->stamp();
  std::vector<MergeOperationInventory::Tracked> operations;
  for (auto& candidate : policy->compute_merge_candidates(metas.uncommitted)) {
    operations.push_back(state->merges.track({stamp, std::move(candidate)}));
  }
  // Committed segments are merged only up to the last commit's opstamp. With a commit at 20 and a
  // delete at 25, the target stays 20, so the uncommitted delete does not slip into the published
  // segments.
  const index::Opstamp committed_target = state->active_meta()->opstamp;
  for (auto& candidate : policy->compute_merge_candidates(metas.committed)) {
    operations.push_back(state->merges.track({committed_target, std::move(candidate)}));
  }
  for (auto& operation : operations) start_merge(state, std::move(operation));
}

// The answer is sent once any merges have been handed to the merge pool; it does not wait for them
// to finish.
void add_segment_task(const State& state, SegmentRecord record, const Answer<void>& answer) {
  state->manager.add(std::move(record));
  consider_merges(state);
  answer->send({});
}

void commit_task(const State& state, index::Opstamp opstamp, std::optional<std::string> payload,
                 const Answer<index::Opstamp>& answer) {
  // Deletes are advanced on this local vector, and the register takes it over only after each
  // record has succeeded. A failure part way returns before manager.commit.
  std::vector<SegmentRecord> records = state->manager.all_records();
  for (auto& record : records) {
    if (auto advanced = advance_deletes_to_opstamp(state->index, record, opstamp); !advanced) {
      answer->send(std::unexpected(std::move(advanced.error())));
      return;
    }
  }
  state->manager.commit(std::move(records));
  auto saved = save_and_publish(state, opstamp, std::move(payload));
  if (!saved) {
    answer->send(std::unexpected(std::move(saved.error())));
    return;
  }
  collect_garbage(state);
  consider_merges(state);
  // A commit queued before the kill wrote nothing: it must not report success.
  if (!*saved) {
    answer->send(std::unexpected(killed_error()));
    return;
  }
  answer->send(opstamp);
}

using MergeResult = core::EngineResult<std::optional<index::SegmentMeta>>;

// Runs on the updater thread, so no commit can slip in between reading the active meta and
// replacing the inputs in the register. An empty record means the inputs had no live documents
// left.
void end_merge_task(const State& state, const MergeOperationInventory::Tracked& operation,
                    std::optional<SegmentRecord> record, const Answer<std::optional<index::SegmentMeta>>& answer) {
  core::log(core::LogLevel::kInfo, kUpdaterLogTarget, "End merge " + record_debug(record));
  const auto active = state->active_meta();
  // A commit may have landed while the merge was running. If the merge targeted 10, a commit then
  // published 20 and the cursor stands at a delete stamped 15, then 15 < 20 and the merged segment
  // must catch up to 20 before it replaces its inputs. On failure the register is left as it was.
  if (record && record->delete_cursor.has_current() &&
      record->delete_cursor.current().opstamp < active->opstamp) {
    if (auto advanced = advance_deletes_to_opstamp(state->index, *record, active->opstamp); !advanced) {
      core::log(core::LogLevel::kError, kUpdaterLogTarget,
                "Merge of " + segment_ids_debug(operation->segment_ids) +
                    " was cancelled (advancing deletes failed): " + core::index_error_debug(advanced.error()));
      answer->send(std::unexpected(std::move(advanced.error())));
      return;
    }
  }
  std::optional<index::SegmentMeta> new_meta;
  // Copied after the catch-up, so the answer includes its effect, and before the record is moved
  // into the manager.
  if (record) new_meta = record->meta;
  auto committed = state->manager.end_merge(operation->segment_ids, std::move(record));
  if (!committed) {
    answer->send(std::unexpected(std::move(committed.error())));
    return;
  }
  if (*committed) {
    // The opstamp and payload of the last commit are carried over: a merge changes which segments
    // hold the documents, not which commit the index stands at.
    if (auto saved = save_and_publish(state, active->opstamp, active->payload); !saved) {
      answer->send(std::unexpected(std::move(saved.error())));
      return;
    }
  }
  consider_merges(state);
  collect_garbage(state);
  answer->send(std::move(new_meta));
}

// The merge itself, on a merge thread.
MergeResult run_merge(const State& state, std::vector<SegmentRecord> records,
                      const MergeOperationInventory::Tracked& operation) {
  const auto cancelled = [&](core::IndexEngineError error) -> MergeResult {
    core::log(core::LogLevel::kWarn, kUpdaterLogTarget,
              "Merge of " + segment_ids_debug(operation->segment_ids) +
                  " was cancelled: " + core::index_error_debug(error));
    return std::unexpected(std::move(error));
  };
  // With no live document in any input, nothing is written and the merge ends without a new
  // segment.
  std::uint64_t live_docs = 0;
  for (const auto& record : records) live_docs += record.meta.num_docs();
  std::optional<SegmentRecord> new_record;
  if (live_docs > 0) {
    index::SegmentHandle target = index::new_index_segment(state->index);
    std::vector<index::SegmentHandle> inputs;
    inputs.reserve(records.size());
    for (auto& record : records) {
      // Must come before the handles are opened: advancing changes the record in place, and the
      // handles are built from its meta.
      if (auto advanced = advance_deletes_to_opstamp(state->index, record, operation->target_opstamp); !advanced) {
        return cancelled(std::move(advanced.error()));
      }
      inputs.push_back(index::clone_reader_handles(state->index, record.meta));
    }
    auto written = state->ops->merge_segments(state->index, inputs, target);
    if (!written) return cancelled(std::move(written.error()));
    // Each input has been brought to the same target opstamp, so the first one's cursor serves the
    // merged segment, which picks up later deletes from there.
    new_record.emplace(SegmentRecord{index::finish_segment_meta(std::move(target.meta), *written),
                                     records.front().delete_cursor, nullptr});
  }
  // Checked after the long write, so a kill during the merge stops its result from being handed to
  // the register.
  if (state->killed.load(std::memory_order_relaxed)) return std::unexpected(killed_error());
  auto [answer, future] = make_answer<std::optional<index::SegmentMeta>>(kMergeFailedText);
  state->spawn(state->updater_pool, [state, operation, answer, record = std::make_shared<std::optional<SegmentRecord>>(
                                                                      std::move(new_record))] {
    end_merge_task(state, operation, std::move(*record), answer);
  });
  // Keeps this merge thread busy until the updater thread has run the end task. A task on the
  // updater thread must therefore not wait for a merge, or each would wait for the other.
  return std::move(future).wait();
}

// Runs on the updater thread. The early returns let go of the tracked operation, which frees its
// segments for a later pass.
void start_merge(const State& state, MergeOperationInventory::Tracked operation) {
  if (operation->segment_ids.empty()) {
    core::log(core::LogLevel::kWarn, kUpdaterLogTarget, "Segment_ids cannot be empty.");
    return;
  }
  auto records = state->manager.records_for_merge(operation->segment_ids);
  if (!records) {
    core::log(core::LogLevel::kWarn, kUpdaterLogTarget,
              "Starting the merge failed for the following reason. This is not fatal. " +
                  core::format_index_error(records.error()));
    return;
  }
  core::log(core::LogLevel::kInfo, kUpdaterLogTarget, "Starting merge  - " + segment_ids_debug(operation->segment_ids));
  auto [answer, future] = make_answer<std::optional<index::SegmentMeta>>(kMergeFailedText);
  auto inputs = std::make_shared<std::vector<SegmentRecord>>(std::move(*records));
  state->spawn(state->merge_pool, [state, operation, answer, inputs] {
    // This starting value is what the catch-all branch sends, because run_merge threw before it
    // could be assigned.
    MergeResult result = std::unexpected(core::IndexEngineError::system_error("Merge thread panicked: UNKNOWN"));
    try {
      result = run_merge(state, std::move(*inputs), operation);
    } catch (const std::exception& fault) {
      // The answer goes out before the rethrow, and it carries the detail; the exception passed on
      // to the pool has only the fixed text.
      answer->send(std::unexpected(core::IndexEngineError::system_error(std::string("Merge thread panicked: ") + fault.what())));
      throw std::runtime_error(std::string(kMergePanicText));
    } catch (...) {
      answer->send(std::move(result));
      throw std::runtime_error(std::string(kMergePanicText));
    }
    answer->send(std::move(result));
  });
  // Nobody waits for a merge started here.
  (void)future;
}

// Gives the handler the exception's text, or null when the thrown object is not a std::exception
// and has none.
void merge_panic_hook(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    const std::string text = error.what();
    merge_pool_panic_handler(&text);
  } catch (...) {
    merge_pool_panic_handler(nullptr);
  }
}

}  // namespace

core::EngineResult<std::shared_ptr<SegmentUpdater>> SegmentUpdater::create(
    index::Index index, std::shared_ptr<index::OpstampCounter> stamper, const DeleteQueueCursor& cursor,
    std::size_t num_merge_threads, std::shared_ptr<SegmentOps> ops) {
  auto committed = index::load_searchable_segment_metas(index);
  if (!committed) return std::unexpected(std::move(committed.error()));

  // Exactly one thread, because the tasks rely on running one after another. With two, the end of
  // a merge could change the register between a commit's all_records() and its commit().
  auto updater_pool = core::ThreadPool::create(
      {1, [](std::size_t) { return std::string("segment_updater"); }, {}});
  if (!updater_pool) return std::unexpected(core::IndexEngineError::system_error("Failed to spawn segment updater thread"));
  auto merge_pool = core::ThreadPool::create(
      {num_merge_threads, core::numbered_thread_names("merge_thread_"), merge_panic_hook});
  if (!merge_pool) return std::unexpected(core::IndexEngineError::system_error("Failed to spawn segment merging thread"));

  // Read while index is still owned here; the next statement moves it into the state.
  auto meta = index::load_index_meta_with_default_ops(index);
  if (!meta) return std::unexpected(std::move(meta.error()));
  auto state = std::make_shared<SegmentUpdaterState>(
      std::move(index), std::move(stamper), *committed, cursor, ops ? std::move(ops) : default_segment_ops(),
      std::make_shared<const index::IndexMeta>(std::move(*meta)));
  // The pools are put in place before the updater is returned, so no job can be scheduled while
  // the pointers are still null.
  state->updater_pool = std::move(*updater_pool);
  state->merge_pool = std::move(*merge_pool);
  // make_shared needs a public constructor; the Key argument keeps others from calling it, as only
  // this class can make one.
  return std::make_shared<SegmentUpdater>(Key{}, std::move(state));
}

SegmentUpdater::~SegmentUpdater() {
  // Merges first: they may still hand their end to the updater thread.
  std::unique_ptr<core::ThreadPool> merge_pool;
  {
    // The pointer is taken under the lock but the pool is destroyed outside it: a merge that is
    // finishing calls spawn, which needs the same mutex, and would block the join. With the
    // pointer null, end tasks that run meanwhile cannot queue further merges.
    std::lock_guard lock(state_->pools_mutex);
    merge_pool = std::move(state_->merge_pool);
  }
  merge_pool.reset();
  std::unique_ptr<core::ThreadPool> updater_pool;
  {
    std::lock_guard lock(state_->pools_mutex);
    updater_pool = std::move(state_->updater_pool);
  }
  updater_pool.reset();
}

FutureResult<void> SegmentUpdater::schedule_add_segment(SegmentRecord record) {
  if (!is_alive()) return FutureResult<void>::failed(killed_error());
  auto [answer, future] = make_answer<void>(kTaskFailedText);
  // The lambda's captures are const and must be copyable, so the record sits behind a pointer from
  // which the task can still move it.
  auto shared_record = std::make_shared<SegmentRecord>(std::move(record));
  state_->spawn(state_->updater_pool, [state = state_, shared_record, answer] {
    add_segment_task(state, std::move(*shared_record), answer);
  });
  // The name is a structured binding, which is not moved implicitly on return, hence the explicit
  // std::move.
  return std::move(future);
}

// The kill flag is tested here and again just before saving, since a kill can arrive while the
// commit waits in the queue.
FutureResult<index::Opstamp> SegmentUpdater::schedule_commit(index::Opstamp opstamp,
                                                             std::optional<std::string> payload) {
  if (!is_alive()) return FutureResult<index::Opstamp>::failed(killed_error());
  auto [answer, future] = make_answer<index::Opstamp>(kTaskFailedText);
  state_->spawn(state_->updater_pool, [state = state_, opstamp, payload = std::move(payload), answer] {
    commit_task(state, opstamp, payload, answer);
  });
  return std::move(future);
}

// The answer means that the pass is over and its merges are queued, not that they have finished.
FutureResult<void> SegmentUpdater::schedule_consider_merges() {
  auto [answer, future] = make_answer<void>(kTaskFailedText);
  state_->spawn(state_->updater_pool, [state = state_, answer] {
    consider_merges(state);
    answer->send({});
  });
  return std::move(future);
}

void SegmentUpdater::replace_merge_policy(std::shared_ptr<const MergePolicy> policy) {
  std::lock_guard lock(state_->policy_lock);
  state_->policy = std::move(policy);
}

std::shared_ptr<const MergePolicy> SegmentUpdater::merge_policy() const {
  std::lock_guard lock(state_->policy_lock);
  return state_->policy;
}

// Sets the flag only; the threads keep running until the destructor joins them.
void SegmentUpdater::kill() { state_->killed.store(true, std::memory_order_relaxed); }
bool SegmentUpdater::is_alive() const { return !state_->killed.load(std::memory_order_relaxed); }
std::shared_ptr<const index::IndexMeta> SegmentUpdater::active_meta() const { return state_->active_meta(); }
// The reference points into the shared state, so it must not outlive the updater.
const SegmentManager& SegmentUpdater::segment_manager() const { return state_->manager; }
// Counts tracked operations, including those still waiting in the merge pool's queue.
std::size_t SegmentUpdater::running_merge_count() const { return state_->merges.count(); }

}  // namespace obrinda::indexer
