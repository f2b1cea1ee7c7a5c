#pragma once
// IndexWriter: the only way documents enter an index and deletes are requested. Documents go to
// indexing workers, each building one segment at a time; a commit makes everything added before
// it durable. The writer lock is held for the writer's life: one writer per index folder.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/index/index.hpp"
#include "obrinda/index/segment_meta.hpp"
#include "obrinda/indexer/merge_policy.hpp"
#include "obrinda/query/query.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/schema/term.hpp"

namespace obrinda::indexer {

class IndexWriterCore;

class IndexWriter {
 public:
  // `overall_memory_budget` is shared evenly by `num_threads` workers; `merge_policy` null keeps
  // the default (LogMergePolicy). InvalidArgument for 0 threads or a per-thread budget outside
  // [15,000,000, 4,293,967,294]; LockFailure when another writer holds the folder.
  static core::EngineResult<std::unique_ptr<IndexWriter>> create(const index::Index& index, std::size_t num_threads,
                                                                 std::size_t overall_memory_budget,
                                                                 std::shared_ptr<const MergePolicy> merge_policy = nullptr);
  // Stops the workers and releases the lock: documents added since the last commit are dropped.
  ~IndexWriter();
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;

  // The document's opstamp; ErrorInThread once the writer was killed. May wait while the
  // workers are behind.
  core::EngineResult<index::Opstamp> add_document(schema::document::CompactDocument document);
  // Adds the documents as one batch (one segment); answers the first opstamp.
  core::EngineResult<index::Opstamp> add_documents(std::vector<schema::document::CompactDocument> documents);
  // Queues a delete of the documents holding `term`; never fails (a term that cannot be
  // compiled deletes nothing, with a warning logged).
  index::Opstamp delete_term_documents(const schema::Term& term);
  // Queues a delete of the documents holding a term of `prefix`'s field whose value starts
  // with `prefix`'s value, the prefix itself included ("/a/b" reaches "/a/b" and "/a/b/c" as
  // well as "/a/bc"); never fails, like delete_term_documents.
  index::Opstamp delete_term_prefix_documents(const schema::Term& prefix);
  // Queues a delete of the documents `query` matches; its compile error when it cannot be
  // compiled without scoring, and then nothing is queued.
  core::EngineResult<index::Opstamp> delete_query_documents(const query::Query& query);
  // Every document added before the call is committed; answers the commit opstamp.
  core::EngineResult<index::Opstamp> commit();

  // "IndexWriter { threads: 1, memory_budget_per_thread: 100000000, merge_policy: NoMergePolicy }"
  std::string debug_text() const;

  struct Key {
   private:
    friend class IndexWriter;
    Key() = default;
  };
  IndexWriter(Key, std::unique_ptr<IndexWriterCore> core);

 private:
  std::unique_ptr<IndexWriterCore> core_;
};

}  // namespace obrinda::indexer
