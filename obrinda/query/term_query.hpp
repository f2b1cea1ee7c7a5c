#pragma once
// TermQuery: the documents whose field holds one term, scored with BM25. On a field that is
// only a fast field it runs, without scoring, as a one-value range query.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "obrinda/fst/term_info_store.hpp"
#include "obrinda/postings/field_postings_reader.hpp"
#include "obrinda/index/segment_id.hpp"
#include "obrinda/query/query.hpp"
#include "obrinda/query/internal/term_scorer.hpp"
#include "obrinda/schema/term.hpp"

namespace obrinda::query {

class TermQuery final : public Query {
 public:
  static constexpr QueryKind kKind = QueryKind::kTerm;

  TermQuery(schema::Term term, schema::IndexRecordOption record_option)
      : term_(std::move(term)), record_option_(record_option) {}

  const schema::Term& term() const { return term_; }
  schema::IndexRecordOption record_option() const { return record_option_; }

  std::unique_ptr<Query> clone() const override { return std::make_unique<TermQuery>(*this); }
  QueryKind kind() const override { return kKind; }
  // "TermQuery(" + the term's debug form + ")".
  std::string debug() const override;
  core::EngineResult<std::unique_ptr<CompiledQuery>> compile(const ScoringContext& context) const override;
  // The term once, positions not needed.
  void visit_terms(const TermVisitor& visitor) const override { visitor(term_, false); }

 private:
  schema::Term term_;
  schema::IndexRecordOption record_option_;
};

// What a term opens to on one segment.
using TermStream = std::variant<EmptyDocStream, AllDocsStream, TermScorer>;

// The term's dictionary entry in one segment, looked up while compiling (a segment's files
// never change, so its id keys it).
struct SegmentTermInfo {
  index::SegmentId segment;
  std::optional<fst::TermInfo> info;
  // The segment's inverted index of the term's field, which the entry was found in.
  std::shared_ptr<const postings::FieldPostingsReader> inverted;
  // The entry's postings bytes, read (and their loads started) with the lookup; none when
  // they were not, or their read failed (opening reads them again and reports it).
  std::optional<common::OwnedBytes> postings;
};

class TermCompiledQuery final : public CompiledQuery {
 public:
  // `term_infos`: entries already looked up; other segments are looked up when opened.
  TermCompiledQuery(schema::Term term, scoring::Bm25TermWeight similarity, schema::IndexRecordOption record_option,
                    bool scoring_enabled, std::vector<SegmentTermInfo> term_infos = {})
      : term_(std::move(term)),
        similarity_(std::move(similarity)),
        record_option_(record_option),
        scoring_enabled_(scoring_enabled),
        term_infos_(std::move(term_infos)) {}

  const schema::Term& term() const { return term_; }
  bool scoring_enabled() const { return scoring_enabled_; }

  // Absent term: the empty stream. Without scoring, a term in every document: the
  // all-documents stream, its postings untouched. Otherwise a TermScorer with the similarity
  // boosted (field norms with scoring only; length 1 without them).
  core::EngineResult<TermStream> open_term_stream(const index::SegmentReader& segment, float boost) const {
    return open_term_stream(segment, boost, false);
  }
  // As make_seeking_scorer(), unboxed.
  core::EngineResult<TermStream> open_seeking_term_stream(const index::SegmentReader& segment, float boost) const {
    return open_term_stream(segment, boost, true);
  }

  core::EngineResult<std::unique_ptr<ScoredDocStream>> make_scorer(const index::SegmentReader& segment,
                                                                   float boost) const override;
  // The postings' first block is decoded only once the cursor moves.
  core::EngineResult<std::unique_ptr<ScoredDocStream>> make_seeking_scorer(const index::SegmentReader& segment,
                                                                           float boost) const override;
  core::EngineResult<scoring::Explanation> explain(const index::SegmentReader& segment, DocId doc) const override;
  bool known_to_match_nothing(const index::SegmentReader& segment) const override {
    const SegmentTermInfo* known = known_entry(segment);
    return known != nullptr && !known->info;
  }
  // Without deletes, the term info's document frequency alone.
  core::EngineResult<std::uint32_t> count(const index::SegmentReader& segment) const override;
  core::EngineResult<void> for_each_scored(const index::SegmentReader& segment,
                                           const ScoredCallback& callback) const override;
  // No callback at all for an absent term.
  core::EngineResult<void> for_each_unscored(const index::SegmentReader& segment,
                                             const UnscoredCallback& callback) const override;
  // Block-max pruning; on the all-documents stream (scoring disabled) InvalidArgument.
  core::EngineResult<void> for_each_pruning(float threshold, const index::SegmentReader& segment,
                                            const PruningCallback& callback) const override;

 private:
  core::EngineResult<TermStream> open_term_stream(const index::SegmentReader& segment, float boost,
                                                  bool defer_first_block) const;
  core::EngineResult<std::unique_ptr<ScoredDocStream>> boxed_stream(const index::SegmentReader& segment, float boost,
                                                                    bool defer_first_block) const;
  // The term's entry in `segment`, from term_infos_ or its dictionary.
  core::EngineResult<std::optional<fst::TermInfo>> term_info(const index::SegmentReader& segment) const;
  // The entry looked up while compiling, or null.
  const SegmentTermInfo* known_entry(const index::SegmentReader& segment) const;

  schema::Term term_;
  scoring::Bm25TermWeight similarity_;
  schema::IndexRecordOption record_option_;
  bool scoring_enabled_;
  std::vector<SegmentTermInfo> term_infos_;
};

// A term's entries in each segment of a searcher, and its document frequency summed over them.
struct SearcherTermEntries {
  std::vector<SegmentTermInfo> infos;
  std::uint64_t doc_freq = 0;
};

// The entries of each term (in order) in every segment of `searcher`, all looked up side by
// side. Nothing when any lookup fails: looking the terms up one by one then reports it.
std::optional<std::vector<SearcherTermEntries>> look_up_terms(std::span<const schema::Term* const> terms,
                                                              const SearcherView& searcher);

// Indexed field: the term compiled query. A field that is only fast, without scoring and not
// a Facet: a range query with both bounds at the term. Otherwise compile_term_weight.
core::EngineResult<std::unique_ptr<CompiledQuery>> compile_term_query(const TermQuery& query,
                                                                      const ScoringContext& context);
// SchemaError "Field \"name\" is not indexed." for a field that is not indexed; with scoring
// the weight from the context's statistics, without it the no-score weight.
// `entries`: the term's entries in the context's searcher, already looked up (used only when
// the statistics are the searcher's).
core::EngineResult<std::unique_ptr<TermCompiledQuery>> compile_term_weight(const TermQuery& query,
                                                                           const ScoringContext& context,
                                                                           SearcherTermEntries* entries = nullptr);

}  // namespace obrinda::query
