#pragma once
// The postings serializer: writes a segment's inverted index, field by field, into three
// composite files: ".term" (FST term dictionary + term info store), ".idx" (per term: skip
// data, 128-document blocks of strict document deltas and term frequencies, a VInt tail) and
// ".pos" (per term: bit-packed blocks of 128 position deltas and a VInt tail).
//
// Requires, as contracts of the callers (broken ones stop the process): terms of a field in
// strictly increasing key order, documents of a term in increasing id order, a term closed
// before the next opens, as many position deltas as the term frequency in positions fields.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"
#include "obrinda/fst/term_dictionary.hpp"
#include "obrinda/directory/composite_file.hpp"
#include "obrinda/fieldnorm/fieldnorm_reader.hpp"
#include "obrinda/postings/internal/block_packer.hpp"
#include "obrinda/scoring/bm25.hpp"
#include "obrinda/schema/field.hpp"
#include "obrinda/termdict/term_info_store.hpp"

namespace obrinda::postings {

inline constexpr std::uint32_t kTermDictionaryTypeFst = 1;
inline constexpr std::uint8_t kStrictDeltaFlag = 0x40;

// One field's serializer; use one at a time, then close() it.
class FieldSerializer {
  class Key {
    friend class PostingsSectionsWriter;
    Key() = default;
  };

 public:
  // Made by PostingsSectionsWriter::open_field.
  FieldSerializer(Key, common::Writer& term_out, common::Writer& postings_out,
                  common::Writer& positions_out, schema::IndexRecordOption option,
                  std::optional<fieldnorm::FieldnormReader> fieldnorms, float average_fieldnorm);
  FieldSerializer(const FieldSerializer&) = delete;
  FieldSerializer& operator=(const FieldSerializer&) = delete;

  // Starts a term. `record_term_freq` false writes documents only, also in fields that keep
  // frequencies. An out-of-order key is the FST's error.
  common::IoResult<void> new_term(std::span<const std::uint8_t> key, std::uint32_t term_doc_freq,
                                  bool record_term_freq);
  // Adds one document to the open term; `position_deltas` holds term_freq deltas in
  // positions fields (the first is the first position), nothing otherwise.
  void write_doc(std::uint32_t doc, std::uint32_t term_freq,
                 std::span<const std::uint32_t> position_deltas);
  // Ends the open term (nothing when none is open).
  common::IoResult<void> close_term();
  // Ends the open term and the field: flushes and finishes the term dictionary section.
  common::IoResult<void> close();
  // close() for a serializer opened without a dictionary, whose term output has meanwhile
  // received the FST of the field's terms (ordinals as values, built apart).
  common::IoResult<void> close_after_fst();

 private:
  friend class PostingsSectionsWriter;

  common::IoResult<void> close_postings();
  common::IoResult<void> write_dictionary_type();
  void encode_doc_block();
  void append_block_max();
  void encode_position_block();

  common::CountingWriter postings_out_;   // counts from the first byte after the token count
  common::CountingWriter positions_out_;
  common::Writer& term_out_;
  schema::IndexRecordOption option_;
  bool has_positions_;
  termdict::TermInfoStoreWriter term_infos_;
  std::optional<fst::TermDictionaryBuilder> dictionary_;
  std::optional<fieldnorm::FieldnormReader> fieldnorms_;
  float average_fieldnorm_;

  bool term_open_ = false;
  fst::TermInfo term_info_;
  bool term_freqs_ = false;
  std::optional<scoring::Bm25TermWeight> bm25_;

  // Document block encoder, reused for every term.
  std::uint32_t docs_[kBlockLen];
  std::uint32_t freqs_[kBlockLen];
  std::size_t block_len_ = 0;
  std::uint32_t last_encoded_doc_ = 0;
  std::vector<std::uint8_t> skip_;
  std::vector<std::uint8_t> blocks_;
  std::uint8_t scratch_[packed_block_len(32)];

  // Positions encoder.
  std::uint32_t position_block_[kBlockLen];
  std::size_t position_block_len_ = 0;
  std::vector<std::uint8_t> position_widths_;
  std::vector<std::uint8_t> position_bytes_;
};

// One field's three sections written into memory, to be added to the files later; lets fields
// be serialized on several threads while the files still get them in field order.
struct FieldSections {
  common::VecWriter term;
  common::VecWriter postings;
  common::VecWriter positions;
};

// The three composite files of a new segment's inverted index.
class PostingsSectionsWriter {
 public:
  PostingsSectionsWriter(directory::WriteHandle term, directory::WriteHandle postings,
                         directory::WriteHandle positions);

  // Opens the field's sections (a field once per segment: a second open stops), writes the
  // field's total token count. The average field length for block maxima is total_tokens
  // over the fieldnorm reader's document count; without a reader, blocks carry no maxima.
  common::IoResult<std::unique_ptr<FieldSerializer>> open_field(
      schema::Field field, schema::IndexRecordOption option, std::uint64_t total_tokens,
      std::optional<fieldnorm::FieldnormReader> fieldnorms);
  // open_field writing into `out` (which must outlive the serializer) instead of the files;
  // add_field then copies the closed field's sections in, with the same bytes open_field gives.
  // With `without_dictionary`, new_term() builds no FST, nothing goes to `out.term` before
  // close_after_fst(), and the FST is written there apart.
  static common::IoResult<std::unique_ptr<FieldSerializer>> open_field_in_memory(
      FieldSections& out, schema::IndexRecordOption option, std::uint64_t total_tokens,
      std::optional<fieldnorm::FieldnormReader> fieldnorms, bool without_dictionary = false);
  // Adds the field's sections (a field once per segment, as open_field).
  common::IoResult<void> add_field(schema::Field field, const FieldSections& sections);
  // Closes ".term", then ".idx", then ".pos", stopping at the first error.
  common::IoResult<void> close();

 private:
  // Writes the token count and makes the field's serializer over the three outputs.
  static common::IoResult<std::unique_ptr<FieldSerializer>> start_field(
      common::Writer& term_out, common::Writer& postings_out, common::Writer& positions_out,
      schema::IndexRecordOption option, std::uint64_t total_tokens,
      std::optional<fieldnorm::FieldnormReader> fieldnorms, bool with_dictionary = true);

  directory::CompositeFileWriter terms_;
  directory::CompositeFileWriter postings_;
  directory::CompositeFileWriter positions_;
};

}  // namespace obrinda::postings
