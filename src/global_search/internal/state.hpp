#pragma once
// The one process-wide global search state: the status block the interface polls, the handles of
// the live index and the shared cancellation flag.
//
// Locks. The status block has its own short mutex, held only to copy or change the block, so a
// status poll on the event-loop thread never waits for a scan's folder swap or a running query.
// The handles are guarded by a reader-writer lock: queries hold it shared for their whole search,
// the start-up task, publishing and the scan's swap hold it exclusively. Whoever needs both takes
// the handles lock first. C++ locks are not poisoned: every write section leaves its data whole
// (status changes are applied to a copy and stored only when complete).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "base/result.hpp"
#include "src/global_search/internal/answer_cache.hpp"
#include "src/global_search/internal/answer_warmer.hpp"
#include "src/global_search/internal/candidate_facts.hpp"
#include "src/global_search/internal/schema.hpp"
#include "src/global_search/internal/status.hpp"

namespace nolvo::global_search {

struct LiveHandles {
  std::optional<GlobalSearchFields> fields;
  std::shared_ptr<obrinda::index::Index> index;
  std::shared_ptr<obrinda::reader::IndexReader> reader;
};

// What a query needs; taken while the handles lock is held shared.
struct QueryHandles {
  std::shared_ptr<obrinda::reader::IndexReader> reader;
  GlobalSearchFields fields;
};

class GlobalSearchState {
 public:
  // A copy of the status block.
  GlobalSearchStatus status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
  }

  // Applies `change` (void(GlobalSearchStatus&)) to a copy of the block and stores the copy; a
  // throwing change leaves the block as it was.
  template <class F>
  void update_status(F&& change) {
    std::lock_guard lock(status_mutex_);
    GlobalSearchStatus next = status_;
    change(next);
    status_ = std::move(next);
  }

  // Runs `step` (returning R) with the block itself under the short mutex, for a test and a
  // change that must not interleave with others (start, cancel, the scan's commit decision).
  // `step` must not throw after it changed anything.
  template <class F>
  auto with_status(F&& step) {
    std::lock_guard lock(status_mutex_);
    return step(status_);
  }

  // The handles lock and the handles it guards.
  std::shared_mutex& handles_mutex() const { return handles_mutex_; }
  LiveHandles& handles() { return handles_; }
  const LiveHandles& handles() const { return handles_; }

  // Never replaced. Walks read it without any lock; start and cancel write it under the status
  // mutex, so the cancel test of `is_committing` and the scan's choice to commit cannot interleave.
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_flag_; }

  // The index query's kept document facts of the current searcher; under their own lock.
  CandidateFactsSlot& candidate_facts() const { return candidate_facts_; }
  // The last index queries' answers on the current searcher; under their own lock.
  AnswerCache& answers() const { return answers_; }
  // Computes answers ahead of the person once started (start_answer_warming, query.hpp).
  AnswerWarmer& warmer() const { return warmer_; }

 private:
  mutable std::mutex status_mutex_;
  GlobalSearchStatus status_;
  mutable std::shared_mutex handles_mutex_;
  LiveHandles handles_;
  std::shared_ptr<std::atomic<bool>> cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  mutable CandidateFactsSlot candidate_facts_;
  mutable AnswerCache answers_;
  // Last: its thread, which uses the members above, ends first.
  mutable AnswerWarmer warmer_;
};

// The reader and fields for a query; "Search index reader is not initialized" or "Search index
// fields are not initialized" when absent. The caller holds the handles lock.
Result<QueryHandles> query_handles(const LiveHandles& handles);

// The status file's record built from the block.
GlobalSearchMeta meta_from_status(const GlobalSearchStatus& status);

// What publish_search_index installs.
struct PublishedSearchIndex {
  std::optional<std::vector<std::string>> indexed_drive_roots;
  std::shared_ptr<obrinda::index::Index> index;
  std::shared_ptr<obrinda::reader::IndexReader> reader;
  GlobalSearchFields fields;
  uint64_t document_count = 0;
  uint64_t size_bytes = 0;
};

// Installs a freshly opened live index and writes the status file (a failed write is ignored).
// `completed` stamps `last_scan_time`. The caller holds the handles lock exclusively.
void publish_search_index(GlobalSearchState& state, std::string_view app_data_dir, PublishedSearchIndex published,
                          bool completed);

}  // namespace nolvo::global_search
