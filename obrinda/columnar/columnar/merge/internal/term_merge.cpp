/*
 * Merges the sorted term dictionaries of one column into a single dictionary and rewrites the
 * stored ordinals to match. A first loop checks each input, sizes its remap table and marks the
 * terms its surviving rows use; the key merge then writes the surviving terms and fills the remap;
 * last, the values are streamed through Remap into column_serialize. The order is fixed: the remap
 * must be complete before a value is written, and the dictionary's length, known only once it is
 * finished, closes the body.
 */
#include "obrinda/columnar/columnar/merge/internal/term_merge.hpp"

#include <optional>
#include <string>
#include <vector>

#include "obrinda/columnar/column_values/internal/codec_choice.hpp"
#include "obrinda/columnar/column_values/internal/trailing_len.hpp"
#include "obrinda/columnar/columnar/merge/internal/merged_values.hpp"
#include "obrinda/common/bitset.hpp"
#include "obrinda/common/term_stream_merger.hpp"
#include "obrinda/sstable/sstable_writer.hpp"
#include "obrinda/sstable/streamer.hpp"

namespace obrinda::columnar {
namespace {

using TermMerger = common::TermStreamMerger<sstable::SstableStreamer, &sstable::SstableStreamer::sstable_streamer_advance>;

// The old ordinals that the surviving rows of one input use.
common::IoResult<common::BitSet> mark_used_term_ordinals(const DictionaryColumn& column,
                                                         const common::ReadOnlyBitSet& alive,
                                                         std::uint32_t input_rows) {
  // The narrowing relies on merge_term_column having refused dictionaries of more than 0xFFFFFFFF
  // terms.
  const auto num_terms = static_cast<std::uint32_t>(column.dictionary->num_terms());
  common::BitSet used = common::BitSet::with_max_value(num_terms);
  const ColumnIndex& index = column.term_ordinals.index;
  const ColumnValueReader<std::uint64_t>& ordinals = *column.term_ordinals.values;
  for (const std::uint32_t row : alive) {
    if (row >= input_rows) break;  // rows past the input do not exist
    const ValueRange range = index.value_range_for_row(row);
    for (std::uint32_t p = range.start; p < range.end; ++p) {
      // A row may hold several values and terms repeat across rows; the set merely records that an
      // ordinal occurs. A failed insert ends the merge.
      if (auto inserted = used.insert(static_cast<std::uint32_t>(ordinals.value_at(p))); !inserted) {
        return std::unexpected(inserted.error());
      }
    }
  }
  return used;
}

// Old ordinal -> new ordinal. The stored maximum of damaged values can lie: an ordinal beyond
// the dictionary is noted (and written as 0) so that the merge fails once the column is written.
struct Remap {
  // One table per input, indexed by old ordinal; both pointers refer to locals of
  // merge_term_column. The flag is a pointer because the call operator is const and the map is
  // copied into MergedValues, yet the caller must see the result.
  const std::vector<std::vector<std::uint64_t>>* remap;
  bool* out_of_range;
  std::uint64_t operator()(std::size_t input, std::uint64_t ordinal) const {
    const std::vector<std::uint64_t>& table = (*remap)[input];
    if (ordinal < table.size()) return table[ordinal];
    *out_of_range = true;
    return 0;
  }
};

}  // namespace

common::IoResult<void> merge_term_column(const MergedColumnIndex& index, std::span<const ColumnIndex> indexes,
                                         std::span<const DictionaryColumn* const> columns,
                                         std::span<const std::uint32_t> input_rows, const MergeRowMapping& mapping,
                                         common::Writer& out) {
  common::CountingWriter counted(out);
  const auto* shuffled = std::get_if<ShuffledRowMapping>(&mapping);
  std::vector<std::vector<std::uint64_t>> remap(columns.size());
  std::vector<std::optional<common::BitSet>> used(columns.size());
  std::vector<sstable::SstableStreamer> streams;
  // Absent columns open no stream, so stream numbers and input numbers drift apart: columns {A,
  // null, C} give input_of_stream {0, 2}.
  std::vector<std::uint32_t> input_of_stream;
  std::vector<ColumnValues<std::uint64_t>> ordinals(columns.size());
  for (std::uint32_t i = 0; i < columns.size(); ++i) {
    const DictionaryColumn* column = columns[i];
    if (column == nullptr) continue;
    const std::uint64_t num_terms = column->dictionary->num_terms();
    const ColumnValueReader<std::uint64_t>& values = *column->term_ordinals.values;
    // Every key takes at least one byte of the blocks: a larger count is damage, refused before
    // the remap is sized by it.
    const common::FileSlice& blocks = column->dictionary->blocks();
    if (num_terms > 0xFFFFFFFFu || num_terms > blocks.end() - blocks.start()) {
      return common::invalid_data("Term dictionary of " + std::to_string(num_terms) + " terms in " +
                                  std::to_string(blocks.end() - blocks.start()) + " bytes");
    }
    // Every stored ordinal must name a term; the stored maximum catches most damage early.
    if (values.num_values() > 0 && values.max_value() >= num_terms) {
      return common::invalid_data("Term ordinal " + std::to_string(values.max_value()) + " beyond the " +
                                  std::to_string(num_terms) + " terms of its column");
    }
    remap[i].assign(num_terms, 0);
    ordinals[i] = column->term_ordinals.values;
    // used[i] stays unset for a stacked merge or an input without dropped rows, and unset means
    // that all its terms survive.
    if (shuffled && shuffled->alive[i]) {
      auto set = mark_used_term_ordinals(*column, *shuffled->alive[i], input_rows[i]);
      if (!set) return std::unexpected(set.error());
      used[i] = std::move(*set);
    }
    auto stream = column->dictionary->range().sstable_dictionary_open_range_stream();
    if (!stream) return std::unexpected(stream.error());
    streams.push_back(std::move(*stream));
    input_of_stream.push_back(i);
  }

  const std::uint64_t dictionary_start = counted.written_bytes();
  {
    auto dictionary = sstable::SstableWriter::sstable_writer_new_void(counted);
    TermMerger merger(streams);
    std::uint64_t next = 0;
    std::vector<std::uint8_t> previous_key;
    bool have_previous = false;
    while (true) {
      auto more = merger.advance();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // Sorted inputs merge into strictly rising keys; anything else is a damaged dictionary.
      const std::span<const std::uint8_t> key = merger.key();
      // Equal keys are refused too, since the merger gathers a term shared by several inputs under
      // one key.
      if (have_previous && !std::ranges::lexicographical_compare(previous_key, key)) {
        return common::invalid_data("Term dictionary keys out of order");
      }
      previous_key.assign(key.begin(), key.end());
      have_previous = true;
      bool survives = shuffled == nullptr;
      // This pass finishes before the key is written, so every entry's ordinal is checked before
      // it indexes the remap below. One input using the term is enough to keep it.
      for (const TermMerger::Entry& entry : merger.current()) {
        const std::uint32_t i = input_of_stream[entry.input];
        const std::uint64_t ordinal = entry.stream->key_ordinal();
        if (ordinal >= remap[i].size()) return common::invalid_data("Term ordinal beyond its dictionary");
        if (!used[i] || used[i]->contains(static_cast<std::uint32_t>(ordinal))) survives = true;
      }
      // A dropped term gets no new ordinal and its remap entries stay 0, which holds as long as
      // new_to_old names only rows in the alive sets.
      if (!survives) continue;
      if (auto written = dictionary.sstable_insert_key_void_value(key); !written) return written;
      for (const TermMerger::Entry& entry : merger.current()) {
        // All inputs holding the term get the same new ordinal. Terms {a, c} and {b, c} merge to
        // a, b, c, giving remap tables {0, 2} and {1, 2}.
        remap[input_of_stream[entry.input]][entry.stream->key_ordinal()] = next;
      }
      ++next;
    }
    if (auto finished = dictionary.sstable_writer_finish(); !finished) return finished;
  }
  const std::uint64_t dictionary_len = counted.written_bytes() - dictionary_start;
  if (dictionary_len > 0xFFFFFFFFu) {
    return common::io_fail(common::IoErrorKind::kInvalidInput, "Merged term dictionary beyond 4 GiB");
  }
  bool out_of_range = false;
  const MergedValues<U64ValueSource, std::uint64_t, std::uint64_t, Remap> values(indexes, ordinals, mapping,
                                                                                 Remap{&remap, &out_of_range});
  if (auto written = column_serialize(index.writable(), values, counted); !written) return written;
  // Remap sets the flag while column_serialize walks the values, so it can be read only now; on
  // this error the dictionary and values are already in `out`.
  if (out_of_range) return common::invalid_data("Term ordinal beyond the terms of its column");
  return write_trailing_len(static_cast<std::uint32_t>(dictionary_len), counted);
}

}  // namespace obrinda::columnar
