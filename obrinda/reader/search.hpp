#pragma once
// The search entry: one query run with one collector over a searcher, and the small
// operations around it (document total, stored unsigned values, query word splitting).

#include <chrono>
#include <concepts>
#include <functional>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/collector/top_score.hpp"
#include "obrinda/core/damage_note.hpp"
#include "obrinda/directory/thread_page_faults.hpp"
#include "obrinda/reader/searcher.hpp"

namespace obrinda::reader {

// A collector: `collect_segment(compiled, segment_ord, segment)` gives one segment's
// EngineResult<SegmentResult>, `merge(span<const SegmentResult>)` the search's Result.
template <class C>
concept SearchCollector = requires(const C& c, const query::CompiledQuery& q, const index::SegmentReader& s,
                                   std::span<const typename C::SegmentResult> parts) {
  { c.collect_segment(q, std::uint32_t{0}, s) } -> std::same_as<core::EngineResult<typename C::SegmentResult>>;
  { c.merge(parts) } -> std::same_as<typename C::Result>;
};

// Compiles `query` with `scoring` (its failure is returned before any collection), collects
// every segment on the searcher's executor in segment order (the first failure is returned,
// damaged data met on the way included) and merges.
template <SearchCollector C>
core::EngineResult<typename C::Result> run_search_with_collector(const Searcher& searcher,
                                                                 const query::Query& query,
                                                                 const C& collector,
                                                                 const query::ScoringContext& scoring) {
  const auto started = std::chrono::steady_clock::now();
  // Damage met by cursors that cannot fail (damage_note.hpp) fails the segment it was met in.
  auto compiled = core::run_noting_damage([&] { return query.compile(scoring); });
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  const auto segments = searcher.segment_readers();
  if constexpr (requires { collector.start_merge(segments); }) {
    // On the calling thread, each segment's hits go into the merge as they are collected: the
    // same order, without every segment's hits at once.
    if (searcher.executor().is_single_thread()) {
      // Mapped pages are dropped once this search is done with them. A frugal search drops them
      // all: the ones that opening the index and compiling the query touched, before the first
      // segment; a segment's term dictionary (and what else building its cursors read) once its
      // traversal starts, before the segment's buffer grows (and its room goes back once merged,
      // top_score.hpp); the rest once each segment is collected: it so holds one segment's pages
      // or its buffer, not both. Other searches drop them only once a segment's faults show that
      // more than a few pages may have been mapped, so that the next search does not fault the
      // same pages back in, and still keep no more than one segment's pages (and the small
      // budget) resident.
      // Those faults are counted from the thread's last count (the end of its previous search):
      // faults taken between searches only make the release come earlier. Segments are not
      // counted one by one until the search has run long enough to have taken the budget's
      // faults (kShortestPageFault): before that the uncounted faults are fewer than the budget,
      // so resident pages stay within twice the budget and one segment's pages, and a short
      // search reads its thread's faults once, at its end.
      constexpr auto kUncountedRun = directory::kShortestPageFault * directory::kMappedPageFaultBudget;
      const auto& dir = searcher.index().directory();
      const auto release_pages = [&] { dir.release_mapped_pages(); };
      const std::function<void()> on_first_document =
          collector.frugal ? std::function<void()>(release_pages) : std::function<void()>();
      if (collector.frugal) release_pages();
      auto merge = collector.start_merge(segments);
      bool counted = false;  // the faults up to the last collected segment
      for (std::uint32_t ord = 0; ord < segments.size(); ++ord) {
        auto added = core::run_noting_damage([&] {
          return collector.collect_segment_into(merge, **compiled, ord, *segments[ord], on_first_document);
        });
        if (!added) return std::unexpected(std::move(added.error()));
        if (collector.frugal) {
          release_pages();
          continue;
        }
        counted = std::chrono::steady_clock::now() - started >= kUncountedRun;
        if (counted) dir.release_mapped_pages_past_budget(directory::thread_page_faults_since_last_count());
      }
      if (!collector.frugal && !counted) {
        dir.release_mapped_pages_past_budget(directory::thread_page_faults_since_last_count());
      }
      return std::move(merge).finish();
    }
  }
  std::vector<std::uint32_t> ords(segments.size());
  std::iota(ords.begin(), ords.end(), std::uint32_t{0});
  auto parts = searcher.executor().map<typename C::SegmentResult>(
      [&](std::uint32_t ord) {
        return core::run_noting_damage([&] { return collector.collect_segment(**compiled, ord, *segments[ord]); });
      },
      std::move(ords));
  if (!parts) return std::unexpected(std::move(parts.error()));
  return collector.merge(*parts);
}

// Document ids of every segment, deleted ones included.
std::uint64_t total_documents(const Searcher& searcher);

// The number of a U64 leaf; nothing for every other node (I64 and DateTime included) and for
// a node that cannot be decoded.
std::optional<std::uint64_t> value_as_u64(const schema::document::CompactDocument& document,
                                          schema::document::ValueRef value);

// The words of `text`: the pieces between Unicode white space, '-', '.' and '_', empty pieces
// skipped.
std::vector<std::string> split_query_words(std::string_view text);
// The same words as views into `text`.
std::vector<std::string_view> split_query_word_views(std::string_view text);
// The same into `words` (cleared first), for a caller that splits many texts.
void split_query_word_views(std::string_view text, std::vector<std::string_view>& words);

}  // namespace obrinda::reader
