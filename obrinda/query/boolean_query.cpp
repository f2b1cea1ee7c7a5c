/*
 * Combines the scorers of Must, Should and MustNot clauses into one stream per segment. compile
 * turns each clause into a compiled query, looking up term clauses together where it can.
 * build_boolean_scorer then opens the clause scorers, takes out trivial ones, joins the rest by
 * intersection, union or minimum match, and applies exclusions last. Its result is either one
 * boxed scorer or a plain list of term scorers; the list form lets for_each_pruning use block-max
 * WAND, and other callers box it. for_each_pruning first tries two shorter paths, for equal-score
 * fuzzy unions and for small term intersections.
 */
#include "obrinda/query/boolean_query.hpp"

#include <array>
#include <numeric>
#include <optional>
#include <span>

#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/internal/block_max_intersection.hpp"
#include "obrinda/query/internal/block_wand.hpp"
#include "obrinda/query/internal/buffered_union.hpp"
#include "obrinda/query/internal/equal_score_union.hpp"
#include "obrinda/query/internal/exclude.hpp"
#include "obrinda/query/internal/intersection.hpp"
#include "obrinda/query/internal/min_match_disjunction.hpp"
#include "obrinda/query/internal/required_optional.hpp"
#include "obrinda/query/internal/traversal.hpp"
#include "obrinda/query/fuzzy_term_query.hpp"
#include "obrinda/query/term_query.hpp"

namespace obrinda::query {
namespace {

constexpr std::size_t kMaxEqualScoreStreams = 65'535;  // run_equal_score_union's counts

// With Should clauses alone, at least one has to match, so the minimum is 1. A single Must or
// MustNot clause makes the Should clauses optional and the minimum 0.
std::size_t default_minimum(const std::vector<BooleanClause>& clauses) {
  if (clauses.empty()) return 0;
  for (const auto& clause : clauses) {
    if (clause.occur != Occur::kShould) return 0;
  }
  return 1;
}

struct Removed {
  std::size_t all_docs = 0;
  std::size_t empty = 0;
};

// Takes out the all-documents and empty streams (exactly those types), keeping the order.
Removed remove_trivial_scorers(std::vector<BoxedScorer>& scorers) {
  // [all, A, empty, B] becomes [A, B] with all_docs 1 and empty 1. The callers need both counts,
  // because what a removed stream means depends on the list it came from.
  Removed removed;
  std::size_t kept = 0;
  for (auto& scorer : scorers) {
    const ScorerKind kind = scorer->kind();
    if (kind == ScorerKind::kAllDocs) {
      ++removed.all_docs;
    } else if (kind == ScorerKind::kEmpty) {
      ++removed.empty;
    } else {
      // Moves only once a gap has opened; until then the scorer already stands in its place.
      if (&scorers[kept] != &scorer) scorers[kept] = std::move(scorer);
      ++kept;
    }
  }
  // Cuts off the tail, which holds moved-from pointers and removed streams.
  scorers.resize(kept);
  return removed;
}

template <bool kSumming>
BoxedScorer make_union(std::vector<BoxedScorer> scorers, std::uint32_t num_docs) {
  return std::make_unique<BufferedUnion<BoxedScorer, kSumming>>(std::move(scorers), num_docs);
}

BoxedScorer boxed_union(std::vector<BoxedScorer> scorers, bool summing, std::uint32_t num_docs) {
  return summing ? make_union<true>(std::move(scorers), num_docs) : make_union<false>(std::move(scorers), num_docs);
}

// Takes the term scorers by value, so the union works on the concrete type instead of going
// through a pointer for each stream.
BoxedScorer term_union(std::vector<TermScorer> scorers, bool summing, std::uint32_t num_docs) {
  if (summing) return std::make_unique<BufferedUnion<TermScorer, true>>(std::move(scorers), num_docs);
  return std::make_unique<BufferedUnion<TermScorer, false>>(std::move(scorers), num_docs);
}

// The must list's intersection; without must scorers, every document when `all_docs` is not
// 0, else nothing.
BoxedScorer build_required_intersection(std::vector<BoxedScorer> must, std::size_t all_docs, std::uint32_t max_doc,
                                        std::uint32_t num_docs) {
  if (!must.empty()) return build_intersection(std::move(must), num_docs);
  if (all_docs != 0) return std::make_unique<AllDocsStream>(max_doc);
  // Null means that there is no required part, which is not the same as a required part that
  // matches nothing. build_boolean_scorer tests for it in each role.
  return nullptr;
}

// Needs at least one excluded stream, since it reads front(). A lone term scorer is moved out of
// its box to get the concrete type; any other lone scorer stays boxed.
BoxedScorer exclude(BoxedScorer included, std::vector<BoxedScorer> excluded) {
  if (excluded.size() > 1) {
    return std::make_unique<ExcludingStream<std::vector<BoxedScorer>>>(std::move(included), std::move(excluded));
  }
  if (auto* term = scorer_cast<TermScorer>(excluded.front().get())) {
    return std::make_unique<ExcludingStream<TermScorer>>(std::move(included), std::move(*term));
  }
  return std::make_unique<ExcludingStream<BoxedScorer>>(std::move(included), std::move(excluded.front()));
}

// Names the variant's alternative outright, which also lets a null scorer be wrapped as a
// placeholder.
AssembledScorer boxed(BoxedScorer scorer) { return AssembledScorer(std::in_place_type<BoxedScorer>, std::move(scorer)); }

// Must clauses of two or three terms, scored: their pruned intersection, which for_each_pruning
// would reach through build_boolean_scorer, run over scorers opened in place instead of boxed
// ones. False when a clause is of another kind, or a term opens to every document (the general
// path handles that); nothing was called back then.
constexpr std::size_t kMaxUnboxedTerms = 3;
// True means the segment is finished, also when nothing matched and the callback never ran. The
// caller must then not run the general path, or documents would be reported twice.
core::EngineResult<bool> run_term_intersection(std::span<const BooleanCompiledQuery::Clause> clauses,
                                               const index::SegmentReader& segment, float threshold,
                                               const PruningCallback& callback) {
  if (clauses.size() < 2 || clauses.size() > kMaxUnboxedTerms) return false;
  std::array<const TermCompiledQuery*, kMaxUnboxedTerms> queries{};
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (clauses[i].occur != Occur::kMust) return false;
    queries[i] = dynamic_cast<const TermCompiledQuery*>(clauses[i].compiled.get());
    if (queries[i] == nullptr || !queries[i]->scoring_enabled()) return false;
  }
  // All clauses are asked before any stream is opened, so one absent term saves opening the
  // others.
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (queries[i]->known_to_match_nothing(segment)) return true;
  }
  std::array<std::optional<TermScorer>, kMaxUnboxedTerms> scorers;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    auto stream = queries[i]->open_seeking_term_stream(segment, 1.0f);
    if (!stream) return std::unexpected(std::move(stream.error()));
    if (std::holds_alternative<AllDocsStream>(*stream)) return false;
    // A stream that is neither all documents nor a term scorer leaves its slot empty, and the next
    // loop takes that as no match.
    if (auto* term = std::get_if<TermScorer>(&*stream)) scorers[i].emplace(std::move(*term));
  }
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (!scorers[i]) return true;  // an absent term
  }
  // build_intersection's order: cheapest first, ties in clause order.
  std::array<std::size_t, kMaxUnboxedTerms> order;
  std::iota(order.begin(), order.end(), std::size_t{0});
  // An insertion sort over indexes. Costs 50, 10, 50 give the order 1, 0, 2: the strict comparison
  // keeps the two equal ones in clause order.
  for (std::size_t i = 1; i < clauses.size(); ++i) {
    for (std::size_t j = i; j > 0 && scorers[order[j]]->cost() < scorers[order[j - 1]]->cost(); --j) {
      std::swap(order[j], order[j - 1]);
    }
  }
  // Brings all streams to their first common document before they are moved into the intersection.
  // kEndDoc means they share none, so there is nothing to call back.
  const DocId doc = align_streams(clauses.size(), [&](std::size_t i) -> ScoredDocStream& { return *scorers[order[i]]; });
  if (doc == kEndDoc) return true;
  std::vector<BoxedScorer> others;
  // The two cheapest scorers stay concrete types and lead the intersection; only a third, the most
  // costly, is boxed. It has to be moved by its place in order, not by its clause number.
  if (clauses.size() == 3) others.push_back(std::make_unique<TermScorer>(std::move(*scorers[order[2]])));
  DocIntersection<TermScorer> intersection(std::move(*scorers[order[0]]), std::move(*scorers[order[1]]),
                                           std::move(others), segment.num_docs());
  run_block_max_intersection(intersection, threshold, callback);
  return true;
}

}  // namespace

std::string_view occur_name(Occur occur) {
  switch (occur) {
    case Occur::kShould: return "Should";
    case Occur::kMust: return "Must";
    case Occur::kMustNot: return "MustNot";
  }
  return "Should";
}

// The default is computed from the member, because the parameter has been moved from by then. This
// needs clauses_ to be declared before the minimum in the class.
BooleanQuery::BooleanQuery(std::vector<BooleanClause> clauses)
    : clauses_(std::move(clauses)), minimum_number_should_match_(default_minimum(clauses_)) {}

std::unique_ptr<Query> BooleanQuery::clone() const {
  std::vector<BooleanClause> clauses;
  clauses.reserve(clauses_.size());
  for (const auto& clause : clauses_) clauses.push_back(BooleanClause{clause.occur, clause.query->clone()});
  // Passes the minimum along; the one-argument constructor would replace a minimum set by the
  // caller with the default.
  return std::make_unique<BooleanQuery>(std::move(clauses), minimum_number_should_match_);
}

std::string BooleanQuery::debug() const {
  std::string out = "BooleanQuery { subqueries: [";
  for (std::size_t i = 0; i < clauses_.size(); ++i) {
    if (i != 0) out += ", ";
    out += "(";
    out += occur_name(clauses_[i].occur);
    out += ", " + clauses_[i].query->debug() + ")";
  }
  out += "], minimum_number_should_match: " + std::to_string(minimum_number_should_match_) + " }";
  return out;
}

core::EngineResult<std::unique_ptr<CompiledQuery>> BooleanQuery::compile(const ScoringContext& context) const {
  // Term clauses scored with the searcher's statistics are looked up in its segments all
  // together (a failed lookup leaves each clause to look itself up and report it).
  std::vector<const schema::Term*> terms;
  std::optional<std::vector<SearcherTermEntries>> entries;
  const SearcherView* searcher = context.searcher();
  // The shared lookup is valid only if the statistics are the searcher's own. The cast brings both
  // pointers to the same base type before their addresses are compared.
  if (context.is_scoring_enabled() && searcher != nullptr &&
      static_cast<const scoring::Bm25Statistics*>(searcher) == context.statistics()) {
    for (const auto& clause : clauses_) {
      if (const auto* term = query_cast<TermQuery>(clause.query.get())) {
        // One term on an unindexed field gives up the shared lookup for the whole query, so that
        // each clause compiles by itself and reports its own error in clause order.
        if (!schema::field_entry_is_indexed(context.schema().get_field_entry(term->term().field()))) {
          terms.clear();
          break;
        }
        terms.push_back(&term->term());
      }
    }
    // A single term gains nothing from a shared lookup, so entries stays unset and the clause
    // takes the ordinary path.
    if (terms.size() >= 2) entries = look_up_terms(terms, *searcher);
  }
  std::vector<BooleanCompiledQuery::Clause> compiled;
  compiled.reserve(clauses_.size());
  // Counts term clauses only. Both loops pick them with the same cast and in the same order, so
  // for the clauses [term a, phrase, term b] entry 0 goes to a and entry 1 to b. Changing the
  // choice in one loop alone would pair terms with the wrong entries.
  std::size_t next_term = 0;
  for (const auto& clause : clauses_) {
    const auto* term = entries ? query_cast<TermQuery>(clause.query.get()) : nullptr;
    auto sub = [&]() -> core::EngineResult<std::unique_ptr<CompiledQuery>> {
      if (term == nullptr) return clause.query->compile(context);
      auto weight = compile_term_weight(*term, context, &(*entries)[next_term++]);
      if (!weight) return std::unexpected(std::move(weight.error()));
      return std::unique_ptr<CompiledQuery>(std::move(*weight));
    }();
    // The first clause that fails ends the compilation, and those already compiled are dropped.
    if (!sub) return std::unexpected(std::move(sub.error()));
    compiled.push_back({clause.occur, std::move(*sub)});
  }
  return std::make_unique<BooleanCompiledQuery>(std::move(compiled), minimum_number_should_match_,
                                                context.is_scoring_enabled());
}

void BooleanQuery::visit_terms(const TermVisitor& visitor) const {
  for (const auto& clause : clauses_) clause.query->visit_terms(visitor);
}

// Returns the bare term list only if every scorer is a term that reads frequencies, which
// for_each_pruning then hands to block-max WAND. Everything else becomes a finished union, and a
// single scorer passes through as it is.
AssembledScorer build_scorer_union(std::vector<BoxedScorer> scorers, bool summing, std::uint32_t num_docs) {
  if (scorers.empty()) common::fatal("assertion failed: !scorers.is_empty()");
  if (scorers.size() == 1) return boxed(std::move(scorers.front()));
  bool all_terms = true;
  for (const auto& scorer : scorers) all_terms = all_terms && scorer->kind() == ScorerKind::kTerm;
  if (!all_terms) return boxed(boxed_union(std::move(scorers), summing, num_docs));
  std::vector<TermScorer> terms;
  terms.reserve(scorers.size());
  bool all_freqs = true;
  for (auto& scorer : scorers) {
    // Empties the box but leaves it in the list, so scorers must not be used after this loop.
    terms.push_back(std::move(*scorer_cast<TermScorer>(scorer.get())));
    all_freqs = all_freqs && terms.back().reads_term_freqs();
  }
  if (all_freqs) return AssembledScorer(std::in_place_type<std::vector<TermScorer>>, std::move(terms));
  return boxed(term_union(std::move(terms), summing, num_docs));
}

// A term list becomes a buffered union here, so summing decides whether that union adds up scores.
// For a scorer that is already boxed, the flag has no effect.
BoxedScorer box_assembled_scorer(AssembledScorer assembled, bool summing, std::uint32_t num_docs) {
  if (auto* scorer = std::get_if<BoxedScorer>(&assembled)) return std::move(*scorer);
  return term_union(std::move(std::get<std::vector<TermScorer>>(assembled)), summing, num_docs);
}

// Works in a fixed order: open the scorers, strip trivial ones, settle how many Should streams are
// still required, give the Should part a role, join it with the Must part, exclude. summing tells
// the unions whether to add up scores.
core::EngineResult<AssembledScorer> BooleanCompiledQuery::build_boolean_scorer(const index::SegmentReader& segment,
                                                                               float boost, bool summing) const {
  const std::uint32_t num_docs = segment.num_docs();
  const std::uint32_t max_doc = segment.max_doc();
  std::vector<BoxedScorer> must, should, must_not;
  std::size_t counts[3] = {0, 0, 0};
  // Uses the enumerator as an index: 0 is Should, 1 Must and 2 MustNot, as the reserves below
  // assume. Reordering Occur would also upset the test for two or more Must clauses.
  for (const auto& clause : clauses_) ++counts[static_cast<std::size_t>(clause.occur)];
  should.reserve(counts[0]);
  must.reserve(counts[1]);
  must_not.reserve(counts[2]);
  // A must clause known to match nothing here leaves nothing to match: the others' postings
  // are not read.
  for (const auto& clause : clauses_) {
    if (clause.occur == Occur::kMust && clause.compiled->known_to_match_nothing(segment)) {
      return boxed(std::make_unique<EmptyDocStream>());
    }
  }
  // Must clauses that are intersected mostly seek.
  const bool intersected = counts[1] >= 2;
  for (const auto& clause : clauses_) {
    auto scorer = intersected && clause.occur == Occur::kMust ? clause.compiled->make_seeking_scorer(segment, boost)
                                                              : clause.compiled->make_scorer(segment, boost);
    if (!scorer) return std::unexpected(std::move(scorer.error()));
    (clause.occur == Occur::kMust ? must : clause.occur == Occur::kShould ? should : must_not)
        .push_back(std::move(*scorer));
  }
  const Removed must_removed = remove_trivial_scorers(must);
  // An empty Must stream rules out every document. One that matches all documents restricts
  // nothing, so only its count is kept, for the case where no other Must stream remains.
  if (must_removed.empty != 0) return boxed(std::make_unique<EmptyDocStream>());
  const std::size_t must_all = must_removed.all_docs;
  // Empty Should streams need no count: taking them out shortens the list, and the size check
  // below notices if too few are left.
  const std::size_t should_all = remove_trivial_scorers(should).all_docs;
  // Excluding all documents leaves none, while an empty exclusion changes nothing and is simply
  // dropped.
  if (remove_trivial_scorers(must_not).all_docs != 0) return boxed(std::make_unique<EmptyDocStream>());

  // Each all-documents Should stream already supplies one match everywhere. A minimum of 3 with
  // one such stream leaves 2 to find; with five it leaves 0. The comparison comes first because
  // the unsigned subtraction would wrap.
  const std::size_t required = minimum_number_should_match_ > should_all ? minimum_number_should_match_ - should_all : 0;
  if (should.size() < required) return boxed(std::make_unique<EmptyDocStream>());

  // How the Should part takes part: not at all, for the score only beside a Must part, or as a
  // condition for a match.
  enum class Role { kIgnored, kOptional, kRequired } role;
  std::optional<AssembledScorer> should_part;
  if (required == 0 && should.empty()) {
    role = Role::kIgnored;
  } else if (required == 0) {
    role = Role::kOptional;
    should_part = build_scorer_union(std::move(should), summing, num_docs);
  } else if (required == 1) {
    role = Role::kRequired;
    should_part = build_scorer_union(std::move(should), summing, num_docs);
  } else if (required == should.size()) {
    // Here required is at least 2 and equals the number of streams, for example 3 of 3, so each
    // must match. They join the Must list and are intersected with it, leaving no separate Should
    // part.
    role = Role::kIgnored;
    for (auto& scorer : should) must.push_back(std::move(scorer));
  } else {
    // What remains is a true threshold, such as 2 of 4 streams, which neither a union nor an
    // intersection can express.
    role = Role::kRequired;
    BoxedScorer disjunction;
    if (summing) {
      disjunction = std::make_unique<MinMatchDisjunction<true>>(std::move(should), required);
    } else {
      disjunction = std::make_unique<MinMatchDisjunction<false>>(std::move(should), required);
    }
    should_part = boxed(std::move(disjunction));
  }

  // must is left empty by this call. With the Should part ignored, an all-documents Should stream
  // may stand in for a missing Must part; in the other roles it must not, since required and the
  // optional branch already account for it.
  BoxedScorer must_part = build_required_intersection(
      std::move(must), role == Role::kIgnored ? must_all + should_all : must_all, max_doc, num_docs);

  AssembledScorer result = boxed(nullptr);
  switch (role) {
    case Role::kIgnored:
      // A null Must part in this role means that nothing was left to match: neither a scorer nor
      // an all-documents stream.
      result = boxed(must_part ? std::move(must_part) : std::make_unique<EmptyDocStream>());
      break;
    case Role::kRequired:
      // Both sides have to match. Without a Must part the Should part decides alone and is passed
      // on unboxed, so a term list survives for pruning.
      if (must_part) {
        std::vector<BoxedScorer> both;
        both.push_back(std::move(must_part));
        both.push_back(box_assembled_scorer(std::move(*should_part), summing, num_docs));
        result = boxed(build_intersection(std::move(both), num_docs));
      } else {
        result = std::move(*should_part);
      }
      break;
    case Role::kOptional:
      if (must_part) {
        // The Must part alone decides what matches; the Should streams can only add to the score,
        // so without scoring they are dropped.
        if (scoring_enabled_) {
          result = boxed(std::make_unique<RequiredOptionalStream>(
              std::move(must_part), box_assembled_scorer(std::move(*should_part), summing, num_docs)));
        } else {
          result = boxed(std::move(must_part));
        }
      } else if (should_all > 0) {
        if (scoring_enabled_) {
          std::vector<BoxedScorer> children;
          children.push_back(box_assembled_scorer(std::move(*should_part), summing, num_docs));
          children.push_back(std::make_unique<AllDocsStream>(max_doc));
          result = boxed(boxed_union(std::move(children), summing, num_docs));
        } else {
          result = boxed(std::make_unique<AllDocsStream>(max_doc));
        }
      } else {
        result = std::move(*should_part);
      }
      break;
  }

  // Only a result without exclusions can leave here as a term list; the exclusion below needs a
  // single boxed scorer.
  if (must_not.empty()) return result;
  return boxed(exclude(box_assembled_scorer(std::move(result), summing, num_docs), std::move(must_not)));
}

core::EngineResult<std::unique_ptr<ScoredDocStream>> BooleanCompiledQuery::make_scorer(
    const index::SegmentReader& segment, float boost) const {
  if (clauses_.empty()) return std::make_unique<EmptyDocStream>();
  if (clauses_.size() == 1) {
    // An exclusion has nothing to exclude from when it stands alone, so it matches no document.
    if (clauses_.front().occur == Occur::kMustNot) return std::make_unique<EmptyDocStream>();
    // A single Must or Should clause is its own result, with no union or intersection around it.
    return clauses_.front().compiled->make_scorer(segment, boost);
  }
  auto assembled = build_boolean_scorer(segment, boost, scoring_enabled_);
  if (!assembled) return std::unexpected(std::move(assembled.error()));
  return box_assembled_scorer(std::move(*assembled), scoring_enabled_, segment.num_docs());
}

core::EngineResult<scoring::Explanation> BooleanCompiledQuery::explain(const index::SegmentReader& segment, DocId doc) const {
  auto scorer = make_scorer(segment, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  // The skip lands on the first match at or after doc, so any other id means that doc itself does
  // not match.
  if ((*scorer)->skip_to_doc(doc) != doc) return std::unexpected(document_does_not_match(doc));
  if (!scoring_enabled_) return scoring::Explanation("BooleanQuery with no scoring", 1.0f);
  scoring::Explanation explanation("BooleanClause. sum of ...", (*scorer)->score());
  for (const auto& clause : clauses_) {
    // A document that reached this point was not excluded, so MustNot clauses have nothing to add
    // to the sum.
    if (clause.occur == Occur::kMustNot) continue;
    // A clause that does not match the document is left out.
    if (auto detail = clause.compiled->explain(segment, doc)) explanation.add_detail(std::move(*detail));
  }
  return explanation;
}

core::EngineResult<void> BooleanCompiledQuery::for_each_scored(const index::SegmentReader& segment,
                                                               const ScoredCallback& callback) const {
  auto assembled = build_boolean_scorer(segment, 1.0f, true);
  if (!assembled) return std::unexpected(std::move(assembled.error()));
  // Sums here as in the build above, so a term list boxed at this point still yields total scores.
  BoxedScorer scorer = box_assembled_scorer(std::move(*assembled), true, segment.num_docs());
  query::for_each_scored(*scorer, callback);
  return {};
}

core::EngineResult<void> BooleanCompiledQuery::for_each_unscored(const index::SegmentReader& segment,
                                                                 const UnscoredCallback& callback) const {
  auto assembled = build_boolean_scorer(segment, 1.0f, false);
  if (!assembled) return std::unexpected(std::move(assembled.error()));
  BoxedScorer scorer = box_assembled_scorer(std::move(*assembled), true, segment.num_docs());
  query::for_each_unscored(*scorer, callback);
  return {};
}

// Tries the paths from the most special to the general one, and exactly one of them reports the
// documents. Clause scorers are opened with a boost of 1.0 on each path.
core::EngineResult<void> BooleanCompiledQuery::for_each_pruning(float threshold, const index::SegmentReader& segment,
                                                                const PruningCallback& callback) const {
  // Should clauses of automaton (fuzzy) matches alone: their union is of streams that score
  // alike, walked by MaxScore.
  const bool equal_scores =
      clauses_.size() >= 2 && clauses_.size() <= kMaxEqualScoreStreams && minimum_number_should_match_ <= 1 &&
      std::all_of(clauses_.begin(), clauses_.end(), [](const Clause& clause) {
        return clause.occur == Occur::kShould && dynamic_cast<const AutomatonCompiledQuery*>(clause.compiled.get());
      });
  // With Should clauses alone, a minimum of 0 or 1 comes to the same thing: one matching stream is
  // enough, so a plain union is right for both.
  if (equal_scores) {
    std::vector<BoxedScorer> streams;
    streams.reserve(clauses_.size());
    for (const auto& clause : clauses_) {
      auto scorer = clause.compiled->make_scorer(segment, 1.0f);
      if (!scorer) return std::unexpected(std::move(scorer.error()));
      streams.push_back(std::move(*scorer));
    }
    // The equal-score walk needs one score that all the streams share. Without it the same
    // streams, already opened, go into an ordinary summing union.
    if (auto score = shared_constant_score(streams)) {
      run_equal_score_union(std::move(streams), *score, threshold, callback);
    } else {
      auto assembled = build_scorer_union(std::move(streams), true, segment.num_docs());
      query::for_each_pruning(threshold, *box_assembled_scorer(std::move(assembled), true, segment.num_docs()), callback);
    }
    return {};
  }
  // The short path knows nothing of a minimum. With Must clauses only and a minimum of 1, the
  // general path finds 0 Should streams for 1 required and matches nothing, so such queries must
  // go there.
  if (scoring_enabled_ && minimum_number_should_match_ == 0) {
    auto ran = run_term_intersection(clauses_, segment, threshold, callback);
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (*ran) return {};
  }
  auto assembled = build_boolean_scorer(segment, 1.0f, true);
  if (!assembled) return std::unexpected(std::move(assembled.error()));
  // A term list comes back only when Should terms that all read frequencies decide the match
  // alone, without exclusions. Block-max WAND takes them over; any other shape is one boxed scorer
  // and is pruned document by document.
  if (auto* terms = std::get_if<std::vector<TermScorer>>(&*assembled)) {
    run_block_max_wand(std::move(*terms), threshold, callback);
  } else {
    query::for_each_pruning(threshold, *std::get<BoxedScorer>(*assembled), callback);
  }
  return {};
}

}  // namespace obrinda::query
