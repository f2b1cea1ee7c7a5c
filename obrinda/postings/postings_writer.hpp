#pragma once
// The in-memory inverted index of a segment being written: the term table with its arenas,
// and one PostingsWriter per field that records occurrences into it and, at finalisation,
// replays the field's sorted terms into the postings serializer.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/stacker/memory_arena.hpp"
#include "obrinda/stacker/shared_arena_hashmap.hpp"
#include "obrinda/postings/indexing_term.hpp"
#include "obrinda/postings/internal/recorder.hpp"
#include "obrinda/schema/field_entry.hpp"
#include "obrinda/tokenizer/token_stream.hpp"

namespace obrinda::postings {

class FieldSerializer;

struct IndexingMemory {
  // Requires: `table_capacity` is a power of two.
  explicit IndexingMemory(std::size_t table_capacity)
      : term_table(stacker::SharedArenaHashMap::with_capacity(table_capacity)) {}

  stacker::SharedArenaHashMap term_table;  // IndexingTerm -> recorder
  stacker::MemoryArena term_arena;         // the term table's records
  stacker::MemoryArena postings_arena;     // the recorders' lists
  PathToUnorderedId paths;        // JSON paths of every JSON field
};

class PostingsWriter {
 public:
  // The writer for `entry`'s type and record option.
  static PostingsWriter for_field(const schema::FieldEntry& entry);

  // Records one occurrence of `term` (a non-text value: position 0). In JSON fields this is
  // the non-string writer, which records documents only.
  void subscribe(std::uint32_t doc, std::uint32_t position, const IndexingTerm& term,
                 IndexingMemory& memory);
  // Indexes every token of `tokens` after the value bytes already in `term`, positions
  // relative to `cursor.end_position`; tokens over kMaxTokenLen are dropped with a warning.
  // Afterwards end_position is past the last token plus a gap of 1 and `term` is back to the
  // value bytes it had.
  void index_text(std::uint32_t doc, tokenizer::TokenStream& tokens, IndexingTerm& term,
                  IndexingMemory& memory, IndexingCursor& cursor);
  // Writes the field's entries, sorted by (ordered path id, term bytes), into `out`.
  common::IoResult<void> serialize(std::span<const TermEntry> entries,
                                   std::span<const std::string> sorted_paths,
                                   const IndexingMemory& memory, FieldSerializer& out) const;
  // Every subscription, text and non-text.
  std::uint64_t total_num_tokens() const { return text_tokens_ + other_tokens_; }

 private:
  PostingsWriter(bool json, RecorderKind text_recorder) : json_(json), text_recorder_(text_recorder) {}
  void record(RecorderKind kind, std::uint32_t doc, std::uint32_t position,
              const IndexingTerm& term, IndexingMemory& memory);

  bool json_;
  RecorderKind text_recorder_;  // of text values; every other value records documents only
  std::uint64_t text_tokens_ = 0;
  std::uint64_t other_tokens_ = 0;
};

}  // namespace obrinda::postings
