/*
 * Collects the term occurrences of one field in memory and later hands them, term by term, to the
 * field serializer. An occurrence that is kept goes through record(), which finds or creates the
 * term's record in the shared term table and extends its list in the postings arena. serialize()
 * then walks the sorted entries and replays their lists. Both phases must choose the same recorder
 * kind for a term, because the kind sets the record's size and how its list is read.
 */
#include "obrinda/postings/postings_writer.hpp"

#include <algorithm>
#include <string>

#include "obrinda/core/log.hpp"
#include "obrinda/postings/serializer.hpp"
#include "obrinda/schema/term.hpp"

namespace obrinda::postings {

namespace {

constexpr std::string_view kLogTarget = "obrinda::postings::postings_writer";

RecorderKind recorder_for(const std::optional<schema::TextFieldIndexing>& indexing) {
  if (!indexing) return RecorderKind::kBasic;
  switch (indexing->record) {
    case schema::IndexRecordOption::kBasic: return RecorderKind::kBasic;
    case schema::IndexRecordOption::kWithFreqs: return RecorderKind::kFreq;
    case schema::IndexRecordOption::kWithFreqsAndPositions: return RecorderKind::kPosition;
  }
  return RecorderKind::kBasic;
}

}  // namespace

PostingsWriter PostingsWriter::for_field(const schema::FieldEntry& entry) {
  // TextOptions alone do not select the text recorder: the type must be kText as well, or the
  // field falls through to the checks below.
  if (const auto* text = entry.options_as<schema::TextOptions>(); text && entry.type() == schema::FieldType::kText) {
    return PostingsWriter(false, recorder_for(text->indexing));
  }
  if (const auto* json = entry.options_as<schema::JsonObjectOptions>()) {
    return PostingsWriter(true, recorder_for(json->indexing));
  }
  return PostingsWriter(false, RecorderKind::kBasic);
}

void PostingsWriter::record(RecorderKind kind, std::uint32_t doc, std::uint32_t position,
                            const IndexingTerm& term, IndexingMemory& memory) {
  bool is_new = false;
  const stacker::Addr record =
      memory.term_table.upsert(memory.term_arena, term.key(), recorder_size(kind), [&](std::uint8_t* value) {
        recorder_init(kind, value);
        is_new = true;
      });
  recorder_record(kind, memory.term_arena, record, memory.postings_arena, is_new, doc, position);
}

void PostingsWriter::subscribe(std::uint32_t doc, std::uint32_t position,
                               const IndexingTerm& term, IndexingMemory& memory) {
  if (json_) {
    ++other_tokens_;
    record(RecorderKind::kBasic, doc, position, term, memory);
  } else {
    ++text_tokens_;
    record(text_recorder_, doc, position, term, memory);
  }
}

void PostingsWriter::index_text(std::uint32_t doc, tokenizer::TokenStream& tokens,
                                IndexingTerm& term, IndexingMemory& memory,
                                IndexingCursor& cursor) {
  const std::size_t prefix = term.value_len();
  const std::uint32_t start = cursor.end_position;
  std::uint32_t end = start;
  std::uint32_t count = 0;
  while (tokens.advance()) {
    const tokenizer::Token& token = tokens.token();
    if (token.text.size() > kMaxTokenLen) {
      core::log(core::LogLevel::kWarn, kLogTarget,
                "A token exceeding MAX_TOKEN_LEN (" + std::to_string(token.text.size()) + ">" +
                    std::to_string(kMaxTokenLen) +
                    ") was dropped. Search for MAX_TOKEN_LEN in the documentation for more information.");
      // A dropped token neither counts nor extends end, yet later tokens keep the positions the
      // stream gave them, so its place stays empty.
      continue;
    }
    // Cutting back to prefix makes each token replace the one before it instead of being appended
    // to it.
    term.truncate_value(prefix);
    term.append(token.text);
    // With start 4, two tokens of length 1 at 0 and 1 land on 4 and 5. end becomes 6 and the
    // cursor 7, so the next value's first token is not adjacent to this value's last.
    const std::uint32_t position = start + static_cast<std::uint32_t>(token.position);
    end = std::max(end, position + static_cast<std::uint32_t>(token.position_length));
    ++text_tokens_;
    record(text_recorder_, doc, position, term, memory);
    ++count;
  }
  cursor.end_position = end + 1;
  cursor.token_count += count;
  term.truncate_value(prefix);
}

common::IoResult<void> PostingsWriter::serialize(std::span<const TermEntry> entries,
                                                 std::span<const std::string> sorted_paths,
                                                 const IndexingMemory& memory,
                                                 FieldSerializer& out) const {
  ReplayBuffers buffers;
  if (!json_) {
    constexpr std::size_t kAhead = 4;  // entries come in term order, their records at random
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The bound keeps the last kAhead entries from indexing past the span.
      if (i + kAhead < entries.size()) __builtin_prefetch(memory.term_arena.at(entries[i + kAhead].recorder));
      const TermEntry& entry = entries[i];
      if (auto written = replay_term(text_recorder_, entry.term, memory.term_arena, entry.recorder,
                                     memory.postings_arena, buffers, out);
          !written) {
        return written;
      }
    }
    return {};
  }
  std::vector<std::uint8_t> key;
  key.reserve(48);
  std::size_t prefix_len = 0;
  std::optional<std::uint32_t> last_path;
  for (const TermEntry& entry : entries) {
    // Entries of one path stand together, so the path part of the key is built once per run. The
    // empty optional makes the first entry build it even when its path id is 0.
    if (last_path != entry.ordered_path_id) {
      last_path = entry.ordered_path_id;
      key.clear();
      for (char c : sorted_paths[entry.ordered_path_id]) {
        // A zero byte ends the path in the key, so a zero inside the path is written as the digit
        // 0.
        key.push_back(c == '\0' ? '0' : static_cast<std::uint8_t>(c));
      }
      key.push_back(0);
      prefix_len = key.size();
    }
    if (entry.term.empty()) common::fatal("assertion failed: !term.is_empty()");
    key.resize(prefix_len);
    key.insert(key.end(), entry.term.begin(), entry.term.end());
    const auto type = schema::value_type_from_code(entry.term[0]);
    if (!type) common::fatal("Invalid type code in JSON term");
    // Mirrors the recording side for JSON fields: index_text used text_recorder_, subscribe used
    // kBasic.
    const RecorderKind kind = *type == schema::ValueType::kStr ? text_recorder_ : RecorderKind::kBasic;
    if (auto written = replay_term(kind, key, memory.term_arena, entry.recorder,
                                   memory.postings_arena, buffers, out);
        !written) {
      return written;
    }
  }
  return {};
}

}  // namespace obrinda::postings
