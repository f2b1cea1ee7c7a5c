#pragma once
// FuzzyTermQuery: the documents whose field holds a term within a small edit distance of a
// text term. Compiling turns the text into a Levenshtein automaton; each segment runs it over
// the field's term dictionary and gathers the accepted terms' documents into a bit set. Every
// match scores the boost: the query finds candidates, it does not rank them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "obrinda/fst/automaton.hpp"
#include "obrinda/levenshtein/levenshtein_dfa.hpp"
#include "obrinda/query/query.hpp"
#include "obrinda/schema/term.hpp"

namespace obrinda::query {

class FuzzyTermQuery final : public Query {
 public:
  static constexpr QueryKind kKind = QueryKind::kFuzzyTerm;

  FuzzyTermQuery(schema::Term term, std::uint8_t distance, bool transposition_cost_one, bool prefix = false)
      : term_(std::move(term)), distance_(distance), transposition_cost_one_(transposition_cost_one), prefix_(prefix) {}

  const schema::Term& term() const { return term_; }
  std::uint8_t distance() const { return distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  bool prefix() const { return prefix_; }

  std::unique_ptr<Query> clone() const override { return std::make_unique<FuzzyTermQuery>(*this); }
  QueryKind kind() const override { return kKind; }
  // "FuzzyTermQuery { term: Term(...), distance: 1, transposition_cost_one: true, prefix: false }".
  std::string debug() const override;
  // The context is not consulted. Fails (InvalidArgument) on a distance above 2 and on a term
  // that is not text.
  core::EngineResult<std::unique_ptr<CompiledQuery>> compile(const ScoringContext& context) const override;

 private:
  schema::Term term_;
  std::uint8_t distance_;
  bool transposition_cost_one_;
  bool prefix_;
};

// The process-wide builder of (distance, transposition_cost_one), made on first use, exactly
// once even when threads ask together. Requires: distance <= 2.
const levenshtein::LevenshteinAutomatonBuilder& automaton_builder(std::uint8_t distance, bool transposition_cost_one);
// How many builders have been made so far (at most 6 for the life of the process).
std::uint32_t automaton_builders_made();

// The accepted terms of one field (restricted to a JSON path when one is given), each document
// of their postings once, every one scoring the boost.
class AutomatonCompiledQuery final : public CompiledQuery {
 public:
  // `json_path`: the path bytes with their 0x00 terminator; only keys starting with them.
  AutomatonCompiledQuery(schema::Field field, std::shared_ptr<const fst::FstAutomaton> automaton,
                         std::optional<std::string> json_path = std::nullopt)
      : field_(field), automaton_(std::move(automaton)), json_path_(std::move(json_path)) {}

  const std::optional<std::string>& json_path() const { return json_path_; }
  const fst::FstAutomaton& automaton() const { return *automaton_; }

  // A bit-set stream of the matches in a constant-score stream scoring `boost`.
  core::EngineResult<std::unique_ptr<ScoredDocStream>> make_scorer(const index::SegmentReader& segment,
                                                                   float boost) const override;
  // "AutomatonScorer" 1.0 for a match whatever the boost; else "Document does not exist".
  core::EngineResult<scoring::Explanation> explain(const index::SegmentReader& segment, DocId doc) const override;

 private:
  schema::Field field_;
  std::shared_ptr<const fst::FstAutomaton> automaton_;
  std::optional<std::string> json_path_;
};

// The smallest key above every key that starts with `prefix`: trailing 0xFF bytes dropped and
// the last remaining byte raised by one; absent when every byte is 0xFF.
std::optional<std::string> prefix_successor(std::string_view prefix);

}  // namespace obrinda::query
