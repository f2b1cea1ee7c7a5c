#pragma once
// The three postings recorders kept after each term in the segment writer's term table. Each
// record starts with the term's growable byte list (in the postings arena), then its counters:
//   Basic:    list, u32 current doc                          list: VInt doc delta per doc
//   Freq:     list, u32 current doc, u32 tf, u32 doc freq    list: delta, then tf once the next
//                                                            doc starts
//   Position: list, u32 current doc, u32 doc freq            list: delta, VInt(pos + 1) per
//                                                            occurrence, VInt(0) once the next
//                                                            doc starts
// The replay functions read a term's list back into a field serializer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/stacker/memory_arena.hpp"

namespace obrinda::postings {

class FieldSerializer;

enum class RecorderKind : std::uint8_t { kBasic, kFreq, kPosition };

// Size of the record that follows the key.
std::size_t recorder_size(RecorderKind kind);
// Writes a new recorder: empty list, all counters 0.
void recorder_init(RecorderKind kind, std::uint8_t* record);

// Records one occurrence of a term: a new term (`is_new`) or a document other than the
// current one starts a document (closing the previous one), then the occurrence is counted.
void recorder_record(RecorderKind kind, stacker::MemoryArena& term_arena, stacker::Addr record,
                     stacker::MemoryArena& postings_arena, bool is_new, std::uint32_t doc,
                     std::uint32_t position);

// The recorder's state, for serialisation and tests.
struct RecorderState {
  std::uint32_t current_doc = 0;
  std::uint32_t term_freq = 0;  // Freq only: of the current document
  std::uint32_t doc_freq = 0;   // Freq and Position only
};
RecorderState recorder_state(RecorderKind kind, const stacker::MemoryArena& term_arena,
                             stacker::Addr record);
// The list's bytes; `out` is cleared first.
void recorder_list_bytes(const stacker::MemoryArena& term_arena, stacker::Addr record,
                         const stacker::MemoryArena& postings_arena, std::vector<std::uint8_t>& out);

// Scratch buffers reused across the terms of one field.
struct ReplayBuffers {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> deltas;
};

// Starts the term `key` in `out`, replays its documents and closes the term. Basic recorders
// write documents only (term frequency 0); Freq recorders their frequencies; Position recorders
// their frequencies and position deltas (the first against 0). A damaged list is InvalidData.
common::IoResult<void> replay_term(RecorderKind kind, std::span<const std::uint8_t> key,
                                   const stacker::MemoryArena& term_arena, stacker::Addr record,
                                   const stacker::MemoryArena& postings_arena,
                                   ReplayBuffers& buffers, FieldSerializer& out);

// The three replays by their stream kind; `list` is the recorded stream of one term.
common::IoResult<void> write_basic_terms_from_arena(std::span<const std::uint8_t> list,
                                                    FieldSerializer& out);
common::IoResult<void> write_term_postings_from_arena(std::span<const std::uint8_t> list,
                                                      std::uint32_t last_term_freq,
                                                      FieldSerializer& out);
common::IoResult<void> write_term_postings_with_freqs(std::span<const std::uint8_t> list,
                                                      std::vector<std::uint32_t>& deltas,
                                                      FieldSerializer& out);

}  // namespace obrinda::postings
