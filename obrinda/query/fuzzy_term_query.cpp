/*
 * Turns a fuzzy term into an automaton and the automaton into a stream of matching documents.
 * Compiling checks the distance, extracts and checks the text, then takes the automaton from a
 * cache of recent short texts or builds one with the builder for that distance and transposition
 * setting. The compiled query shares the automaton and, for each scorer, walks the accepted terms
 * of one segment and collects their documents in a bit set. The builders and the cache belong to
 * the whole process, so both are guarded for use by several threads.
 */
#include "obrinda/query/fuzzy_term_query.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/internal/bitset_stream.hpp"

namespace obrinda::query {
namespace {

// Atomic because it is read without passing through the once flag of a slot.
std::atomic<std::uint32_t> builders_made{0};

// The optional lets a slot exist before its builder does, and the flag guards the one time it is
// filled.
struct BuilderSlot {
  std::once_flag once;
  std::optional<levenshtein::LevenshteinAutomatonBuilder> builder;
};

core::IndexEngineError invalid(std::string text) { return core::IndexEngineError::invalid_argument(std::move(text)); }

// Views the characters as unsigned bytes without copying them, so the span is good only while the
// text behind it lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The automaton's text and, for a Json term with a path, the path with its terminator.
struct FuzzyText {
  std::string text;
  std::optional<std::string> json_path;
};

// Drops the first byte of the value and keeps the rest as the automaton's text, so the value needs
// at least one byte. For a Json term that rest still contains the path, so the automaton reads
// path and value together, and json_path is what later pins the path exactly.
core::EngineResult<FuzzyText> fuzzy_text(const schema::Term& term) {
  const std::string_view value = term.value_bytes();
  const auto type = term.type();
  if (type == schema::ValueType::kStr) {
    const std::string_view text = value.substr(1);
    // Decoded only as a check; the automaton is built from the original bytes. The later table
    // build relies on this having passed.
    if (!levenshtein::decode_utf8(text)) return std::unexpected(invalid("The fuzzy term query requires a string term."));
    return FuzzyText{std::string(text), std::nullopt};
  }
  if (type != schema::ValueType::kJson) return std::unexpected(invalid("The fuzzy term query requires a string term."));
  const auto nested = schema::json_value_type(value);
  // Only a nested type that is known and is not a string is refused here; a value with no readable
  // type goes on to the text check.
  if (nested && *nested != schema::ValueType::kStr) {
    return std::unexpected(invalid("The fuzzy term query requires a string path type for a json term. Found " +
                                   std::string(schema::value_type_name(*nested))));
  }
  const std::string_view text = value.substr(1);
  if (!levenshtein::decode_utf8(text)) {
    return std::unexpected(invalid("Failed to convert json term value bytes to utf8 string."));
  }
  FuzzyText out{std::string(text), std::nullopt};
  const std::size_t terminator = text.find('\0');
  // The terminator stays in the path. Without it, path "a" would also cover the keys of path "ab".
  // When no terminator is found, json_path stays absent and the whole field is searched.
  if (terminator != std::string_view::npos) out.json_path = std::string(text.substr(0, terminator + 1));
  return out;
}

// The automata of the last short texts compiled: a query typed letter by letter compiles its
// earlier words again at every keystroke. Longer texts (whose tables may be large) are not kept.
class AutomatonCache {
 public:
  static constexpr std::size_t kEntries = 16;
  // Counted in bytes, not characters: 32 bytes hold only 16 two-byte letters. A Json path counts
  // too, being part of the text.
  static constexpr std::size_t kMaxTextBytes = 32;

  // All four values must match, since the same text with another distance or setting has a
  // different automaton. Returns null on a miss. The caller gets shared ownership, so an automaton
  // outlives the removal of its entry while a query uses it.
  std::shared_ptr<const fst::LevenshteinDfaAutomaton> find(const std::string& text, std::uint8_t distance,
                                                          bool transposition, bool prefix) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->text == text && it->distance == distance && it->transposition == transposition && it->prefix == prefix) {
        // Moves the hit to the front and those before it back by one: a hit on c turns a, b, c, d
        // into c, a, b, d.
        std::rotate(entries_.begin(), it, it + 1);  // the latest first
        return entries_.front().automaton;
      }
    }
    return nullptr;
  }

  // Does not look for an equal entry first. Two threads that missed together may both insert the
  // same text; a lookup takes the first one and the other drifts to the back.
  void keep(const std::string& text, std::uint8_t distance, bool transposition, bool prefix,
            std::shared_ptr<const fst::LevenshteinDfaAutomaton> automaton) {
    if (text.size() > kMaxTextBytes) return;
    std::lock_guard lock(mutex_);
    // The last entry is the one unused for longest, because hits and new entries both go to the
    // front.
    if (entries_.size() == kEntries) entries_.pop_back();
    entries_.insert(entries_.begin(), Entry{text, distance, transposition, prefix, std::move(automaton)});
  }

 private:
  struct Entry {
    std::string text;
    std::uint8_t distance;
    bool transposition;
    bool prefix;
    std::shared_ptr<const fst::LevenshteinDfaAutomaton> automaton;
  };
  // Lookups need the lock exclusively too, since a hit reorders the entries.
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

AutomatonCache& automaton_cache() {
  static AutomatonCache cache;
  return cache;
}

}  // namespace

const levenshtein::LevenshteinAutomatonBuilder& automaton_builder(std::uint8_t distance, bool transposition_cost_one) {
  // One row per distance from 0 to 2, so a larger distance would index past the table; compile()
  // refuses it before calling.
  static std::array<std::array<BuilderSlot, 2>, 3> table;
  BuilderSlot& slot = table[distance][transposition_cost_one ? 1 : 0];
  // Threads asking together wait until the first has filled the slot. If making the builder
  // throws, the flag stays unset and the next call tries again.
  std::call_once(slot.once, [&] {
    slot.builder.emplace(distance, transposition_cost_one);
    builders_made.fetch_add(1);
  });
  // The slot is static and never refilled, so the reference stays valid after the call.
  return *slot.builder;
}

std::uint32_t automaton_builders_made() { return builders_made.load(); }

std::string FuzzyTermQuery::debug() const {
  return "FuzzyTermQuery { term: " + schema::format_term_debug(term_) + ", distance: " + std::to_string(distance_) +
         ", transposition_cost_one: " + (transposition_cost_one_ ? "true" : "false") +
         ", prefix: " + (prefix_ ? "true" : "false") + " }";
}

core::EngineResult<std::unique_ptr<CompiledQuery>> FuzzyTermQuery::compile(const ScoringContext&) const {
  // Must come first, as the distance later indexes the builder table.
  if (distance_ > levenshtein::kMaxDistance) {
    return std::unexpected(invalid("Levenshtein distance of " + std::to_string(distance_) +
                                   " is not allowed. Choose a value less than " +
                                   std::to_string(levenshtein::kMaxDistance + 1)));
  }
  auto text = fuzzy_text(term_);
  if (!text) return std::unexpected(std::move(text.error()));
  // The field is not part of the key, because the automaton depends only on the text and the
  // settings; queries on different fields can share one.
  if (auto kept = automaton_cache().find(text->text, distance_, transposition_cost_one_, prefix_)) {
    return std::make_unique<AutomatonCompiledQuery>(term_.field(), std::move(kept), std::move(text->json_path));
  }
  const auto& builder = automaton_builder(distance_, transposition_cost_one_);
  auto table = prefix_ ? builder.build_prefix_dfa(text->text) : builder.build_dfa(text->text);
  // The text is UTF-8 (checked above): only its length can be refused.
  if (!table) {
    return std::unexpected(invalid("The fuzzy term query text is longer than " +
                                   std::to_string(levenshtein::kMaxQueryChars) + " characters."));
  }
  auto automaton = fst::LevenshteinDfaAutomaton::create(table->initial_state, std::move(table->transitions),
                                                        std::move(table->within_distance));
  if (!automaton) return std::unexpected(core::IndexEngineError::io(std::move(automaton.error())));
  auto shared = std::make_shared<const fst::LevenshteinDfaAutomaton>(std::move(*automaton));
  // Comes before the return below, which moves the pointer away.
  automaton_cache().keep(text->text, distance_, transposition_cost_one_, prefix_, shared);
  return std::make_unique<AutomatonCompiledQuery>(term_.field(), std::move(shared), std::move(text->json_path));
}

std::optional<std::string> prefix_successor(std::string_view prefix) {
  std::string successor(prefix);
  while (!successor.empty() && static_cast<std::uint8_t>(successor.back()) == 0xFF) successor.pop_back();
  // Reached for an empty prefix as well as for one of only 0xFF bytes; the caller then sets no
  // upper bound.
  if (successor.empty()) return std::nullopt;
  // Cannot wrap, since the loop removed any trailing 0xFF. For example "ab" followed by 0xFF
  // becomes "ac".
  successor.back() = static_cast<char>(static_cast<std::uint8_t>(successor.back()) + 1);
  return successor;
}

// Does the whole search up front: when the stream is returned, all accepted terms of the segment
// have been read. A document holding several accepted terms sets the same bit again and so appears
// once.
core::EngineResult<std::unique_ptr<ScoredDocStream>> AutomatonCompiledQuery::make_scorer(
    const index::SegmentReader& segment, float boost) const {
  common::BitSet bits = common::BitSet::with_max_value(segment.max_doc());
  auto inverted = segment.inverted_index(field_);
  if (!inverted) return std::unexpected(std::move(inverted.error()));
  fst::StreamOptions options;
  options.automaton = automaton_;
  if (json_path_) {
    // The automaton also allows edits inside the path, so the range has to fix it. For path "ab"
    // the keys run from "ab" 0x00 up to but not including "ab" 0x01, which leaves out path "ac"
    // although it is one edit away.
    options.lower = fst::StreamBound::included(bytes_of(*json_path_));
    if (auto upper = prefix_successor(*json_path_)) options.upper = fst::StreamBound::excluded(bytes_of(*upper));
  }
  auto terms = (*inverted)->terms().stream(std::move(options));
  if (!terms) return std::unexpected(core::IndexEngineError::io(std::move(terms.error())));
  // Advancing comes before the first read of a term. A failed advance is an error, while a false
  // result is the normal end.
  for (;;) {
    auto more = terms->advance();
    if (!more) return std::unexpected(core::IndexEngineError::io(std::move(more.error())));
    if (!*more) break;
    // The basic option is enough, because only document ids are used here and the score is
    // constant.
    auto block = (*inverted)->read_block_postings_from_terminfo(terms->term_info(), schema::IndexRecordOption::kBasic);
    if (!block) return std::unexpected(core::IndexEngineError::io(std::move(block.error())));
    // An empty block marks the end of the postings.
    for (; !block->docs().empty(); block->advance()) {
      for (const DocId doc : block->docs()) {
        // A document id past max_doc can only come from damaged postings.
        auto inserted = bits.insert(doc);
        if (!inserted) return std::unexpected(core::IndexEngineError::io(std::move(inserted.error())));
      }
    }
  }
  return std::make_unique<ConstScoreStream>(std::make_unique<BitSetDocStream>(std::move(bits)), boost);
}

// Builds a full scorer to test one document, so it costs as much as a search of the segment.
core::EngineResult<scoring::Explanation> AutomatonCompiledQuery::explain(const index::SegmentReader& segment, DocId doc) const {
  auto scorer = make_scorer(segment, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  // The skip stops at the first match at or after doc, so any other answer means doc itself is not
  // a match.
  if ((*scorer)->skip_to_doc(doc) != doc) return std::unexpected(invalid("Document does not exist"));
  return scoring::Explanation("AutomatonScorer", 1.0f);
}

}  // namespace obrinda::query
