/*
 * Answers a query that matches every document by walking the ids from 0 to max_doc, without
 * opening postings. Scorers and unscored blocks come from an AllDocsStream, while the scored and
 * pruning loops call back directly with 1.0. Only make_scorer takes a boost. Deleted documents are
 * left out by count alone; the other methods report them too.
 */
#include "obrinda/query/all_query.hpp"

#include <array>

#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/internal/traversal.hpp"

namespace obrinda::query {
namespace {

// Loops over 0..max_doc; callbacks always see the score 1.0.
class AllCompiledQuery final : public CompiledQuery {
 public:
  core::EngineResult<std::unique_ptr<ScoredDocStream>> make_scorer(const index::SegmentReader& segment,
                                                                   float boost) const override {
    auto all = std::make_unique<AllDocsStream>(segment.max_doc());
    // An unboosted stream stays unwrapped so that its kind is still kAllDocs. The boolean query
    // recognises that kind and simplifies it away; a ConstScoreStream is kept there as an ordinary
    // scorer.
    if (boost == 1.0f) return all;
    return std::make_unique<ConstScoreStream>(std::move(all), boost);
  }

  core::EngineResult<scoring::Explanation> explain(const index::SegmentReader& segment, DocId doc) const override {
    if (doc >= segment.max_doc()) return std::unexpected(document_does_not_match(doc));
    return scoring::Explanation("AllQuery", 1.0f);
  }

  core::EngineResult<std::uint32_t> count(const index::SegmentReader& segment) const override {
    const auto& alive = segment.alive_bitset();
    AllDocsStream all(segment.max_doc());
    // A segment without an alive bitset passes null, and then all max_doc documents count.
    return count_matches(all, alive ? &*alive : nullptr);
  }

  core::EngineResult<void> for_each_scored(const index::SegmentReader& segment,
                                           const ScoredCallback& callback) const override {
    for (DocId doc = 0; doc < segment.max_doc(); ++doc) callback(doc, 1.0f);
    return {};
  }

  core::EngineResult<void> for_each_unscored(const index::SegmentReader& segment,
                                             const UnscoredCallback& callback) const override {
    AllDocsStream all(segment.max_doc());
    query::for_each_unscored(all, callback);
    return {};
  }

  core::EngineResult<void> for_each_pruning(float threshold, const index::SegmentReader& segment,
                                            const PruningCallback& callback) const override {
    for (DocId doc = 0; doc < segment.max_doc(); ++doc) {
      // The comparison is strict, so a threshold of 1.0 gives no callback. Once the callback
      // returns 1.0 or more, the remaining ids pass silently.
      if (1.0f > threshold) threshold = callback(doc, 1.0f);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<CompiledQuery> compile_all_query() { return std::make_unique<AllCompiledQuery>(); }

core::EngineResult<std::unique_ptr<CompiledQuery>> AllQuery::compile(const ScoringContext&) const {
  return compile_all_query();
}

}  // namespace obrinda::query
