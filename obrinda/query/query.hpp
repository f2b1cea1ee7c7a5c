#pragma once
// The query model: a Query describes what to find; compiling it against a searcher with a
// ScoringContext gives a CompiledQuery, which holds everything that depends on the whole
// searcher (BM25 statistics) and nothing of one segment; run on a segment it builds a scored
// cursor, counts, walks the matches or explains one document's score.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "obrinda/core/doc_id.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/scoring/bm25.hpp"
#include "obrinda/scoring/explanation.hpp"
#include "obrinda/query/internal/scorer.hpp"
#include "obrinda/schema/schema.hpp"

namespace obrinda::index {
class SegmentReader;
}  // namespace obrinda::index

namespace obrinda::schema {
class Term;
}  // namespace obrinda::schema

namespace obrinda::query {

// The searcher as queries see it: its schema, its segment readers in order (a reader's
// position is its segment ordinal) and the BM25 statistics summed over them.
class SearcherView : public scoring::Bm25Statistics {
 public:
  virtual const schema::SharedSchema& schema() const = 0;
  virtual std::span<const std::shared_ptr<const index::SegmentReader>> segment_readers() const = 0;
};

// Scoring enabled (statistics taken from a source, normally the searcher itself) or disabled
// (only a schema, and maybe the searcher). Holds references: it must not outlive them.
class ScoringContext {
 public:
  static ScoringContext enabled(const SearcherView& searcher) {
    return ScoringContext(*searcher.schema(), &searcher, &searcher);
  }
  static ScoringContext enabled(const schema::Schema& schema, const scoring::Bm25Statistics& statistics) {
    return ScoringContext(schema, &statistics, nullptr);
  }
  static ScoringContext disabled(const schema::Schema& schema, const SearcherView* searcher = nullptr) {
    return ScoringContext(schema, nullptr, searcher);
  }

  bool is_scoring_enabled() const { return statistics_ != nullptr; }
  const schema::Schema& schema() const { return *schema_; }
  // Non-null exactly when scoring is enabled.
  const scoring::Bm25Statistics* statistics() const { return statistics_; }
  const SearcherView* searcher() const { return searcher_; }

 private:
  ScoringContext(const schema::Schema& schema, const scoring::Bm25Statistics* statistics,
                 const SearcherView* searcher)
      : schema_(&schema), statistics_(statistics), searcher_(searcher) {}

  const schema::Schema* schema_;
  const scoring::Bm25Statistics* statistics_;
  const SearcherView* searcher_;
};

using ScoredCallback = std::function<void(DocId, float)>;
using UnscoredCallback = std::function<void(std::span<const DocId>)>;
// Answers the new threshold.
using PruningCallback = std::function<float(DocId, float)>;

// A query compiled against one searcher. Immutable and free of per-segment state: every
// operation builds what it needs from the segment reader, so segments may run in parallel.
class CompiledQuery {
 public:
  virtual ~CompiledQuery() = default;

  // The segment's cursor, on its first match (or END_DOC).
  virtual core::EngineResult<std::unique_ptr<ScoredDocStream>> make_scorer(
      const index::SegmentReader& segment, float boost) const = 0;
  virtual core::EngineResult<scoring::Explanation> explain(const index::SegmentReader& segment, DocId doc) const = 0;
  // make_scorer for a cursor that will mostly seek (the children of an intersection): it may
  // stand on its first match before decoding what follows it. The default is make_scorer.
  virtual core::EngineResult<std::unique_ptr<ScoredDocStream>> make_seeking_scorer(
      const index::SegmentReader& segment, float boost) const {
    return make_scorer(segment, boost);
  }
  // Whether the query is known to match nothing in `segment` without reading it (a term whose
  // lookup while compiling found no entry there). The default knows nothing.
  virtual bool known_to_match_nothing(const index::SegmentReader& segment) const {
    (void)segment;
    return false;
  }

  // The defaults run the traversals over make_scorer(segment, 1.0); make_scorer's error is
  // returned and no callback is made.
  // Matching alive documents.
  virtual core::EngineResult<std::uint32_t> count(const index::SegmentReader& segment) const;
  virtual core::EngineResult<void> for_each_scored(const index::SegmentReader& segment,
                                                   const ScoredCallback& callback) const;
  // Blocks of up to 64 ids; the last one has fewer, possibly none.
  virtual core::EngineResult<void> for_each_unscored(const index::SegmentReader& segment,
                                                     const UnscoredCallback& callback) const;
  // Only scores strictly above the running threshold reach the callback.
  virtual core::EngineResult<void> for_each_pruning(float threshold, const index::SegmentReader& segment,
                                                    const PruningCallback& callback) const;
};

enum class QueryKind : std::uint8_t {
  kTerm,
  kFuzzyTerm,
  kAll,
  kBoolean,
  kRange,
};

using TermVisitor = std::function<void(const schema::Term& term, bool positions_needed)>;

class Query {
 public:
  virtual ~Query() = default;

  virtual std::unique_ptr<Query> clone() const = 0;
  virtual QueryKind kind() const = 0;
  virtual std::string debug() const = 0;
  virtual core::EngineResult<std::unique_ptr<CompiledQuery>> compile(const ScoringContext& context) const = 0;

  // Compiled with scoring enabled, explained in the address's segment. A segment ordinal past
  // the searcher's segments is InvalidArgument.
  virtual core::EngineResult<scoring::Explanation> explain(const SearcherView& searcher, HitAddress address) const;
  // Compiled without scoring; the segments' counts summed, the first error returned.
  virtual core::EngineResult<std::uint64_t> count(const SearcherView& searcher) const;
  // Visits nothing by default.
  virtual void visit_terms(const TermVisitor&) const {}
};

// The concrete query behind `query` when it is of T's kind, else null.
template <class T>
const T* query_cast(const Query* query) {
  return query != nullptr && query->kind() == T::kKind ? static_cast<const T*>(query) : nullptr;
}

// "Document #(doc) does not match".
core::IndexEngineError document_does_not_match(DocId doc);

}  // namespace obrinda::query
