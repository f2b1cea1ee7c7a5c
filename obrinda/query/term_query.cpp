/*
 * Compiles a query for one term and opens it on a segment as an empty stream, a stream of all
 * documents or a TermScorer over the postings. With scoring on, the document frequency is summed
 * over the searcher's segments for the BM25 weight, and what each segment's lookup found is kept
 * by segment id. open_term_stream reuses those entries, and the scorer, explain and for_each
 * methods build on it, visiting the variant so that their loops run on the concrete stream type. A
 * count without deletions needs the dictionary entry alone. Failures travel back as error results.
 */
#include "obrinda/query/term_query.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "obrinda/core/debug_text.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/range_query.hpp"
#include "obrinda/query/internal/traversal.hpp"

namespace obrinda::query {
namespace {

core::IndexEngineError term_io_failure(common::IoError error) {
  return core::IndexEngineError::io(std::move(error));
}

// The searcher's statistics with one term's document frequency already known.
class KnownDocFreq final : public scoring::Bm25Statistics {
 public:
  KnownDocFreq(const scoring::Bm25Statistics& inner, std::uint64_t doc_freq) : inner_(inner), doc_freq_(doc_freq) {}
  core::EngineResult<std::uint64_t> total_num_tokens(schema::Field field) const override {
    return inner_.total_num_tokens(field);
  }
  core::EngineResult<std::uint64_t> total_num_docs() const override { return inner_.total_num_docs(); }
  // The argument is ignored, so an instance gives a right answer only for the one term whose
  // frequency it was built with.
  core::EngineResult<std::uint64_t> doc_freq(const schema::Term&) const override { return doc_freq_; }

 private:
  // Held by reference: the wrapped statistics must outlive this object, which compile_term_weight
  // ensures by using it as a temporary within one call.
  const scoring::Bm25Statistics& inner_;
  std::uint64_t doc_freq_;
};

}  // namespace

std::string TermQuery::debug() const { return "TermQuery(" + schema::format_term_debug(term_) + ")"; }

core::EngineResult<std::unique_ptr<CompiledQuery>> TermQuery::compile(const ScoringContext& context) const {
  return compile_term_query(*this, context);
}

// Picks between two ways to run a term query. A field that is fast but not indexed has no
// postings, so with scoring off and for terms other than facets the query becomes a range over the
// column; all else goes to compile_term_weight, which refuses fields that are not indexed.
core::EngineResult<std::unique_ptr<CompiledQuery>> compile_term_query(const TermQuery& query,
                                                                      const ScoringContext& context) {
  const schema::FieldEntry& entry = context.schema().get_field_entry(query.term().field());
  if (!schema::field_entry_is_indexed(entry) && schema::field_entry_is_fast(entry) &&
      !context.is_scoring_enabled() && query.term().type() != schema::ValueType::kFacet) {
    // Both ends include the term, so the range holds exactly that one value.
    const RangeQuery range(Bound<schema::Term>::included(query.term()), Bound<schema::Term>::included(query.term()));
    return compile_range_query(range, context);
  }
  auto compiled = compile_term_weight(query, context);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  return std::move(*compiled);
}

// Looks up several terms in all segments at once. The result follows the order of `terms`, and
// each has one info per segment in the searcher's order, also where the term is absent. A failed
// reader or lookup gives nullopt without saying which, so a caller that wants the error has to
// repeat the work.
std::optional<std::vector<SearcherTermEntries>> look_up_terms(std::span<const schema::Term* const> terms,
                                                              const SearcherView& searcher) {
  // One walk per (term, segment), all side by side: their memory reads overlap.
  const auto segments = searcher.segment_readers();
  const std::size_t walks = terms.size() * segments.size();
  std::vector<std::shared_ptr<const postings::FieldPostingsReader>> inverted(walks);
  std::vector<const termdict::TermDictionary*> dictionaries(walks);
  std::vector<std::span<const std::uint8_t>> keys(walks);
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const std::string_view key = terms[t]->dictionary_key();
    for (std::size_t s = 0; s < segments.size(); ++s) {
      // The walks lie in one flat array, term by term: with 3 segments, term 1 in segment 2 is
      // walk 5. The second pass below must use the same formula.
      const std::size_t w = t * segments.size() + s;
      auto reader = segments[s]->inverted_index(terms[t]->field());
      if (!reader) return std::nullopt;
      inverted[w] = std::move(*reader);
      // The dictionary belongs to the reader in inverted[w], so that pointer has to stay in place
      // until get_in_each has finished.
      dictionaries[w] = &inverted[w]->terms();
      // Only a view of the key is stored, and its bytes must stay valid until the lookup below.
      keys[w] = {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
    }
  }
  std::vector<common::IoResult<std::optional<termdict::TermInfo>>> found(walks);
  termdict::TermDictionary::get_in_each(dictionaries, keys, found);
  std::vector<SearcherTermEntries> entries(terms.size());
  for (std::size_t t = 0; t < terms.size(); ++t) {
    entries[t].infos.reserve(segments.size());
    for (std::size_t s = 0; s < segments.size(); ++s) {
      const std::size_t w = t * segments.size() + s;
      // Two levels are checked: a walk that failed ends the whole lookup, while one that found no
      // term is a normal result and adds nothing to doc_freq.
      if (!found[w]) return std::nullopt;
      std::optional<common::OwnedBytes> postings;
      if (*found[w]) {
        entries[t].doc_freq += (*found[w])->doc_freq;
        // Every term's postings loads start now, side by side, before any is opened.
        if (auto bytes = inverted[w]->prefetch_postings(**found[w])) postings = std::move(*bytes);
      }
      // The reader moves into the entry, which keeps it alive for opening the term later. Moving a
      // shared_ptr does not move the reader itself.
      entries[t].infos.push_back({segments[s]->segment_id(), *found[w], std::move(inverted[w]), std::move(postings)});
    }
  }
  return entries;
}

// Builds the weight and the compiled query for an indexed field. `entries` may be null; if given,
// it must come from a lookup of this term in this context's searcher, and its infos are moved out,
// so the caller cannot use them again. It is left untouched when scoring is off or the statistics
// are not the searcher's own.
core::EngineResult<std::unique_ptr<TermCompiledQuery>> compile_term_weight(const TermQuery& query,
                                                                           const ScoringContext& context,
                                                                           SearcherTermEntries* entries) {
  const schema::FieldEntry& entry = context.schema().get_field_entry(query.term().field());
  if (!schema::field_entry_is_indexed(entry)) {
    return std::unexpected(
        core::IndexEngineError::schema_error("Field " + core::debug_quote(entry.name()) + " is not indexed."));
  }
  if (!context.is_scoring_enabled()) {
    // Without scoring nothing is looked up yet; each segment is asked when it is opened. The
    // record option is kBasic whatever the query requested, as term frequencies would go unused.
    return std::make_unique<TermCompiledQuery>(query.term(), scoring::bm25_no_score_weight(),
                                               schema::IndexRecordOption::kBasic, false);
  }
  const SearcherView* searcher = context.searcher();
  // Statistics from elsewhere may count other documents than this searcher holds, so the frequency
  // must come from them and not from a sum over its segments. No entries are kept on this path.
  if (searcher == nullptr || static_cast<const scoring::Bm25Statistics*>(searcher) != context.statistics()) {
    auto weight = scoring::bm25_weight_for_terms(*context.statistics(), std::span(&query.term(), 1));
    if (!weight) return std::unexpected(std::move(weight.error()));
    return std::make_unique<TermCompiledQuery>(query.term(), std::move(*weight), query.record_option(), true);
  }
  // The searcher's document frequency is the sum over its segments: the entries it is summed
  // from are kept, so opening the term on a segment does not look it up again.
  std::optional<SearcherTermEntries> looked_up;
  if (entries == nullptr) {
    // look_up_terms takes a span of pointers, so the single term needs a pointer variable whose
    // address can be passed.
    const schema::Term* term = &query.term();
    if (auto all = look_up_terms(std::span(&term, 1), *searcher)) {
      looked_up = std::move(all->front());
    } else {
      // A failed lookup: one segment after the other, so the first failure is reported.
      looked_up.emplace();
      for (const auto& segment : searcher->segment_readers()) {
        auto info = segment->term_info(query.term());
        if (!info) return std::unexpected(std::move(info.error()));
        if (*info) looked_up->doc_freq += (*info)->doc_freq;
        // This path keeps neither reader nor prefetched bytes; open_term_stream fetches both from
        // the segment when it finds them missing.
        looked_up->infos.push_back({segment->segment_id(), *info, nullptr, std::nullopt});
      }
    }
    // Points into looked_up, which lives until the function returns; the infos are moved out
    // before that.
    entries = &*looked_up;
  }
  // If two segments hold the term in 3 and 4 documents, the weight is computed with 7, and the
  // wrapper spares a second lookup for that sum.
  auto weight = scoring::bm25_weight_for_terms(KnownDocFreq(*searcher, entries->doc_freq), std::span(&query.term(), 1));
  if (!weight) return std::unexpected(std::move(weight.error()));
  return std::make_unique<TermCompiledQuery>(query.term(), std::move(*weight), query.record_option(), true,
                                             std::move(entries->infos));
}

// Finds the entry kept for this segment, or null if the query was compiled without entries or the
// segment was not among the searcher's. The pointer leads into term_infos_ and is valid only as
// long as this query.
const SegmentTermInfo* TermCompiledQuery::known_entry(const index::SegmentReader& segment) const {
  for (const SegmentTermInfo& known : term_infos_) {
    if (known.segment == segment.segment_id()) return &known;
  }
  return nullptr;
}

core::EngineResult<std::optional<fst::TermInfo>> TermCompiledQuery::term_info(
    const index::SegmentReader& segment) const {
  // A kept entry may itself say that the term is absent. That is an answer too, so it is returned
  // without asking the segment again.
  if (const SegmentTermInfo* known = known_entry(segment)) return known->info;
  return segment.term_info(term_);
}

// Opens the term on one segment, using what compile kept where it can. The kind of stream depends
// on the term's entry and on whether scoring is on; callers rely on a missing term being an empty
// stream and not an error.
core::EngineResult<TermStream> TermCompiledQuery::open_term_stream(const index::SegmentReader& segment,
                                                                   float boost, bool defer_first_block) const {
  const SegmentTermInfo* known = known_entry(segment);
  auto info = known != nullptr ? core::EngineResult<std::optional<fst::TermInfo>>(known->info) : segment.term_info(term_);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!*info) return TermStream(std::in_place_type<EmptyDocStream>);
  // A term found in all 1000 documents of a 1000-document segment excludes none, so the postings
  // need not be read. With scoring on they are still needed for the scores.
  if (!scoring_enabled_ && (*info)->doc_freq == segment.max_doc()) {
    return TermStream(std::in_place_type<AllDocsStream>, segment.max_doc());
  }
  // The entry's reader is used in place (no count taken: the entry outlives this call); only a
  // term without one looks its segment's up.
  const postings::FieldPostingsReader* inverted = known != nullptr ? known->inverted.get() : nullptr;
  // Declared outside the block below so that the reader survives until the postings are read;
  // `inverted` is only a raw pointer to it.
  std::shared_ptr<const postings::FieldPostingsReader> looked_up;
  if (inverted == nullptr) {
    auto found = segment.inverted_index(term_.field());
    if (!found) return std::unexpected(std::move(found.error()));
    looked_up = std::move(*found);
    inverted = looked_up.get();
  }
  // Prefetched bytes are used only if the entry has them. Both calls take the same record option
  // and deferral, so the two differ only in where the bytes come from.
  auto postings = known != nullptr && known->postings
                      ? inverted->read_postings_from_bytes(**info, *known->postings, record_option_, defer_first_block)
                      : inverted->read_postings_from_terminfo(**info, record_option_, defer_first_block);
  if (!postings) return std::unexpected(term_io_failure(std::move(postings.error())));
  std::optional<fieldnorm::FieldnormReader> norms;
  if (scoring_enabled_) {
    auto field_norms = segment.fieldnorm_readers().get_field(term_.field().id);
    if (!field_norms) return std::unexpected(term_io_failure(std::move(field_norms.error())));
    norms = std::move(*field_norms);
  }
  // The average the segment's writer chose its block maxima with (its tokens over its norms).
  std::optional<float> written_average;
  // The count is tested first because it is the divisor: a segment without norms leaves the
  // average unset instead of dividing by zero.
  if (norms && norms->num_docs() != 0) {
    written_average = static_cast<float>(inverted->total_num_tokens()) / static_cast<float>(norms->num_docs());
  }
  // Without scoring no norms are loaded, but TermScorer still needs a reader, so each document
  // gets the same norm of 1.
  if (!norms) norms = fieldnorm::FieldnormReader::constant(segment.max_doc(), 1);
  // The boost goes into the weight handed to the scorer. similarity_ stays as compiled, so one
  // query can be opened many times with different boosts.
  return TermStream(std::in_place_type<TermScorer>, std::move(*postings), std::move(*norms),
                    similarity_.boost_by(boost), written_average);
}

core::EngineResult<std::unique_ptr<ScoredDocStream>> TermCompiledQuery::make_scorer(
    const index::SegmentReader& segment, float boost) const {
  return boxed_stream(segment, boost, false);
}

// Differs from make_scorer only in asking for the first block to be deferred, for callers that
// will seek before they read.
core::EngineResult<std::unique_ptr<ScoredDocStream>> TermCompiledQuery::make_seeking_scorer(
    const index::SegmentReader& segment, float boost) const {
  return boxed_stream(segment, boost, true);
}

// Moves whichever stream the variant holds into a heap object of its own type, so the caller gets
// a plain ScoredDocStream.
core::EngineResult<std::unique_ptr<ScoredDocStream>> TermCompiledQuery::boxed_stream(
    const index::SegmentReader& segment, float boost, bool defer_first_block) const {
  auto stream = open_term_stream(segment, boost, defer_first_block);
  if (!stream) return std::unexpected(std::move(stream.error()));
  return std::visit(
      [](auto& s) -> std::unique_ptr<ScoredDocStream> {
        return std::make_unique<std::decay_t<decltype(s)>>(std::move(s));
      },
      *stream);
}

// Explains one document with a boost of 1, so a boost applied elsewhere does not show. An absent
// term falls through to the same "does not match" error as a document the term misses.
core::EngineResult<scoring::Explanation> TermCompiledQuery::explain(const index::SegmentReader& segment, DocId doc) const {
  auto stream = open_term_stream(segment, 1.0f);
  if (!stream) return std::unexpected(std::move(stream.error()));
  if (std::holds_alternative<AllDocsStream>(*stream)) {
    if (doc < segment.max_doc()) return scoring::Explanation("AllQuery", 1.0f);
  } else if (auto* scorer = std::get_if<TermScorer>(&*stream)) {
    // skip_to_doc returns the document it stopped at; a later one means that the term does not
    // occur in `doc`.
    if (scorer->skip_to_doc(doc) == doc) {
      scoring::Explanation explanation = scorer->explain();
      explanation.add_context("Term=" + schema::format_term_debug(term_));
      return explanation;
    }
  }
  return std::unexpected(document_does_not_match(doc));
}

// The dictionary's frequency still counts deleted documents: if 10 hold the term and 2 of them are
// deleted, it says 10. With an alive bitset the stream is therefore walked to get 8.
core::EngineResult<std::uint32_t> TermCompiledQuery::count(const index::SegmentReader& segment) const {
  if (const auto& alive = segment.alive_bitset()) {
    auto stream = open_term_stream(segment, 1.0f);
    if (!stream) return std::unexpected(std::move(stream.error()));
    return std::visit([&](auto& s) { return s.count_alive(*alive); }, *stream);
  }
  auto info = term_info(segment);
  if (!info) return std::unexpected(std::move(info.error()));
  // An absent term counts as 0, not as an error.
  return *info ? (*info)->doc_freq : 0;
}

core::EngineResult<void> TermCompiledQuery::for_each_scored(const index::SegmentReader& segment,
                                                            const ScoredCallback& callback) const {
  auto stream = open_term_stream(segment, 1.0f);
  if (!stream) return std::unexpected(std::move(stream.error()));
  // The query:: prefix is needed because the member function of the same name would otherwise hide
  // the free one. Visiting once outside the loop settles the stream type before any document is
  // handled.
  std::visit([&](auto& s) { query::for_each_scored(s, callback); }, *stream);
  return {};
}

core::EngineResult<void> TermCompiledQuery::for_each_unscored(const index::SegmentReader& segment,
                                                              const UnscoredCallback& callback) const {
  auto stream = open_term_stream(segment, 1.0f);
  if (!stream) return std::unexpected(std::move(stream.error()));
  if (std::holds_alternative<EmptyDocStream>(*stream)) return {};
  std::visit([&](auto& s) { query::for_each_unscored(s, callback); }, *stream);
  return {};
}

// Passes on documents by score, starting from `threshold`. An absent term succeeds without a
// single callback.
core::EngineResult<void> TermCompiledQuery::for_each_pruning(float threshold, const index::SegmentReader& segment,
                                                             const PruningCallback& callback) const {
  auto stream = open_term_stream(segment, 1.0f);
  if (!stream) return std::unexpected(std::move(stream.error()));
  // open_term_stream yields this alternative only when scoring is off, so it serves as the sign of
  // a wrong call.
  if (std::holds_alternative<AllDocsStream>(*stream)) {
    return std::unexpected(
        core::IndexEngineError::invalid_argument("for each pruning should only be called if scoring is enabled"));
  }
  if (auto* scorer = std::get_if<TermScorer>(&*stream)) scorer->for_each_pruning(threshold, callback);
  return {};
}

}  // namespace obrinda::query
