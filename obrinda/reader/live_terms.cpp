/*
 * Merges the term dictionaries of a searcher's segments over one prefix range and passes on the
 * keys that a live document still holds. Each segment with live documents contributes one bounded
 * stream; for every merged key the segments holding it are asked in turn until one finds a live
 * document. The walk runs inside run_noting_damage, so damage noted on the way is returned as its
 * error, possibly after some keys were already visited.
 */
#include "obrinda/reader/live_terms.hpp"

#include <memory>
#include <vector>

#include "obrinda/common/term_stream_merger.hpp"
#include "obrinda/core/damage_note.hpp"
#include "obrinda/fst/term_dictionary.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/postings/field_postings_reader.hpp"

namespace obrinda::reader {
namespace {

// Whether a live document of `segment` is in the term's postings.
core::EngineResult<bool> held_by_live_document(const index::SegmentReader& segment,
                                               const postings::FieldPostingsReader& inverted,
                                               const termdict::TermInfo& info) {
  // Without a bitset nothing is deleted, so the document count decides and no postings are read.
  if (!segment.alive_bitset()) return info.doc_freq > 0;
  auto block = inverted.read_block_postings_from_terminfo(info, schema::IndexRecordOption::kBasic);
  if (!block) return std::unexpected(core::IndexEngineError::io(std::move(block.error())));
  // An empty block marks the end of the postings. The first live document stops the reading, so a
  // term costs most when its documents are nearly all deleted.
  for (; !block->docs().empty(); block->advance()) {
    for (const DocId doc : block->docs()) {
      if (!segment.is_deleted(doc)) return true;
    }
  }
  return false;
}

core::EngineResult<void> walk(const Searcher& searcher, const schema::Term& prefix,
                              const std::function<bool(std::string_view key)>& visit) {
  const std::string_view start = prefix.dictionary_key();
  // The first key above every extension of the prefix; none when the prefix is empty or all 0xFF.
  std::string end(start);
  while (!end.empty() && static_cast<std::uint8_t>(end.back()) == 0xFF) end.pop_back();
  // For "p/" the end is "p0", and for the bytes 61 FF it is 62, because the trailing FF was
  // dropped first. Without the pop, FF plus 1 would wrap to 00 and put the end below the start.
  if (!end.empty()) end.back() = static_cast<char>(static_cast<std::uint8_t>(end.back()) + 1);

  const auto segments = searcher.segment_readers();
  std::vector<std::shared_ptr<const postings::FieldPostingsReader>> inverted;
  std::vector<fst::TermStream> streams;
  std::vector<std::uint32_t> segment_of;  // the segment of each stream
  inverted.reserve(segments.size());
  streams.reserve(segments.size());
  for (std::uint32_t ord = 0; ord < segments.size(); ++ord) {
    // Skipped segments make stream positions differ from segment ordinals: if segment 0 is
    // skipped, segment 1 becomes stream 0 and segment_of[0] is 1. The three vectors must therefore
    // grow together.
    if (segments[ord]->num_docs() == 0) continue;
    auto field_index = segments[ord]->inverted_index(prefix.field());
    if (!field_index) return std::unexpected(std::move(field_index.error()));
    fst::StreamOptions options;
    options.ge(start);
    // With no end the stream runs to the last key, which is still right: every key at or above an
    // all-FF prefix starts with it.
    if (!end.empty()) options.lt(end);
    auto stream = (*field_index)->terms().stream(std::move(options));
    if (!stream) return std::unexpected(core::IndexEngineError::io(std::move(stream.error())));
    inverted.push_back(std::move(*field_index));
    streams.push_back(std::move(*stream));
    segment_of.push_back(ord);
  }
  common::TermStreamMerger<fst::TermStream> merger(streams);
  for (;;) {
    auto more = merger.advance();
    if (!more) return std::unexpected(core::IndexEngineError::io(std::move(more.error())));
    if (!*more) return {};
    bool live = false;
    for (const auto& entry : merger.current()) {
      const std::uint32_t ord = segment_of[entry.input];
      auto held = held_by_live_document(*segments[ord], *inverted[entry.input], entry.stream->term_info());
      if (!held) return std::unexpected(std::move(held.error()));
      if (*held) {
        live = true;
        // One live holder is enough, so the other segments' postings for this key stay unread.
        break;
      }
    }
    if (!live) continue;
    const auto key = merger.key();
    if (!visit(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()))) return {};
  }
}

}  // namespace

core::EngineResult<void> visit_live_terms_with_prefix(const Searcher& searcher, const schema::Term& prefix,
                                                      const std::function<bool(std::string_view key)>& visit) {
  return core::run_noting_damage([&] { return walk(searcher, prefix, visit); });
}

}  // namespace obrinda::reader
