/*
 * Merges the live documents of several open segments into one new segment, component by component.
 * merge_segments first lists, for each new document id, the segment and old id it comes from; this
 * numbering drives field norms, postings and fast fields, while stored documents are copied reader
 * by reader in the same order. Field norms must be written and closed before the postings, which
 * read them back from the new segment. A reader's position in the list is its segment ordinal
 * throughout. The first error ends the merge before the serializer is closed.
 */
#include "obrinda/indexer/internal/segment_merger.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "obrinda/columnar/columnar/merge/columnar_merge.hpp"
#include "obrinda/core/doc_id.hpp"
#include "obrinda/core/log.hpp"
#include "obrinda/fastfield/fast_field_writer.hpp"
#include "obrinda/fieldnorm/fieldnorm_reader.hpp"
#include "obrinda/fieldnorm/fieldnorm_table.hpp"
#include "obrinda/store/store_reader.hpp"
#include "obrinda/termdict/term_merger.hpp"

namespace obrinda::indexer {
namespace {

constexpr std::string_view kMergerLogTarget = "obrinda::indexer::merger";
// Marks an old document that has no place in the merged segment. It cannot clash with a real new
// id, because a merge is limited to fewer than 2^31 documents.
constexpr std::uint32_t kUnmapped = std::numeric_limits<std::uint32_t>::max();
// Stores of fewer blocks are copied document by document into full blocks.
constexpr std::size_t kMinStackedStoreBlocks = 6;

using Readers = std::vector<std::shared_ptr<const index::SegmentReader>>;

core::IndexEngineError merger_io_error(common::IoError error) { return core::IndexEngineError::io(std::move(error)); }

// Builds the error inside the result directly, for functions whose result carries a value; those
// returning void use std::unexpected.
template <class T>
core::EngineResult<T> fail(core::IndexEngineError error) {
  return core::EngineResult<T>(std::unexpect, std::move(error));
}

void log_step(std::string_view step) { core::log(core::LogLevel::kDebug, kMergerLogTarget, step); }

// Logs "{name} took {elapsed}" when it ends.
class StepTimer {
 public:
  // Only a view of the name is kept, so the text must outlive the timer. The callers here pass
  // string literals.
  explicit StepTimer(std::string_view name) : name_(name), start_(std::chrono::steady_clock::now()) {}
  ~StepTimer() {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
    // Shows milliseconds with one decimal, cut off and not rounded: 12345 microseconds give 12345
    // / 1000 = 12 and 345 / 100 = 3, so "12.3ms".
    core::log(core::LogLevel::kDebug, kMergerLogTarget,
              std::string(name_) + " took " + std::to_string(micros / 1000) + "." +
                  std::to_string(micros % 1000 / 100) + "ms");
  }

 private:
  std::string_view name_;
  std::chrono::steady_clock::time_point start_;
};

// Every live document of every reader, reader after reader, ids ascending.
std::vector<HitAddress> build_merged_doc_id_mapping(const Readers& readers, std::uint32_t max_doc) {
  // The index in this list is the new document id. With a first reader of three documents whose
  // document 1 is deleted and a second of two documents, the list is {0,0}, {0,2}, {1,0}, {1,1}.
  std::vector<HitAddress> new_to_old;
  new_to_old.reserve(max_doc);
  for (std::uint32_t ord = 0; ord < readers.size(); ++ord) {
    const index::SegmentReader& reader = *readers[ord];
    if (const auto& alive = reader.alive_bitset()) {
      for (const std::uint32_t doc : *alive) {
        // Ids rise, so the first one at or beyond max_doc ends the walk. Without this stop a bit
        // set past the segment's end would index outside the tables built from this list.
        if (doc >= reader.max_doc()) break;
        new_to_old.push_back({ord, doc});
      }
    } else {
      for (std::uint32_t doc = 0; doc < reader.max_doc(); ++doc) new_to_old.push_back({ord, doc});
    }
  }
  return new_to_old;
}

// Inverts the mapping into one table per reader, indexed by old id. For the list {0,0}, {0,2},
// {1,0}, {1,1} the tables are [0, kUnmapped, 1] and [2, 3]. Entries not named in the list stay
// kUnmapped, which is how the postings step recognises deleted documents.
std::vector<std::vector<std::uint32_t>> old_to_new_tables(const Readers& readers,
                                                          const std::vector<HitAddress>& new_to_old) {
  std::vector<std::vector<std::uint32_t>> tables(readers.size());
  for (std::size_t i = 0; i < readers.size(); ++i) tables[i].assign(readers[i]->max_doc(), kUnmapped);
  for (std::uint32_t doc = 0; doc < new_to_old.size(); ++doc) {
    tables[new_to_old[doc].segment_ord][new_to_old[doc].doc_id] = doc;
  }
  return tables;
}

// Returns the norms in reader order, so that a segment ordinal indexes them directly. A reader
// without norms for the field is an error and not a gap, because a skipped entry would shift all
// later ordinals.
core::EngineResult<std::vector<fieldnorm::FieldnormReader>> field_norms_of_every_reader(const Readers& readers,
                                                                                     const schema::FieldEntry& entry,
                                                                                     std::uint32_t field) {
  std::vector<fieldnorm::FieldnormReader> out;
  for (const auto& reader : readers) {
    auto norms = reader->fieldnorm_readers().get_field(field);
    if (!norms) return fail<std::vector<fieldnorm::FieldnormReader>>(merger_io_error(std::move(norms.error())));
    if (!*norms) {
      return fail<std::vector<fieldnorm::FieldnormReader>>(core::IndexEngineError::data_corruption(
          {std::nullopt, "Field norms of field \"" + entry.name() + "\" are missing in a segment being merged"}));
    }
    out.push_back(std::move(**norms));
  }
  return out;
}

// Writes one section per field, holding one norm id for each new document in new id order. The ids
// are copied as they are, with no decoding to a length and back.
core::EngineResult<void> write_fieldnorms(const schema::Schema& schema, const Readers& readers,
                                          const std::vector<HitAddress>& new_to_old,
                                          directory::CompositeFileWriter& out) {
  std::vector<std::uint8_t> ids;
  ids.reserve(new_to_old.size());
  for (std::uint32_t field = 0; field < schema.num_fields(); ++field) {
    const schema::FieldEntry& entry = schema.get_field_entry({field});
    // Fields that are not indexed or keep no norms get no section.
    if (!schema::field_entry_is_indexed(entry) || !schema::field_entry_has_fieldnorms(entry)) continue;
    auto norms = field_norms_of_every_reader(readers, entry, field);
    if (!norms) return std::unexpected(std::move(norms.error()));
    ids.clear();
    for (const HitAddress& hit : new_to_old) ids.push_back((*norms)[hit.segment_ord].fieldnorm_id(hit.doc_id));
    if (auto added = out.add_section(field, ids); !added) return std::unexpected(merger_io_error(std::move(added.error())));
  }
  // The file has to be complete here, since write_postings opens it again to get the merged norms.
  if (auto closed = out.close(); !closed) return std::unexpected(merger_io_error(std::move(closed.error())));
  return {};
}

// The field's tokens over the live documents: exact without deletes, from the field norms (or
// in proportion to the live documents) with them.
core::EngineResult<std::uint64_t> total_tokens(const index::SegmentReader& reader,
                                               const postings::FieldPostingsReader& postings, std::uint32_t field) {
  const std::uint64_t total = postings.total_num_tokens();
  // Equal counts mean no document is deleted, so the stored total still holds.
  if (reader.max_doc() == reader.num_docs()) return total;
  auto norms = reader.fieldnorm_readers().get_field(field);
  if (!norms) return fail<std::uint64_t>(merger_io_error(std::move(norms.error())));
  // Counts how many live documents have each norm id, then adds count times length. Ten live
  // documents with an id that stands for length 3 add 30. An id is a single byte, so not every
  // length has its own id and the sum can differ from the true number of tokens.
  if (*norms) {
    std::uint64_t count[256] = {};
    const auto& alive = reader.alive_bitset();
    for (std::uint32_t doc = 0; doc < reader.max_doc(); ++doc) {
      if (!alive || alive->contains(doc)) ++count[(*norms)->fieldnorm_id(doc)];
    }
    std::uint64_t sum = 0;
    for (int id = 0; id < 256; ++id) sum += count[id] * fieldnorm::id_to_fieldnorm(static_cast<std::uint8_t>(id));
    return sum;
  }
  // Without norms, the total shrinks by the share of live documents: 100 tokens with 7 of 10
  // documents alive give 70.
  const double estimate = static_cast<double>(total) * (static_cast<double>(reader.num_docs()) / reader.max_doc());
  // Written as a negated comparison so that NaN also ends in zero.
  if (!(estimate > 0)) return std::uint64_t{0};
  // The constant is 2^64. Converting a double of that size or more to a 64-bit integer is
  // undefined in C++, so the value is capped first.
  if (estimate >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(estimate);
}

core::EngineResult<void> corrupted_postings(std::string_view what) {
  return std::unexpected(core::IndexEngineError::data_corruption(
      {std::nullopt, "Postings of a segment being merged are damaged: " + std::string(what)}));
}

// Merges one field's dictionaries and postings. The term merger yields the terms one after another
// with the readers that hold each; for every term a first pass counts live documents and drops
// readers without one, and a second pass translates document ids and writes. Two passes are needed
// because new_term takes the document frequency before any document is written.
core::EngineResult<void> write_field_postings(const schema::Schema& schema, const Readers& readers,
                                              const std::vector<std::vector<std::uint32_t>>& old_to_new,
                                              std::uint32_t field, std::optional<fieldnorm::FieldnormReader> norms,
                                              postings::PostingsSectionsWriter& out) {
  const schema::FieldEntry& entry = schema.get_field_entry({field});
  const schema::IndexRecordOption option =
      schema::field_entry_record_option(entry).value_or(schema::IndexRecordOption::kBasic);
  // This list and `streams` are both filled in reader order, so the input number reported by the
  // merger also indexes `inverted`, the readers and the old-to-new tables.
  std::vector<std::shared_ptr<const postings::FieldPostingsReader>> inverted;
  std::vector<fst::TermStream> streams;
  std::uint64_t tokens = 0;
  for (const auto& reader : readers) {
    auto field_postings = reader->inverted_index({field});
    if (!field_postings) return std::unexpected(std::move(field_postings.error()));
    auto stream = (*field_postings)->terms().stream();
    if (!stream) return std::unexpected(merger_io_error(std::move(stream.error())));
    streams.push_back(std::move(*stream));
    auto field_tokens = total_tokens(*reader, **field_postings, field);
    if (!field_tokens) return std::unexpected(std::move(field_tokens.error()));
    // The sum over all readers has to be known before open_field, which takes it as an argument.
    tokens += *field_tokens;
    inverted.push_back(std::move(*field_postings));
  }
  termdict::TermMerger merger(std::move(streams));
  auto serializer = out.open_field({field}, option, tokens, std::move(norms));
  if (!serializer) return std::unexpected(merger_io_error(std::move(serializer.error())));

  const bool with_positions = option == schema::IndexRecordOption::kWithFreqsAndPositions;
  std::vector<std::pair<std::uint32_t, postings::SegmentPostings>> kept;
  std::vector<std::uint32_t> positions;
  positions.reserve(1000);
  // A reusable buffer for position differences. It grows when a document has more positions and
  // does not shrink, so only its first positions.size() entries are valid for a document.
  std::vector<std::uint32_t> deltas(512, 0);
  while (true) {
    auto more = merger.advance();
    if (!more) return std::unexpected(merger_io_error(std::move(more.error())));
    if (!*more) break;
    kept.clear();
    std::uint32_t doc_freq = 0;
    for (const auto& entry : merger.current()) {
      const std::uint32_t ord = entry.input;
      const termdict::TermInfo& info = entry.stream->term_info();
      auto postings = inverted[ord]->read_postings_from_terminfo(info, option);
      if (!postings) return std::unexpected(merger_io_error(std::move(postings.error())));
      // Without an alive set the dictionary's document frequency is already the live count, and no
      // second read is needed.
      std::uint32_t live = info.doc_freq;
      if (const auto& alive = readers[ord]->alive_bitset()) {
        // Counting walks the cursor: count on a second one.
        auto counted = inverted[ord]->read_postings_from_terminfo(info, schema::IndexRecordOption::kBasic);
        if (!counted) return std::unexpected(merger_io_error(std::move(counted.error())));
        live = counted->count(*alive);
      }
      if (live == 0) continue;
      doc_freq += live;
      kept.emplace_back(ord, std::move(*postings));
    }
    if (doc_freq == 0) continue;  // every document holding the term is deleted
    // The first kept reader decides whether the term has frequencies, and the loop below holds the
    // others to it. The comparison there is true on a mismatch: frequencies absent while expected,
    // or present while not expected.
    const bool has_freqs = !kept.front().second.block_cursor().freqs().empty();
    for (const auto& [ord, postings] : kept) {
      if (postings.block_cursor().freqs().empty() == has_freqs) {
        return std::unexpected(core::IndexEngineError::data_corruption(
            {std::nullopt, "Term freqs are inconsistent across segments"}));
      }
    }
    if (auto started = (*serializer)->new_term(merger.key(), doc_freq, has_freqs); !started) {
      return std::unexpected(merger_io_error(std::move(started.error())));
    }
    // Declared outside the loop over readers, so the check for rising ids also covers the step
    // from one segment to the next.
    std::optional<std::uint32_t> last_doc;
    for (auto& [ord, postings] : kept) {
      const std::vector<std::uint32_t>& table = old_to_new[ord];
      for (std::uint32_t doc = postings.doc(); doc != kEndDoc; doc = postings.advance()) {
        // An id beyond the table is treated like a deleted document, which keeps a damaged posting
        // from reading past the table's end.
        const std::uint32_t new_doc = doc < table.size() ? table[doc] : kUnmapped;
        if (new_doc == kUnmapped) continue;
        // The serializer requires rising documents; damaged postings must not reach it.
        if (last_doc && new_doc <= *last_doc) return corrupted_postings("documents out of order");
        last_doc = new_doc;
        if (!has_freqs) {
          (*serializer)->write_doc(new_doc, 0, {});
          continue;
        }
        const std::uint32_t term_freq = postings.term_freq();
        positions.clear();
        postings.positions_with_offset(0, positions);
        // A field with positions must have exactly one per occurrence; a term frequency of 3 with
        // two positions ends the merge.
        if (with_positions && positions.size() != term_freq) return corrupted_postings("positions missing");
        if (positions.size() > deltas.size()) deltas.resize(positions.size(), 0);
        std::uint32_t previous = 0;
        // Positions are passed on as differences from the one before, starting at zero: 3, 7, 12
        // become 3, 4, 5.
        for (std::size_t i = 0; i < positions.size(); ++i) {
          deltas[i] = positions[i] - previous;
          previous = positions[i];
        }
        (*serializer)->write_doc(new_doc, term_freq, std::span<const std::uint32_t>(deltas.data(), positions.size()));
      }
    }
    if (auto closed = (*serializer)->close_term(); !closed) return std::unexpected(merger_io_error(std::move(closed.error())));
  }
  if (auto closed = (*serializer)->close(); !closed) return std::unexpected(merger_io_error(std::move(closed.error())));
  return {};
}

// Must run after write_fieldnorms has closed its file. The merged norms are already in new
// document order, so each field's norms go to its postings serializer without translation.
core::EngineResult<void> write_postings(const schema::Schema& schema, const Readers& readers,
                                        const std::vector<HitAddress>& new_to_old, SegmentComponentWriter& serializer) {
  const index::SegmentHandle& segment = serializer.segment();
  auto file = segment.index.directory().open_read(segment.file_name(index::SegmentComponent::kFieldNorms));
  if (!file) return std::unexpected(core::IndexEngineError::open_read(std::move(file.error())));
  auto merged_norms = fieldnorm::FieldnormReaders::open(*file);
  if (!merged_norms) return std::unexpected(merger_io_error(std::move(merged_norms.error())));
  // Built once and shared by all fields, since the document numbering does not depend on the
  // field.
  const auto old_to_new = old_to_new_tables(readers, new_to_old);
  for (std::uint32_t field = 0; field < schema.num_fields(); ++field) {
    auto norms = merged_norms->get_field(field);
    if (!norms) return std::unexpected(merger_io_error(std::move(norms.error())));
    if (!schema::field_entry_is_indexed(schema.get_field_entry({field}))) continue;
    StepTimer timer("write-postings-for-field");
    if (auto written = write_field_postings(schema, readers, old_to_new, field, std::move(*norms), serializer.postings());
        !written) {
      return written;
    }
  }
  return {};
}

// Copies the stored documents in reader order, which is also the order of the new ids, so no
// mapping is needed. Each reader's store is either stacked whole or copied document by document.
core::EngineResult<void> write_store(const Readers& readers, store::StoreWriter& out) {
  for (const auto& reader : readers) {
    auto store = store::StoreReader::open(reader->store_file(), 1);
    if (!store) return std::unexpected(merger_io_error(std::move(store.error())));
    // Stacking takes over existing blocks, so it is ruled out by an alive set, whose deleted
    // documents would come along, and by a different compressor, since the output store has just
    // one. A store of 5 blocks is copied by document; one of 6 can be stacked.
    const bool stack = !reader->alive_bitset() && (*store)->checkpoints().size() >= kMinStackedStoreBlocks &&
                       (*store)->compressor() == out.compressor();
    if (stack) {
      if (auto stacked = out.stack(*store); !stacked) return std::unexpected(merger_io_error(std::move(stacked.error())));
      continue;
    }
    // Stays an empty span for a reader without an alive set.
    std::span<const std::uint8_t> alive_bits;
    if (const auto& alive = reader->alive_bitset()) alive_bits = alive->data().span();
    store::RawStoreIterator documents(*store, alive_bits);
    while (auto document = documents.next()) {
      if (!document->block) {
        // Carries over the kind of the underlying I/O error when there is one, else kOther, and
        // replaces the message with one that names the doc store.
        const auto* cause = document->block.error().payload<core::SharedIoError>();
        const common::IoErrorKind kind = cause && *cause ? (*cause)->kind : common::IoErrorKind::kOther;
        return std::unexpected(merger_io_error({kind, "error when reading block in doc store"}));
      }
      // The pair holds begin and end offsets within the block, while subspan wants a length: 40
      // and 65 select 25 bytes starting at 40.
      auto range = store::read_stored_doc(document->block->span(), document->position);
      if (!range) return std::unexpected(std::move(range.error()));
      const auto bytes = document->block->span().subspan(range->first, range->second - range->first);
      if (auto stored = out.store_bytes(bytes); !stored) return std::unexpected(merger_io_error(std::move(stored.error())));
    }
  }
  return {};
}

// Merges the columns of all readers. `required` lists the schema's fast fields that have a column
// type, and the row mapping tells the columnar merge where each new row comes from.
core::EngineResult<void> write_fast_fields(const schema::Schema& schema, const Readers& readers,
                                           const std::vector<HitAddress>& new_to_old, bool has_deletes,
                                           common::Writer& out) {
  std::vector<columnar::RequiredColumn> required;
  for (const schema::FieldEntry& entry : schema.fields()) {
    if (!schema::field_entry_is_fast(entry)) continue;
    if (const auto type = fastfield::fast_field_column_type(entry.type())) required.push_back({entry.name(), *type});
  }
  std::vector<columnar::ColumnarFileReader> inputs;
  for (const auto& reader : readers) inputs.push_back(reader->fast_fields());
  columnar::MergeRowMapping mapping;
  // With no deletes, rows keep their order and only shift by the sizes of the earlier inputs, so
  // running ends are enough: inputs of 30 and 12 rows give 30 and 42.
  if (!has_deletes) {
    columnar::StackedRowMapping stacked;
    std::uint32_t end = 0;
    for (const auto& input : inputs) stacked.row_ends.push_back(end += input.num_rows);
    mapping = std::move(stacked);
  } else {
    // With deletes, every new row is named by segment and old row. Its segment ordinals refer to
    // `inputs`, which is why that list and the alive sets are filled in reader order.
    columnar::ShuffledRowMapping shuffled;
    shuffled.new_to_old.reserve(new_to_old.size());
    for (const HitAddress& hit : new_to_old) shuffled.new_to_old.push_back({hit.segment_ord, hit.doc_id});
    for (const auto& reader : readers) shuffled.alive.push_back(reader->alive_bitset());
    mapping = std::move(shuffled);
  }
  if (auto merged = columnar::columnar_merge(inputs, required, std::move(mapping), out); !merged) {
    return std::unexpected(merger_io_error(std::move(merged.error())));
  }
  return {};
}

}  // namespace

core::EngineResult<void> check_merge_doc_limit(std::uint64_t total_docs) {
  if (total_docs < kMaxMergedDocs) return {};
  return std::unexpected(core::IndexEngineError::invalid_argument(
      "The segment resulting from this merge would have " + std::to_string(total_docs) +
      " docs,which exceeds the limit " + std::to_string(kMaxMergedDocs) + "."));
}

core::EngineResult<SegmentMerger> SegmentMerger::open(schema::SharedSchema schema,
                                                      std::span<const index::SegmentHandle> segments,
                                                      std::span<const std::optional<common::ReadOnlyBitSet>> extra_alive) {
  Readers readers;
  // The loop counts over `segments` and not over the opened readers, so `extra_alive[i]` still
  // belongs to its segment after others were skipped.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].meta.num_docs() == 0) continue;
    std::optional<common::ReadOnlyBitSet> extra;
    if (i < extra_alive.size()) extra = extra_alive[i];
    auto reader = index::open_segment_reader(segments[i], std::move(extra));
    if (!reader) return fail<SegmentMerger>(std::move(reader.error()));
    readers.push_back(std::move(*reader));
  }
  return from_readers(std::move(schema), std::move(readers));
}

core::EngineResult<SegmentMerger> SegmentMerger::from_readers(schema::SharedSchema schema, Readers readers) {
  // Needed even after open has skipped empty segments: the extra alive set can remove the last
  // live documents of a segment whose metadata still counts some.
  std::erase_if(readers, [](const auto& reader) { return reader->num_docs() == 0; });
  // Summed in 64 bits so that the total cannot wrap before the limit is checked. Once it has
  // passed, the value is below 2^31 and the narrowing below loses nothing.
  std::uint64_t total = 0;
  for (const auto& reader : readers) total += reader->num_docs();
  if (auto fits = check_merge_doc_limit(total); !fits) return fail<SegmentMerger>(std::move(fits.error()));
  return SegmentMerger(std::move(schema), std::move(readers), static_cast<std::uint32_t>(total));
}

// Runs the steps in a fixed order: mapping, field norms, postings, stored documents, fast fields,
// close. Each step returns at its first error, and the serializer, owned by this call, is then
// destroyed without being closed.
core::EngineResult<std::uint32_t> SegmentMerger::merge_segments(std::unique_ptr<SegmentComponentWriter> serializer) const {
  const std::vector<HitAddress> new_to_old = build_merged_doc_id_mapping(readers_, max_doc_);
  const bool has_deletes = std::ranges::any_of(readers_, [](const auto& r) { return r->max_doc() != r->num_docs(); });
  // max_doc_ comes from the readers' document counts, the mapping from their alive bits. If they
  // disagree, the components would end up with different numbers of documents, so nothing is
  // written.
  if (new_to_old.size() != max_doc_) {
    return fail<std::uint32_t>(core::IndexEngineError::data_corruption(
        {std::nullopt, "Alive documents disagree with the segments' document counts"}));
  }

  log_step("write-fieldnorms");
  // The writer is taken out of the serializer because write_fieldnorms closes it while the other
  // components are still open.
  if (auto fieldnorms = serializer->take_fieldnorm_serializer()) {
    if (auto written = write_fieldnorms(*schema_, readers_, new_to_old, *fieldnorms); !written) {
      return fail<std::uint32_t>(std::move(written.error()));
    }
  }

  log_step("write-postings");
  if (auto written = write_postings(*schema_, readers_, new_to_old, *serializer); !written) {
    return fail<std::uint32_t>(std::move(written.error()));
  }

  log_step("write-storagefields");
  {
    // The enclosing block ends the timer, so its time is logged before the next step starts.
    StepTimer timer("write-storable-fields");
    log_step("write-storable-field");
    if (auto written = write_store(readers_, serializer->store()); !written) {
      return fail<std::uint32_t>(std::move(written.error()));
    }
  }

  log_step("write-fastfields");
  {
    StepTimer timer("write-fast-fields");
    if (auto written = write_fast_fields(*schema_, readers_, new_to_old, has_deletes, serializer->fast_output());
        !written) {
      return fail<std::uint32_t>(std::move(written.error()));
    }
  }

  log_step("close-serializer");
  // Comes last, once every component has been written.
  if (auto closed = close_segment_serializer(std::move(serializer)); !closed) {
    return fail<std::uint32_t>(std::move(closed.error()));
  }
  return max_doc_;
}

}  // namespace obrinda::indexer
