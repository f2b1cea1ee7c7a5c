#pragma once
// BooleanQuery: sub-queries under Should, Must or MustNot. Compiled, it assembles per segment
// one scorer out of the clause scorers: a union (or minimum-match disjunction) of the should
// clauses, an intersection of the must clauses, an exclusion of the must-not clauses, and a
// required-plus-optional stream when should clauses only add score. A plain union of term
// scorers is kept as a list, so the top-documents traversal can run block-max WAND on it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "obrinda/query/query.hpp"
#include "obrinda/query/internal/stream_child.hpp"
#include "obrinda/query/internal/term_scorer.hpp"

namespace obrinda::query {

enum class Occur : std::uint8_t { kShould = 0, kMust = 1, kMustNot = 2 };

std::string_view occur_name(Occur occur);

struct BooleanClause {
  Occur occur;
  std::unique_ptr<Query> query;
};

class BooleanQuery final : public Query {
 public:
  static constexpr QueryKind kKind = QueryKind::kBoolean;

  // minimum_number_should_match is 1 when there are clauses and all are Should, else 0.
  explicit BooleanQuery(std::vector<BooleanClause> clauses);
  BooleanQuery(std::vector<BooleanClause> clauses, std::size_t minimum_number_should_match)
      : clauses_(std::move(clauses)), minimum_number_should_match_(minimum_number_should_match) {}

  const std::vector<BooleanClause>& clauses() const { return clauses_; }
  std::size_t minimum_number_should_match() const { return minimum_number_should_match_; }

  // Each clause's query cloned, in order.
  std::unique_ptr<Query> clone() const override;
  QueryKind kind() const override { return kKind; }
  // "BooleanQuery { subqueries: [(Should, ...), ...], minimum_number_should_match: 1 }".
  std::string debug() const override;
  // Each clause compiled in order with the same context; the first error is returned.
  core::EngineResult<std::unique_ptr<CompiledQuery>> compile(const ScoringContext& context) const override;
  // Each clause's terms, in clause order.
  void visit_terms(const TermVisitor& visitor) const override;

 private:
  std::vector<BooleanClause> clauses_;
  std::size_t minimum_number_should_match_;
};

// A union of at least two term scorers that all read frequencies, or any boxed scorer.
using AssembledScorer = std::variant<std::vector<TermScorer>, BoxedScorer>;

// Requires: `scorers` is not empty (the process stops otherwise). One scorer stays itself;
// term scorers that all read frequencies stay a list; anything else becomes a BufferedUnion.
AssembledScorer build_scorer_union(std::vector<BoxedScorer> scorers, bool summing, std::uint32_t num_docs);
// A list of term scorers becomes a BufferedUnion over them held by value.
BoxedScorer box_assembled_scorer(AssembledScorer assembled, bool summing, std::uint32_t num_docs);

class BooleanCompiledQuery final : public CompiledQuery {
 public:
  struct Clause {
    Occur occur;
    std::unique_ptr<CompiledQuery> compiled;
  };

  BooleanCompiledQuery(std::vector<Clause> clauses, std::size_t minimum_number_should_match, bool scoring_enabled)
      : clauses_(std::move(clauses)),
        minimum_number_should_match_(minimum_number_should_match),
        scoring_enabled_(scoring_enabled) {}

  // No clause: the empty stream. One clause: its own scorer (MustNot: the empty stream).
  core::EngineResult<std::unique_ptr<ScoredDocStream>> make_scorer(const index::SegmentReader& segment,
                                                                   float boost) const override;
  // Fails with "Document #(doc) does not match" when the query does not match `doc`.
  core::EngineResult<scoring::Explanation> explain(const index::SegmentReader& segment, DocId doc) const override;
  core::EngineResult<void> for_each_scored(const index::SegmentReader& segment,
                                           const ScoredCallback& callback) const override;
  core::EngineResult<void> for_each_unscored(const index::SegmentReader& segment,
                                             const UnscoredCallback& callback) const override;
  // Block-max WAND when the assembly ends in a list of term scorers.
  core::EngineResult<void> for_each_pruning(float threshold, const index::SegmentReader& segment,
                                            const PruningCallback& callback) const override;

  // The per-segment assembly; `summing` chooses the score combiner.
  core::EngineResult<AssembledScorer> build_boolean_scorer(const index::SegmentReader& segment, float boost,
                                                           bool summing) const;

  bool scoring_enabled() const { return scoring_enabled_; }

 private:
  std::vector<Clause> clauses_;
  std::size_t minimum_number_should_match_;
  bool scoring_enabled_;
};

}  // namespace obrinda::query
