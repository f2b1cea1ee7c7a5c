/*
 * Forwards the public writer calls to an IndexWriterCore that the IndexWriter owns, so the work
 * and its errors come from the core. create starts the core first, installs the caller's merge
 * policy if there is one, and only then wraps the core in a writer.
 */
#include "obrinda/indexer/index_writer.hpp"

#include "obrinda/indexer/internal/index_writer_core.hpp"

namespace obrinda::indexer {

core::EngineResult<std::unique_ptr<IndexWriter>> IndexWriter::create(const index::Index& index, std::size_t num_threads,
                                                                     std::size_t overall_memory_budget,
                                                                     std::shared_ptr<const MergePolicy> merge_policy) {
  auto core = IndexWriterCore::create(index, num_threads, overall_memory_budget);
  if (!core) return std::unexpected(std::move(core.error()));
  // The policy is replaced before the caller receives the writer, so it is in place before the
  // first add or commit.
  if (merge_policy) (*core)->segment_updater().replace_merge_policy(std::move(merge_policy));
  return std::make_unique<IndexWriter>(Key{}, std::move(*core));
}

IndexWriter::IndexWriter(Key, std::unique_ptr<IndexWriterCore> core) : core_(std::move(core)) {}

// Defined here because unique_ptr needs the complete IndexWriterCore to destroy it, and the header
// only declares that class.
IndexWriter::~IndexWriter() = default;

core::EngineResult<index::Opstamp> IndexWriter::add_document(schema::document::CompactDocument document) {
  return core_->add_document(std::move(document));
}

core::EngineResult<index::Opstamp> IndexWriter::add_documents(std::vector<schema::document::CompactDocument> documents) {
  return core_->add_documents(std::move(documents));
}

index::Opstamp IndexWriter::delete_term_documents(const schema::Term& term) {
  return core_->delete_term_documents(term);
}

index::Opstamp IndexWriter::delete_term_prefix_documents(const schema::Term& prefix) {
  return core_->delete_term_prefix_documents(prefix);
}

core::EngineResult<index::Opstamp> IndexWriter::delete_query_documents(const query::Query& query) {
  return core_->delete_query_documents(query);
}

core::EngineResult<index::Opstamp> IndexWriter::commit() { return core_->commit(); }

// Tests compare this text. The budget shown is per thread: 40,000,000 over 2 threads prints
// 20000000. The policy is read from the updater, so a replaced one is shown.
std::string IndexWriter::debug_text() const {
  const auto& options = core_->options();
  return "IndexWriter { threads: " + std::to_string(options.num_worker_threads) +
         ", memory_budget_per_thread: " + std::to_string(options.memory_budget_per_thread) +
         ", merge_policy: " + core_->segment_updater().merge_policy()->debug_text() + " }";
}

}  // namespace obrinda::indexer
