#pragma once
// IndexWriterCore: the writer behind IndexWriter (index_writer.hpp), with the knobs the
// package's tests turn. Documents go through a bounded channel to named indexing workers, each
// building one segment at a time and handing it to the segment updater; a commit drains the
// workers, restarts them on a fresh channel and has the updater record the commit.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "obrinda/core/channel.hpp"
#include "obrinda/directory/lock.hpp"
#include "obrinda/indexer/internal/delete_queue.hpp"
#include "obrinda/indexer/internal/segment_updater.hpp"
#include "obrinda/indexer/internal/segment_writer.hpp"
#include "obrinda/query/query.hpp"
#include "obrinda/schema/term.hpp"

namespace obrinda::indexer {

inline constexpr std::size_t kMinMemoryBudgetPerThread = 15'000'000;
inline constexpr std::size_t kMaxMemoryBudgetPerThread = 4'293'967'294;
// A segment is flushed once its writer uses the budget less this margin.
inline constexpr std::size_t kMemoryMargin = 1'000'000;
inline constexpr std::size_t kDocumentChannelCapacity = 10'000;

// Whether a segment writer using `mem_usage` bytes is full for `memory_budget` (>= the margin).
bool segment_should_flush(std::size_t mem_usage, std::size_t memory_budget);

struct IndexWriterOptions {
  std::size_t memory_budget_per_thread = 0;
  std::size_t num_worker_threads = 1;
  std::size_t num_merge_threads = 4;
  // The segment merger; none: merges fail and their inputs stay.
  std::shared_ptr<SegmentOps> segment_ops;
  // Called before every document is added to a segment (fault injection in tests).
  std::function<void(const AddOperation&)> before_add;
};

// Added documents travel as batches; a batch always lands in one segment.
using OperationBatch = std::vector<AddOperation>;

// Shared by the writer and its workers: the channel's receiving end while the writer is usable.
struct IndexWriterStatus {
  explicit IndexWriterStatus(core::Receiver<OperationBatch> rx) : receiver(std::move(rx)) {}

  std::shared_mutex lock;  // guards receiver
  std::optional<core::Receiver<OperationBatch>> receiver;
  std::atomic<bool> is_alive{true};
};

// A clone of the receiving end; none once the writer has been killed.
std::optional<core::Receiver<OperationBatch>> index_writer_operation_receiver(IndexWriterStatus& status);

class IndexWriterCore {
 public:
  // `overall_memory_budget` is shared evenly by `num_threads` workers. InvalidArgument for 0
  // threads or a per-thread budget outside [15,000,000, 4,293,967,294]; LockFailure when
  // another writer holds the folder.
  static core::EngineResult<std::unique_ptr<IndexWriterCore>> create(const index::Index& index, std::size_t num_threads,
                                                                 std::size_t overall_memory_budget);
  // Checks the options, then starts with the held writer lock.
  static core::EngineResult<std::unique_ptr<IndexWriterCore>> start(const index::Index& index, IndexWriterOptions options,
                                                                std::unique_ptr<directory::DirectoryLock> lock);
  IndexWriterCore(const IndexWriterCore&) = delete;
  IndexWriterCore& operator=(const IndexWriterCore&) = delete;
  // Kills the segment updater, closes the channel, waits for every worker, then releases the
  // lock: documents added since the last commit are dropped.
  ~IndexWriterCore();

  // The document's opstamp; ErrorInThread once the writer was killed. May wait while the
  // channel is full.
  core::EngineResult<index::Opstamp> add_document(schema::document::CompactDocument document);
  // Adds the documents as one batch (one segment); answers the first opstamp.
  core::EngineResult<index::Opstamp> add_documents(std::vector<schema::document::CompactDocument> documents);
  // Queues a delete of the documents holding `term`; never fails (a term that cannot be
  // compiled deletes nothing, with a warning logged).
  index::Opstamp delete_term_documents(const schema::Term& term);
  // Queues a delete of the documents holding a term of `prefix`'s field that starts with its
  // value; never fails, like delete_term_documents.
  index::Opstamp delete_term_prefix_documents(const schema::Term& prefix);
  // Queues a delete of the documents `query` matches; its compile error when it cannot be
  // compiled without scoring, and then nothing is queued and no stamp taken.
  core::EngineResult<index::Opstamp> delete_query_documents(const query::Query& query);
  // Every document added before the call is committed; answers the commit opstamp. Requires
  // exclusive use of the writer.
  core::EngineResult<index::Opstamp> commit();

  SegmentUpdater& segment_updater() { return *updater_; }
  const IndexWriterOptions& options() const { return options_; }
  bool is_alive() const { return status_->is_alive.load(); }

  struct Key {
   private:
    friend class IndexWriterCore;
    Key() = default;
  };
  IndexWriterCore(Key, index::Index index, IndexWriterOptions options, std::unique_ptr<directory::DirectoryLock> lock);

 private:
  struct Worker;
  core::EngineResult<void> add_indexing_worker();
  core::EngineResult<index::Opstamp> send_batch(OperationBatch batch, index::Opstamp first);

  std::unique_ptr<directory::DirectoryLock> lock_;
  index::Index index_;
  IndexWriterOptions options_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::shared_ptr<IndexWriterStatus> status_;
  std::optional<core::Sender<OperationBatch>> sender_;
  std::shared_ptr<SegmentUpdater> updater_;
  std::size_t worker_id_ = 0;
  std::shared_ptr<DeleteQueue> delete_queue_;
  std::shared_ptr<index::OpstampCounter> stamper_;
};

}  // namespace obrinda::indexer
