/*
 * Gathers a term's postings as VInts in an arena list, then decodes that list into a
 * FieldSerializer. A small record in the term arena holds the list header and counters, while the
 * list's bytes go to the postings arena. recorder_init must prepare a record before
 * recorder_record appends to it; replay_term later reads the counters, copies the list out and
 * runs the writer for the kind. The kind must stay the same throughout, since it fixes both the
 * record's layout and the list's format.
 */
#include "obrinda/postings/internal/recorder.hpp"

#include <cstring>

#include "obrinda/common/vint.hpp"
#include "obrinda/stacker/expull.hpp"
#include "obrinda/postings/serializer.hpp"

namespace obrinda::postings {

namespace {

using stacker::Addr;
using stacker::ExpUnrolledLinkedList;
using stacker::MemoryArena;

constexpr std::size_t kList = ExpUnrolledLinkedList::kStoredSize;
constexpr std::size_t kCurrentDoc = kList;
constexpr std::size_t kFreqTf = kList + 4;
constexpr std::size_t kFreqDf = kList + 8;
// Same offset as kFreqTf: this slot is a document count in a kPosition record but a term frequency
// in a kFreq one, so it has meaning only together with the kind.
constexpr std::size_t kPositionDf = kList + 4;

// Extending works on a list header loaded from the record, so the header must be stored back or
// the next append would start from the old one.
void append_vint(MemoryArena& term_arena, Addr record, MemoryArena& postings_arena,
                 std::uint64_t value) {
  std::uint8_t buf[common::kMaxVIntLen];
  const std::size_t len = common::encode_vint(value, buf);
  auto list = ExpUnrolledLinkedList::load(term_arena.at(record));
  list.extend(postings_arena, std::span<const std::uint8_t>(buf, len));
  list.store(term_arena.at(record));
}

std::uint32_t read_u32(const MemoryArena& arena, Addr record, std::size_t offset) {
  return arena.read<std::uint32_t>(record + static_cast<Addr>(offset));
}
void write_u32(MemoryArena& arena, Addr record, std::size_t offset, std::uint32_t value) {
  arena.write<std::uint32_t>(record + static_cast<Addr>(offset), value);
}

common::IoResult<std::uint32_t> next_vint(common::ByteCursor& cursor) {
  auto value = common::read_vint(cursor);
  if (!value) return std::unexpected(value.error());
  if (*value > 0xFFFFFFFFull) return common::invalid_data("postings value out of range");
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::size_t recorder_size(RecorderKind kind) {
  switch (kind) {
    case RecorderKind::kBasic: return kList + 4;
    case RecorderKind::kFreq: return kList + 12;
    case RecorderKind::kPosition: return kList + 8;
  }
  return kList + 12;
}

// The zeroed current document makes the first delta the document number itself, and the counters
// start from 0.
void recorder_init(RecorderKind kind, std::uint8_t* record) {
  ExpUnrolledLinkedList{}.store(record);
  std::memset(record + kList, 0, recorder_size(kind) - kList);
}

void recorder_record(RecorderKind kind, MemoryArena& term_arena, Addr record,
                     MemoryArena& postings_arena, bool is_new, std::uint32_t doc,
                     std::uint32_t position) {
  const std::uint32_t current = read_u32(term_arena, record, kCurrentDoc);
  // A fresh record's current document is 0, so is_new is what tells a first posting in document 0
  // from a repeat. Only the last document is remembered: a term's occurrences in one document must
  // come together, or it is entered twice.
  const bool new_doc = is_new || current != doc;
  switch (kind) {
    case RecorderKind::kBasic:
      if (new_doc) {
        append_vint(term_arena, record, postings_arena, doc - current);
        write_u32(term_arena, record, kCurrentDoc, doc);
      }
      return;
    case RecorderKind::kFreq:
      if (new_doc) {
        // A frequency is final only when the next document arrives, so it is appended then.
        // Document 3 twice and document 10 once give the list 3, 2, 7, with the last frequency, 1,
        // still in the record.
        if (!is_new) {
          append_vint(term_arena, record, postings_arena, read_u32(term_arena, record, kFreqTf));
        }
        append_vint(term_arena, record, postings_arena, doc - current);
        write_u32(term_arena, record, kCurrentDoc, doc);
        write_u32(term_arena, record, kFreqDf, read_u32(term_arena, record, kFreqDf) + 1);
        write_u32(term_arena, record, kFreqTf, 0);
      }
      write_u32(term_arena, record, kFreqTf, read_u32(term_arena, record, kFreqTf) + 1);
      return;
    case RecorderKind::kPosition:
      if (new_doc) {
        // The 0 closes the previous document's positions. Document 3 at positions 0 and 4, then
        // document 10 at 2, give 3, 1, 5, 0, 7, 3.
        if (!is_new) append_vint(term_arena, record, postings_arena, 0);
        append_vint(term_arena, record, postings_arena, doc - current);
        write_u32(term_arena, record, kCurrentDoc, doc);
        write_u32(term_arena, record, kPositionDf, read_u32(term_arena, record, kPositionDf) + 1);
      }
      // Stored plus one so that position 0 differs from the closing 0; the sum is taken in 64 bits
      // so that the highest position does not wrap to it.
      append_vint(term_arena, record, postings_arena, std::uint64_t{position} + 1);
      return;
  }
}

RecorderState recorder_state(RecorderKind kind, const MemoryArena& term_arena, Addr record) {
  RecorderState state;
  state.current_doc = read_u32(term_arena, record, kCurrentDoc);
  // A kBasic record has no counters, so its doc_freq and term_freq keep RecorderState's defaults.
  if (kind == RecorderKind::kFreq) {
    state.term_freq = read_u32(term_arena, record, kFreqTf);
    state.doc_freq = read_u32(term_arena, record, kFreqDf);
  } else if (kind == RecorderKind::kPosition) {
    state.doc_freq = read_u32(term_arena, record, kPositionDf);
  }
  return state;
}

void recorder_list_bytes(const MemoryArena& term_arena, Addr record,
                         const MemoryArena& postings_arena, std::vector<std::uint8_t>& out) {
  out.clear();
  ExpUnrolledLinkedList::load(term_arena.at(record)).read_all(postings_arena, out);
}

common::IoResult<void> write_basic_terms_from_arena(std::span<const std::uint8_t> list,
                                                    FieldSerializer& out) {
  common::ByteCursor cursor = list;
  std::uint32_t doc = 0;
  while (!cursor.empty()) {
    auto delta = next_vint(cursor);
    // An error here ends the term midway: the documents before it have already gone to the
    // serializer.
    if (!delta) return std::unexpected(delta.error());
    doc += *delta;
    out.write_doc(doc, 0, {});
  }
  return {};
}

common::IoResult<void> write_term_postings_from_arena(std::span<const std::uint8_t> list,
                                                      std::uint32_t last_term_freq,
                                                      FieldSerializer& out) {
  common::ByteCursor cursor = list;
  std::uint32_t doc = 0;
  while (!cursor.empty()) {
    auto delta = next_vint(cursor);
    if (!delta) return std::unexpected(delta.error());
    doc += *delta;
    std::uint32_t tf = last_term_freq;
    // The list ends after the last document's delta, whose frequency never left the record. The
    // list 3, 2, 7 with last_term_freq 1 gives document 3 with frequency 2 and document 10 with
    // frequency 1.
    if (!cursor.empty()) {
      auto freq = next_vint(cursor);
      if (!freq) return std::unexpected(freq.error());
      tf = *freq;
    }
    out.write_doc(doc, tf, {});
  }
  return {};
}

common::IoResult<void> write_term_postings_with_freqs(std::span<const std::uint8_t> list,
                                                      std::vector<std::uint32_t>& deltas,
                                                      FieldSerializer& out) {
  common::ByteCursor cursor = list;
  std::uint32_t doc = 0;
  while (!cursor.empty()) {
    auto delta = next_vint(cursor);
    if (!delta) return std::unexpected(delta.error());
    doc += *delta;
    deltas.clear();
    // Starting at 1 cancels the one added when recording: stored values 1 and 5 give deltas 0 and
    // 4. Equal positions are accepted as a delta of 0, falling ones are an error. The last
    // document has no closing 0 and ends with the bytes.
    std::uint32_t previous = 1;
    while (!cursor.empty()) {
      auto value = next_vint(cursor);
      if (!value) return std::unexpected(value.error());
      if (*value == 0) break;
      if (*value < previous) return common::invalid_data("positions out of order");
      deltas.push_back(*value - previous);
      previous = *value;
    }
    out.write_doc(doc, static_cast<std::uint32_t>(deltas.size()), deltas);
  }
  return {};
}

common::IoResult<void> replay_term(RecorderKind kind, std::span<const std::uint8_t> key,
                                   const MemoryArena& term_arena, Addr record,
                                   const MemoryArena& postings_arena, ReplayBuffers& buffers,
                                   FieldSerializer& out) {
  const RecorderState state = recorder_state(kind, term_arena, record);
  if (auto started = out.new_term(key, state.doc_freq, kind != RecorderKind::kBasic); !started) {
    return started;
  }
  recorder_list_bytes(term_arena, record, postings_arena, buffers.bytes);
  common::IoResult<void> written;
  switch (kind) {
    case RecorderKind::kBasic: written = write_basic_terms_from_arena(buffers.bytes, out); break;
    case RecorderKind::kFreq:
      written = write_term_postings_from_arena(buffers.bytes, state.term_freq, out);
      break;
    case RecorderKind::kPosition:
      written = write_term_postings_with_freqs(buffers.bytes, buffers.deltas, out);
      break;
  }
  // On a failed write the error is returned without close_term, so the serializer's term is left
  // open.
  if (!written) return written;
  return out.close_term();
}

}  // namespace obrinda::postings
