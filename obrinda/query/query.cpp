/*
 * Default operations that a query and its compiled form inherit. Within a segment, each default
 * builds a fresh scorer and hands it to the matching free traversal, so no cursor state carries
 * over between calls. Across a searcher, the query is compiled first, and the result is then asked
 * about one addressed segment or about each segment in turn.
 */
#include "obrinda/query/query.hpp"

#include <string>

#include "obrinda/core/damage_note.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/internal/traversal.hpp"

namespace obrinda::query {

core::IndexEngineError document_does_not_match(DocId doc) {
  return core::IndexEngineError::invalid_argument("Document #(" + std::to_string(doc) + ") does not match");
}

core::EngineResult<std::uint32_t> CompiledQuery::count(const index::SegmentReader& segment) const {
  auto scorer = make_scorer(segment, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  // An empty optional becomes a null pointer, which makes count_matches count all matches. The
  // three walks below hand no alive set to their traversals.
  const auto& alive = segment.alive_bitset();
  return count_matches(**scorer, alive ? &*alive : nullptr);
}

core::EngineResult<void> CompiledQuery::for_each_scored(const index::SegmentReader& segment,
                                                        const ScoredCallback& callback) const {
  auto scorer = make_scorer(segment, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  // The query:: prefix is needed: inside the class the plain name finds the member function and
  // hides the namespace one.
  query::for_each_scored(**scorer, callback);
  return {};
}

core::EngineResult<void> CompiledQuery::for_each_unscored(const index::SegmentReader& segment,
                                                          const UnscoredCallback& callback) const {
  auto scorer = make_scorer(segment, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  query::for_each_unscored(**scorer, callback);
  return {};
}

// The threshold is a copy and its final value is not handed back, so a caller that carries it into
// the next segment must keep it from its callback.
core::EngineResult<void> CompiledQuery::for_each_pruning(float threshold, const index::SegmentReader& segment,
                                                         const PruningCallback& callback) const {
  auto scorer = make_scorer(segment, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  query::for_each_pruning(threshold, **scorer, callback);
  return {};
}

core::EngineResult<scoring::Explanation> Query::explain(const SearcherView& searcher, HitAddress address) const {
  // Compiling comes before the ordinal check, so a compile error is reported even for a bad
  // address.
  auto compiled = compile(ScoringContext::enabled(searcher));
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  const auto segments = searcher.segment_readers();
  // An address from another searcher must not read past the list.
  if (address.segment_ord >= segments.size()) {
    return std::unexpected(core::IndexEngineError::invalid_argument(
        "Segment #(" + std::to_string(address.segment_ord) + ") does not exist"));
  }
  return (*compiled)->explain(*segments[address.segment_ord], address.doc_id);
}

core::EngineResult<std::uint64_t> Query::count(const SearcherView& searcher) const {
  auto compiled = core::run_noting_damage([&] { return compile(ScoringContext::disabled(*searcher.schema(), &searcher)); });
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  // Each segment answers in 32 bits, and the sum can need more.
  std::uint64_t total = 0;
  for (const auto& segment : searcher.segment_readers()) {
    auto count = core::run_noting_damage([&] { return (*compiled)->count(*segment); });
    if (!count) return std::unexpected(std::move(count.error()));
    total += *count;
  }
  return total;
}

}  // namespace obrinda::query
