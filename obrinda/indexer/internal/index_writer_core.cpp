/*
 * Turns added documents into segments on a pool of worker threads and queues deletes beside them,
 * with one opstamp counter ordering both. Adds are stamped and sent through a bounded channel to
 * the workers. A worker ends its segment when memory is nearly used up or the channel closes,
 * applies the queued deletes that concern it, and waits for the segment updater to take it. A
 * commit replaces the channel, joins the old workers and starts a new one for each. A worker that
 * ends by error or exception marks its shared status dead, and later adds on that channel fail.
 */
#include "obrinda/indexer/internal/index_writer_core.hpp"

#include <exception>
#include <iterator>
#include <mutex>

#include "obrinda/core/log.hpp"
#include "obrinda/core/thread_name.hpp"
#include "obrinda/indexer/internal/deletes.hpp"
#include "obrinda/query/range_query.hpp"
#include "obrinda/query/term_query.hpp"

namespace obrinda::indexer {

namespace {

constexpr std::string_view kLogTarget = "obrinda::indexer::index_writer";
constexpr std::string_view kKilledText =
    "An index writer was killed.. A worker thread encountered an error (io::Error most likely) or panicked.";

core::IndexEngineError invalid(std::string text) { return core::IndexEngineError::invalid_argument(std::move(text)); }

// Kills the writer when dropped armed: a worker disarms it only when its channel runs dry.
class WorkerGuard {
 public:
  explicit WorkerGuard(std::shared_ptr<IndexWriterStatus> status) : status_(std::move(status)) {}
  // Moving from a shared_ptr leaves it null, so the source guard is disarmed and only the
  // destination can still kill the writer.
  WorkerGuard(WorkerGuard&& other) noexcept : status_(std::move(other.status_)) {}
  WorkerGuard(const WorkerGuard&) = delete;
  ~WorkerGuard() {
    if (!status_) return;
    status_->is_alive.store(false);
    // Declared before the lock, hence destroyed after it: the receiver is released once the mutex
    // is free again.
    std::optional<core::Receiver<OperationBatch>> dropped;
    std::unique_lock lock(status_->lock);
    dropped.swap(status_->receiver);
  }
  void disarm() { status_.reset(); }

 private:
  std::shared_ptr<IndexWriterStatus> status_;
};

// Batches waiting in the channel are indexed together, up to this many documents: the segment
// writer's lanes then meet once per run rather than once per batch.
constexpr std::size_t kRunDocuments = 512;

// The worker's batches, empty ones skipped; the next one can be looked at without taking it.
class BatchStream {
 public:
  explicit BatchStream(core::Receiver<OperationBatch> receiver) : receiver_(std::move(receiver)) {}

  // Blocks until a batch with documents arrives; null means the channel has closed and run dry.
  // The pointer refers to peeked_, so it holds only until the batch is taken.
  const OperationBatch* peek() {
    while (!peeked_) {
      auto batch = receiver_.recv();
      if (!batch) return nullptr;
      // Adding an empty list of documents sends an empty batch, and the worker loop calls front()
      // on what it peeks, so empty ones must stop here.
      if (!batch->empty()) peeked_ = std::move(batch);
    }
    return &*peeked_;
  }
  std::optional<OperationBatch> next() {
    if (!peek()) return std::nullopt;
    // A plain move would leave the optional engaged with an emptied batch; the exchange resets it,
    // so the next peek receives a new one.
    return std::exchange(peeked_, std::nullopt);
  }
  // The next batch if one is waiting; never blocks.
  std::optional<OperationBatch> next_waiting() {
    // A batch already looked at arrived first and must leave first.
    if (peeked_) return next();
    while (auto batch = receiver_.try_recv()) {
      if (!batch->empty()) return batch;
    }
    return std::nullopt;
  }

 private:
  core::Receiver<OperationBatch> receiver_;
  std::optional<OperationBatch> peeked_;
};

// What one worker thread owns. The guard is the first member and so is destroyed last, after the
// rest of the context.
struct WorkerContext {
  WorkerGuard guard;
  std::shared_ptr<SegmentUpdater> updater;
  DeleteQueueCursor cursor;
  std::size_t memory_budget;
  index::Index index;
  core::Receiver<OperationBatch> receiver;
  std::function<void(const AddOperation&)> before_add;
};

// Builds one segment from a run of batches and hands it to the segment updater.
core::EngineResult<void> index_documents(WorkerContext& context, index::SegmentHandle segment, BatchStream& batches,
                                         DeleteQueueCursor cursor) {
  auto writer = SegmentWriter::create(context.memory_budget, segment);
  if (!writer) return std::unexpected(std::move(writer.error()));
  OperationBatch run;
  // The worker loop has already peeked a batch, so the first call returns at once and a segment
  // never starts without documents. Later calls block with the segment still open, until more
  // arrives or the channel closes.
  while (auto batch = batches.next()) {
    // This batch and those already waiting behind it, whole batches only.
    run = std::move(*batch);
    // The limit is tested before each batch is taken, so a run can pass it: with 500 documents in
    // hand and a batch of 100 waiting, the run becomes 600.
    while (run.size() < kRunDocuments) {
      auto more = batches.next_waiting();
      if (!more) break;
      std::move(more->begin(), more->end(), std::back_inserter(run));
    }
    if (context.before_add) {
      for (const AddOperation& operation : run) context.before_add(operation);
    }
    if (auto added = (*writer)->add_documents(run); !added) return std::unexpected(std::move(added.error()));
    run.clear();
    // Tested between runs only, because a batch must not be split over two segments.
    if (segment_should_flush((*writer)->mem_usage(), context.memory_budget)) {
      core::log(core::LogLevel::kInfo, kLogTarget,
                "Buffer limit reached, flushing segment with maxdoc=" + std::to_string((*writer)->max_doc()) + ".");
      break;
    }
  }
  // After a kill the segment is dropped and success returned, so the worker goes on draining the
  // channel and ends normally instead of reporting a failure.
  if (!context.updater->is_alive()) return {};
  // Read before finalize, which consumes the writer.
  const std::uint32_t max_doc = (*writer)->max_doc();
  auto opstamps = std::move(**writer).finalize();
  if (!opstamps) return std::unexpected(std::move(opstamps.error()));
  // Frees the writer's memory before the deletes are applied and before the wait for the updater.
  writer->reset();
  index::SegmentHandle finished =
      index::clone_reader_handles(context.index, index::finish_segment_meta(std::move(segment.meta), max_doc));
  auto alive = apply_deletes_in_segment_writer(finished, cursor, *opstamps);
  if (!alive) return std::unexpected(std::move(alive.error()));
  // The cursor has moved past the deletes applied above. It travels with the record, so a later
  // advance resumes there and does not repeat them.
  SegmentRecord record{std::move(finished.meta), std::move(cursor),
                       *alive ? std::make_shared<const common::BitSet>(std::move(**alive)) : nullptr};
  // Waiting means that a worker which ended without error has had its segments taken by the
  // updater; commit relies on this when it joins the workers.
  return context.updater->schedule_add_segment(std::move(record)).wait();
}

// Builds one segment per round. An error returns with the guard still armed, so the writer is
// killed when the context goes.
core::EngineResult<void> indexing_worker_loop(WorkerContext& context) {
  BatchStream batches(std::move(context.receiver));
  while (true) {
    const OperationBatch* first = batches.peek();
    if (first == nullptr) {
      context.guard.disarm();
      return {};
    }
    // Skips deletes older than the segment's first document. The worker's own cursor keeps this
    // progress from round to round, while index_documents gets a copy to advance for its segment.
    context.cursor.skip_to(first->front().opstamp);
    if (auto done = index_documents(context, index::new_index_segment(context.index), batches, context.cursor); !done) {
      return done;
    }
  }
}

}  // namespace

bool segment_should_flush(std::size_t mem_usage, std::size_t memory_budget) {
  // With a budget of 15,000,000 a segment is full from 14,000,000 bytes on. The subtraction is
  // unsigned and would wrap for a budget below the margin; the minimum enforced by start rules
  // that out.
  return mem_usage >= memory_budget - kMemoryMargin;
}

// A worker thread and how it ended. The thread writes the outcome as its last step and commit
// reads it only after joining, so the fields need no lock.
struct IndexWriterCore::Worker {
  enum class End { kRunning, kDone, kFailed, kPanicked };
  struct Outcome {
    End end = End::kRunning;
    std::optional<core::IndexEngineError> error;
  };

  std::thread thread;
  std::shared_ptr<Outcome> outcome;
};

std::optional<core::Receiver<OperationBatch>> index_writer_operation_receiver(IndexWriterStatus& status) {
  // Copying the receiver needs only a shared lock; a dying worker's guard takes the lock
  // exclusively to empty the optional.
  std::shared_lock lock(status.lock);
  return status.receiver;
}

IndexWriterCore::IndexWriterCore(Key, index::Index index, IndexWriterOptions options,
                         std::unique_ptr<directory::DirectoryLock> lock)
    : lock_(std::move(lock)), index_(std::move(index)), options_(std::move(options)) {}

core::EngineResult<std::unique_ptr<IndexWriterCore>> IndexWriterCore::create(const index::Index& index, std::size_t num_threads,
                                                                     std::size_t overall_memory_budget) {
  // Must come before the division below; the same check in start would be too late.
  if (num_threads == 0) return std::unexpected(invalid("At least one worker thread is required, got 0"));
  IndexWriterOptions options;
  // Rounds down, and start judges the result: 100,000,000 over 8 threads gives 12,500,000 each,
  // which is refused as too small.
  options.memory_budget_per_thread = overall_memory_budget / num_threads;
  options.num_worker_threads = num_threads;
  options.num_merge_threads = 4;
  auto lock = index.directory().acquire_lock(directory::writer_lock);
  if (!lock) {
    return std::unexpected(core::IndexEngineError::lock_failure(
        std::move(lock.error()), std::string(directory::kWriterLockFailureText)));
  }
  return start(index, std::move(options), std::move(*lock));
}

core::EngineResult<std::unique_ptr<IndexWriterCore>> IndexWriterCore::start(const index::Index& index,
                                                                    IndexWriterOptions options,
                                                                    std::unique_ptr<directory::DirectoryLock> lock) {
  if (options.memory_budget_per_thread < kMinMemoryBudgetPerThread) {
    return std::unexpected(invalid("The memory arena in bytes per thread needs to be at least " +
                                   std::to_string(kMinMemoryBudgetPerThread) + "."));
  }
  if (options.memory_budget_per_thread > kMaxMemoryBudgetPerThread) {
    return std::unexpected(invalid("The memory arena in bytes per thread cannot exceed " +
                                   std::to_string(kMaxMemoryBudgetPerThread + 1)));
  }
  if (options.num_worker_threads == 0) return std::unexpected(invalid("At least one worker thread is required, got 0"));
  // A writer killed inside an atomic write leaves its temporary file; with the lock held no
  // other writer can be inside one.
  index.directory().remove_leftover_temporary_files();

  auto [sender, receiver] = core::bounded_channel<OperationBatch>(kDocumentChannelCapacity);
  auto delete_queue = DeleteQueue::create();
  auto meta = index::load_index_meta_with_default_ops(index);
  if (!meta) return std::unexpected(std::move(meta.error()));
  // Numbering resumes from the opstamp in the loaded metadata. The updater shares this counter.
  auto stamper = std::make_shared<index::OpstampCounter>(meta->opstamp);
  // The cursor is taken while the queue is still empty, so the updater sees each delete pushed
  // from here on.
  auto updater = SegmentUpdater::create(index, stamper, delete_queue->cursor(), options.num_merge_threads,
                                        options.segment_ops);
  if (!updater) return std::unexpected(std::move(updater.error()));

  auto writer = std::make_unique<IndexWriterCore>(Key{}, index, std::move(options), std::move(lock));
  writer->status_ = std::make_shared<IndexWriterStatus>(std::move(receiver));
  writer->sender_.emplace(std::move(sender));
  writer->updater_ = std::move(*updater);
  writer->delete_queue_ = std::move(delete_queue);
  writer->stamper_ = std::move(stamper);
  // Workers start last because they need the status, updater and delete queue set above. If one
  // cannot be started, the writer's destructor joins those already running.
  for (std::size_t i = 0; i < writer->options_.num_worker_threads; ++i) {
    if (auto added = writer->add_indexing_worker(); !added) return std::unexpected(std::move(added.error()));
  }
  return writer;
}

core::EngineResult<void> IndexWriterCore::add_indexing_worker() {
  auto receiver = index_writer_operation_receiver(*status_);
  if (!receiver) {
    return std::unexpected(core::IndexEngineError::error_in_thread(
        "The index writer was killed. It can happen if an indexing worker encountered an Io error for instance."));
  }
  // The guard makes WorkerContext impossible to copy; holding it through a shared_ptr keeps the
  // lambda below copyable.
  auto context = std::make_shared<WorkerContext>(WorkerContext{WorkerGuard(status_), updater_, delete_queue_->cursor(),
                                                               options_.memory_budget_per_thread, index_,
                                                               std::move(*receiver), options_.before_add});
  auto outcome = std::make_shared<Worker::Outcome>();
  auto thread = core::spawn_named_thread(
      "thrd-obrinda-index" + std::to_string(worker_id_), [context, outcome]() mutable {
        Worker::End end = Worker::End::kPanicked;
        try {
          // The context (and its guard) ends inside the try: a fault drops the armed guard.
          auto local = std::move(context);
          auto result = indexing_worker_loop(*local);
          if (result) {
            end = Worker::End::kDone;
          } else {
            end = Worker::End::kFailed;
            outcome->error = std::move(result.error());
          }
        } catch (...) {
          // An exception leaving a thread function would end the process through std::terminate,
          // so it is turned into an outcome for commit to report.
          end = Worker::End::kPanicked;
        }
        outcome->end = end;
      });
  // The context still holds its armed guard here, so a thread that cannot be started also marks
  // the writer as killed.
  if (!thread) return std::unexpected(core::IndexEngineError::io(std::move(thread.error())));
  ++worker_id_;
  workers_.push_back(std::make_unique<Worker>(Worker{std::move(*thread), std::move(outcome)}));
  return {};
}

core::EngineResult<index::Opstamp> IndexWriterCore::send_batch(OperationBatch batch, index::Opstamp first) {
  // The flag gives an early refusal. The opstamps were taken before this call, so a refused batch
  // leaves a gap in the numbering.
  if (status_->is_alive.load() && sender_->send(std::move(batch))) return first;
  return std::unexpected(core::IndexEngineError::error_in_thread(std::string(kKilledText)));
}

core::EngineResult<index::Opstamp> IndexWriterCore::add_document(schema::document::CompactDocument document) {
  const index::Opstamp opstamp = stamper_->stamp();
  OperationBatch batch;
  batch.push_back(AddOperation{opstamp, std::move(document)});
  return send_batch(std::move(batch), opstamp);
}

core::EngineResult<index::Opstamp> IndexWriterCore::add_documents(std::vector<schema::document::CompactDocument> documents) {
  // Reserves a consecutive range: three documents with a first stamp of 7 get 7, 8 and 9.
  const index::Opstamp first = stamper_->stamps(documents.size());
  OperationBatch batch;
  batch.reserve(documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i) batch.push_back(AddOperation{first + i, std::move(documents[i])});
  return send_batch(std::move(batch), first);
}

index::Opstamp IndexWriterCore::delete_term_documents(const schema::Term& term) {
  const query::TermQuery query(term, schema::IndexRecordOption::kBasic);
  auto compiled = query.compile(query::ScoringContext::disabled(*index_.schema()));
  // Taken whether or not the term compiled, so the caller gets an opstamp in both cases.
  const index::Opstamp opstamp = stamper_->stamp();
  if (compiled) {
    delete_queue_->push(QueuedDelete{opstamp, std::shared_ptr<const query::CompiledQuery>(std::move(*compiled))});
  } else {
    core::log(core::LogLevel::kWarn, kLogTarget,
              "Delete of a term that cannot be compiled was dropped: " + core::format_index_error(compiled.error()));
  }
  return opstamp;
}

index::Opstamp IndexWriterCore::delete_term_prefix_documents(const schema::Term& prefix) {
  auto queued = delete_query_documents(query::term_prefix_range_query(prefix));
  if (queued) return *queued;
  core::log(core::LogLevel::kWarn, kLogTarget,
            "Delete of a term prefix that cannot be compiled was dropped: " + core::format_index_error(queued.error()));
  // The failed call took no stamp, so one is taken here.
  return stamper_->stamp();
}

core::EngineResult<index::Opstamp> IndexWriterCore::delete_query_documents(const query::Query& query) {
  auto compiled = query.compile(query::ScoringContext::disabled(*index_.schema()));
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  const index::Opstamp opstamp = stamper_->stamp();
  // Deletes bypass the document channel; the opstamp alone orders them against documents still
  // waiting there.
  delete_queue_->push(QueuedDelete{opstamp, std::shared_ptr<const query::CompiledQuery>(std::move(*compiled))});
  return opstamp;
}

core::EngineResult<index::Opstamp> IndexWriterCore::commit() {
  core::log(core::LogLevel::kInfo, kLogTarget, "Preparing commit");
  auto [sender, receiver] = core::bounded_channel<OperationBatch>(kDocumentChannelCapacity);
  sender_.emplace(std::move(sender));  // the old channel closes once drained
  // Must be replaced before the loop below, since add_indexing_worker clones its receiver from the
  // current status.
  status_ = std::make_shared<IndexWriterStatus>(std::move(receiver));

  std::vector<std::unique_ptr<Worker>> old_workers = std::move(workers_);
  workers_.clear();
  for (std::size_t i = 0; i < old_workers.size(); ++i) {
    Worker& worker = *old_workers[i];
    // Returns once the worker has drained the old channel and handed over its last segment, or has
    // failed.
    worker.thread.join();
    std::optional<core::IndexEngineError> failure;
    if (worker.outcome->end == Worker::End::kPanicked) {
      failure = core::IndexEngineError::error_in_thread("Any { .. }");
    } else if (worker.outcome->end == Worker::End::kFailed) {
      failure = std::move(*worker.outcome->error);
    } else if (auto added = add_indexing_worker(); !added) {
      failure = std::move(added.error());
    }
    if (failure) {
      // The workers not yet waited for are joined when the writer goes.
      for (std::size_t j = i + 1; j < old_workers.size(); ++j) workers_.push_back(std::move(old_workers[j]));
      // No commit is recorded on this path, and the failed worker gets no replacement.
      return std::unexpected(std::move(*failure));
    }
  }
  // Taken after all old workers are joined, so it is higher than the stamp of any document they
  // indexed.
  const index::Opstamp opstamp = stamper_->stamp();
  core::log(core::LogLevel::kInfo, kLogTarget, "Prepared commit " + std::to_string(opstamp));
  core::log(core::LogLevel::kInfo, "obrinda::indexer::prepared_commit", "committing " + std::to_string(opstamp));
  return updater_->schedule_commit(opstamp, std::nullopt).wait();
}

IndexWriterCore::~IndexWriterCore() {
  // Must precede closing the channel: workers then find the updater dead and drop their unfinished
  // segments.
  if (updater_) updater_->kill();
  {
    auto [sender, receiver] = core::bounded_channel<OperationBatch>(1);
    // Replacing the sender closes the real channel, which ends the workers' blocking receive; the
    // throwaway channel has no other use.
    sender_.emplace(std::move(sender));
  }
  // Members are destroyed after this body, lock_ last as the first declared, so the folder stays
  // locked until these workers have ended.
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

}  // namespace obrinda::indexer
