/*
 * Opens the component files of one segment and serves per-field inverted indexes from them.
 * SegmentReader::open loads the files in a fixed order, settles the alive set, counts the live
 * documents from it and hands out the reader only when all of this succeeded. Later,
 * inverted_index joins a field's slices of the terms, postings and positions files into one reader
 * and caches it under the field id; term_info goes through the same path. Failures are returned as
 * IndexEngineError values, except a field id outside the schema, which stops the process.
 */
#include "obrinda/index/segment_reader.hpp"

#include "obrinda/core/debug_text.hpp"
#include "obrinda/core/log.hpp"
#include "obrinda/termdict/term_dictionary.hpp"

namespace obrinda::index {

namespace {

// The reader test filters captured warnings by this exact text, so the two have to change
// together.
constexpr std::string_view kLogTarget = "obrinda::index::segment_reader";

core::IndexEngineError io_failure(common::IoError error) {
  return core::IndexEngineError::io(std::move(error));
}

// A component that cannot be opened, for example because its file is missing, is reported as an
// open-read error, which callers can tell apart from data corruption.
core::EngineResult<common::FileSlice> open_component(const SegmentHandle& segment,
                                                     SegmentComponent component) {
  auto slice = segment.index.directory().open_read(segment.file_name(component));
  if (!slice) return std::unexpected(core::IndexEngineError::open_read(std::move(slice.error())));
  return std::move(*slice);
}

// Two stages with different errors: failing to open the file keeps the open-read error, while a
// file that opens but cannot be parsed as a composite becomes an I/O error.
core::EngineResult<directory::CompositeFile> open_composite(const SegmentHandle& segment,
                                                            SegmentComponent component) {
  auto slice = open_component(segment, component);
  if (!slice) return std::unexpected(std::move(slice.error()));
  auto composite = directory::CompositeFile::open(*slice);
  if (!composite) return std::unexpected(io_failure(std::move(composite.error())));
  return std::move(*composite);
}

// The alive set of the ".del" file, checked against the segment's max_doc.
core::EngineResult<common::ReadOnlyBitSet> open_alive_set(const SegmentHandle& segment) {
  const std::string name = segment.file_name(SegmentComponent::kDelete);
  auto slice = open_component(segment, SegmentComponent::kDelete);
  if (!slice) return std::unexpected(std::move(slice.error()));
  auto bytes = slice->handle()->read_bytes(slice->start(), slice->end());
  if (!bytes) return std::unexpected(io_failure(std::move(bytes.error())));
  const auto corrupted = [&](std::string comment) {
    return std::unexpected(core::IndexEngineError::data_corruption({name, std::move(comment)}));
  };
  // The four header bytes are indexed just below, so a shorter file has to be turned away first.
  if (bytes->size() < 4) return corrupted("The delete file is too short.");
  // The bit count is stored lowest byte first: 0x46, 0, 0, 0 is 70. Each byte is widened to 32
  // unsigned bits before its shift, because a promoted int shifted by 24 could reach the sign bit.
  const std::uint32_t bits = std::uint32_t{(*bytes)[0]} | std::uint32_t{(*bytes)[1]} << 8 |
                             std::uint32_t{(*bytes)[2]} << 16 | std::uint32_t{(*bytes)[3]} << 24;
  // The header plus whole 64-bit words: 70 bits need (70 + 63) / 64 = 2 words, so 4 + 16 = 20
  // bytes. The sum is done in 64 bits because bits + 63 could wrap in 32.
  const std::uint64_t expected_len = 4 + 8 * ((std::uint64_t{bits} + 63) / 64);
  // More bits than documents is accepted, and open then leaves the surplus out of the count. Fewer
  // bits would leave some documents without an answer. The length has to match exactly, so both a
  // missing and an extra word are refused.
  if (bits < segment.meta.max_doc() || bytes->size() != expected_len) {
    return corrupted("The delete file covers " + std::to_string(bits) + " documents in " +
                     std::to_string(bytes->size()) + " bytes; the segment has " +
                     std::to_string(segment.meta.max_doc()) + " documents.");
  }
  auto alive = common::ReadOnlyBitSet::open(std::move(*bytes));
  if (!alive) return std::unexpected(io_failure(std::move(alive.error())));
  return std::move(*alive);
}

}  // namespace

core::EngineResult<std::shared_ptr<const SegmentReader>> SegmentReader::open(
    const SegmentHandle& segment, std::optional<common::ReadOnlyBitSet> extra_alive) {
  // make_shared needs a public constructor; the Key argument, which only SegmentReader can create,
  // still keeps other code from building a reader that was never opened.
  auto reader = std::make_shared<SegmentReader>(Key());
  auto terms = open_composite(segment, SegmentComponent::kTerms);
  if (!terms) return std::unexpected(std::move(terms.error()));
  reader->terms_ = std::move(*terms);
  auto store = open_component(segment, SegmentComponent::kStore);
  if (!store) return std::unexpected(std::move(store.error()));
  reader->store_file_ = std::move(*store);
  auto postings = open_composite(segment, SegmentComponent::kPostings);
  if (!postings) return std::unexpected(std::move(postings.error()));
  reader->postings_ = std::move(*postings);
  // The one component whose failure to open is tolerated: positions_ then stays empty, and the
  // error appears when inverted_index is asked for a field that has postings. A file that opens
  // but cannot be parsed still fails the whole open.
  if (auto positions = open_component(segment, SegmentComponent::kPositions)) {
    auto composite = directory::CompositeFile::open(*positions);
    if (!composite) return std::unexpected(io_failure(std::move(composite.error())));
    reader->positions_ = std::move(*composite);
  }
  auto fast = open_component(segment, SegmentComponent::kFastFields);
  if (!fast) return std::unexpected(std::move(fast.error()));
  auto columnar = columnar::columnar_open(*fast);
  if (!columnar) return std::unexpected(io_failure(std::move(columnar.error())));
  reader->fast_fields_ = std::move(*columnar);
  auto fieldnorm_file = open_component(segment, SegmentComponent::kFieldNorms);
  if (!fieldnorm_file) return std::unexpected(std::move(fieldnorm_file.error()));
  auto fieldnorms = fieldnorm::FieldnormReaders::open(*fieldnorm_file);
  if (!fieldnorms) return std::unexpected(io_failure(std::move(fieldnorms.error())));
  reader->fieldnorms_ = std::move(*fieldnorms);

  std::optional<common::ReadOnlyBitSet> alive;
  // A delete record with a count of 0 needs no ".del" file, so none is looked for; its opstamp is
  // still taken over below.
  if (segment.meta.deletes() && segment.meta.deletes()->num_deleted_docs != 0) {
    auto from_file = open_alive_set(segment);
    if (!from_file) return std::unexpected(std::move(from_file.error()));
    alive = std::move(*from_file);
  }
  // A document stays alive only if both sets hold it. If the segment has no set of its own, the
  // extra one is used alone, and with neither alive_ stays empty, which means that nothing is
  // deleted.
  if (alive && extra_alive) {
    auto both = common::bitset_intersect_equal_size(*alive, *extra_alive);
    if (!both) return std::unexpected(io_failure(std::move(both.error())));
    alive = std::move(*both);
  } else if (extra_alive) {
    alive = std::move(extra_alive);
  }

  reader->segment_id_ = segment.id();
  reader->delete_opstamp_ = segment.meta.delete_opstamp();
  reader->max_doc_ = segment.meta.max_doc();
  reader->num_docs_ = reader->max_doc_;
  if (alive) {
    std::uint64_t count = alive->len();
    // len() counts the whole set, so it would be too high for a set longer than the segment. With
    // 130 bits all set and 70 documents, the loop counts 0 to 69 and stops at 70, giving 70 and
    // not 130. The break relies on the set being walked in ascending order.
    if (alive->max_value() > reader->max_doc_) {
      // A longer set than the segment: only its documents count.
      count = 0;
      for (std::uint32_t doc : *alive) {
        if (doc >= reader->max_doc_) break;
        ++count;
      }
    }
    reader->num_docs_ = static_cast<std::uint32_t>(count);
  }
  reader->alive_ = std::move(alive);
  reader->schema_ = segment.index.schema();
  // One slot per schema field, indexed by field id, so schema_ has to be set before this line.
  reader->cache_ = std::make_unique<CachedField[]>(reader->schema_->num_fields());
  return reader;
}

// The first lookup in an indexed field also opens and caches that field. A field without an index
// or postings has an empty dictionary, so the answer is a successful result holding no entry.
core::EngineResult<std::optional<termdict::TermInfo>> SegmentReader::term_info(const schema::Term& term) const {
  auto inverted = inverted_index(term.field());
  if (!inverted) return std::unexpected(std::move(inverted.error()));
  const auto key = term.dictionary_key();
  auto info = (*inverted)->terms().get({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  if (!info) return std::unexpected(core::IndexEngineError::io(std::move(info.error())));
  return *info;
}

// Opening happens outside the lock, so two threads may open the same field at once; the first to
// take the lock stores its reader, and the other drops its own and returns the stored one. Empty
// readers and errors are not stored, so such calls repeat the work, and the warning, each time.
core::EngineResult<std::shared_ptr<const postings::FieldPostingsReader>> SegmentReader::inverted_index(
    schema::Field field) const {
  // The cache array has no bounds check of its own, so the id is tested before it is used as an
  // index.
  if (field.id >= schema_->num_fields()) common::fatal("assertion failed: field id within the schema");
  CachedField& cached = cache_[field.id];
  // The acquire pairs with the release store at the end: a thread that sees ready also sees the
  // finished pointer. The pointer is not changed after that, so it can be copied without the lock.
  if (cached.ready.load(std::memory_order_acquire)) return cached.reader;
  const schema::FieldEntry& entry = schema_->get_field_entry(field);
  const auto option = schema::field_entry_record_option(entry);
  if (!option) {
    core::log(core::LogLevel::kWarn, kLogTarget,
              "Field " + core::debug_quote(entry.name()) + " does not seem indexed.");
  }
  // Postings are looked up first because their absence is normal: no document has the field. Once
  // they exist, the dictionary and positions must exist too, and a gap there is reported as
  // corruption.
  const auto postings = postings_.open_read(field.id);
  if (!option || !postings) {
    return std::make_shared<const postings::FieldPostingsReader>(
        postings::FieldPostingsReader::empty(option.value_or(schema::IndexRecordOption::kBasic)));
  }
  const auto missing = [&](std::string_view what) {
    return std::unexpected(core::IndexEngineError::data_corruption(
        {std::nullopt, "Failed to open field " + core::debug_quote(entry.name()) + "'s " +
                           std::string(what) + " in the composite file. Has the schema been modified?"}));
  };
  const auto terms = terms_.open_read(field.id);
  if (!terms) return missing("term dictionary");
  const auto positions = positions_.open_read(field.id);
  if (!positions) return missing("positions");
  auto dictionary = termdict::TermDictionary::open(*terms);
  if (!dictionary) return std::unexpected(io_failure(std::move(dictionary.error())));
  auto opened = postings::FieldPostingsReader::open(
      std::make_shared<const termdict::TermDictionary>(std::move(*dictionary)), *postings,
      *positions, *option);
  if (!opened) return std::unexpected(io_failure(std::move(opened.error())));
  auto shared = std::make_shared<const postings::FieldPostingsReader>(std::move(*opened));
  std::lock_guard guard(cache_lock_);
  if (cached.ready.load(std::memory_order_relaxed)) return cached.reader;  // opened by another thread meanwhile
  // The pointer is written before the flag is raised; in the opposite order a reader on the
  // lock-free path could copy a half-written pointer.
  cached.reader = shared;
  cached.ready.store(true, std::memory_order_release);
  return shared;
}

}  // namespace obrinda::index
