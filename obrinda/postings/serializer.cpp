/*
 * Writes one field's postings, positions and term dictionary. For each term the calls run
 * new_term, write_doc with ascending documents, then close_term; the field ends with close(), or
 * with close_after_fst() when it was started without a dictionary. Documents gather in blocks of
 * kBlockLen: a full block is bit-packed and gets an entry in the skip data, and the remainder
 * becomes vints. A term's bytes wait in memory until close_term, because the skip data precedes
 * the blocks but is complete only after the last one.
 */
#include "obrinda/postings/serializer.hpp"

#include <algorithm>
#include <string>

#include "obrinda/common/vint.hpp"

namespace obrinda::postings {

namespace {

// Lowest byte first: 258 becomes 2, 1, 0, 0.
void append_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

common::IoResult<std::unique_ptr<FieldSerializer>> PostingsSectionsWriter::start_field(
    common::Writer& term_out, common::Writer& postings_out, common::Writer& positions_out,
    schema::IndexRecordOption option, std::uint64_t total_tokens,
    std::optional<fieldnorm::FieldnormReader> fieldnorms, bool with_dictionary) {
  std::uint8_t tokens[8];
  // The token total takes the first eight bytes of the field's postings, ahead of every term,
  // lowest byte first.
  for (int i = 0; i < 8; ++i) tokens[i] = static_cast<std::uint8_t>(total_tokens >> (8 * i));
  if (auto w = postings_out.write_all(std::span<const std::uint8_t>(tokens)); !w) {
    return std::unexpected(w.error());
  }
  float average = 0.0f;
  if (fieldnorms) {
    // Mean number of tokens per document, which new_term passes on to the BM25 weight.
    average = static_cast<float>(total_tokens) / static_cast<float>(fieldnorms->num_docs());
  }
  auto serializer = std::make_unique<FieldSerializer>(
      FieldSerializer::Key(), term_out, postings_out, positions_out, option, std::move(fieldnorms), average);
  if (!with_dictionary) return serializer;
  // The builder is given the serializer's own term_infos_, so the serializer has to exist first.
  // Without a dictionary, new_term ignores its keys and the field must end with close_after_fst().
  auto dictionary = fst::TermDictionaryBuilder::create(term_out, serializer->term_infos_);
  if (!dictionary) return std::unexpected(dictionary.error());
  serializer->dictionary_.emplace(std::move(*dictionary));
  return serializer;
}

FieldSerializer::FieldSerializer(Key, common::Writer& term_out, common::Writer& postings_out,
                                 common::Writer& positions_out, schema::IndexRecordOption option,
                                 std::optional<fieldnorm::FieldnormReader> fieldnorms,
                                 float average_fieldnorm)
    : postings_out_(postings_out),
      positions_out_(positions_out),
      term_out_(term_out),
      option_(option),
      has_positions_(option == schema::IndexRecordOption::kWithFreqsAndPositions),
      fieldnorms_(std::move(fieldnorms)),
      average_fieldnorm_(average_fieldnorm) {
  if (has_positions_) position_bytes_.reserve(128'000);
}

common::IoResult<void> FieldSerializer::new_term(std::span<const std::uint8_t> key,
                                                 std::uint32_t term_doc_freq,
                                                 bool record_term_freq) {
  // Closing is what writes a term's buffers and empties them, so opening another term early would
  // mix the two terms' postings.
  if (term_open_) common::fatal("Called new_term, while the previous term was not closed.");
  term_open_ = true;
  block_len_ = 0;
  last_encoded_doc_ = 0;
  term_info_ = fst::TermInfo{};
  // Start and end are both the current write offset, as nothing of this term has been written yet;
  // close_term moves the end.
  term_info_.postings_start = term_info_.postings_end = postings_out_.written_bytes();
  term_info_.positions_start = term_info_.positions_end =
      has_positions_ ? positions_out_.written_bytes() : 0;
  if (dictionary_) {
    if (auto inserted = dictionary_->insert_term(key); !inserted) return inserted;
  }
  bm25_.reset();
  // Both must agree: a term recorded without frequencies gets none even in a field whose option
  // has them.
  term_freqs_ = record_term_freq && option_ != schema::IndexRecordOption::kBasic;
  if (term_freqs_ && fieldnorms_ && fieldnorms_->num_docs() != 0) {
    // The document frequency is needed up front, because each block's best score is worked out
    // while documents are still arriving.
    bm25_ = scoring::build_bm25_term_weight(term_doc_freq, fieldnorms_->num_docs(), average_fieldnorm_);
  }
  return {};
}

void FieldSerializer::write_doc(std::uint32_t doc, std::uint32_t term_freq,
                                std::span<const std::uint32_t> position_deltas) {
  ++term_info_.doc_freq;
  docs_[block_len_] = doc;
  freqs_[block_len_] = term_freq;
  // The block is encoded as soon as it fills, so the arrays have room for the next document.
  if (++block_len_ == kBlockLen) encode_doc_block();
  if (!has_positions_) return;
  if (position_deltas.size() != term_freq) {
    common::fatal("assertion failed: term_freq as usize == position_deltas.len()");
  }
  // Position blocks ignore document boundaries: one block can hold deltas of several documents,
  // and a document can span several blocks.
  for (std::uint32_t delta : position_deltas) {
    position_block_[position_block_len_] = delta;
    if (++position_block_len_ == kBlockLen) encode_position_block();
  }
}

void FieldSerializer::encode_doc_block() {
  // Here 0 means that no block came before. A full block of strictly ascending documents ends
  // above 0, so the value cannot be mistaken for a real last document.
  const bool has_predecessor = last_encoded_doc_ != 0;
  const std::uint32_t bits = block_num_bits_strictly_sorted(docs_, last_encoded_doc_, has_predecessor);
  // The width shares its byte with kStrictDeltaFlag, so it has to stay below 32.
  if (bits >= 32) common::fatal("bitwidth needs to be less than 32, but got " + std::to_string(bits));
  const std::size_t len = pack_block_strictly_sorted(docs_, last_encoded_doc_, has_predecessor, bits, scratch_);
  last_encoded_doc_ = docs_[kBlockLen - 1];
  // A block's skip entry starts with its last document and the width byte. With frequencies there
  // follow their width, the sum of frequencies if the field has positions, and two bytes for the
  // block maximum.
  append_le32(skip_, last_encoded_doc_);
  skip_.push_back(static_cast<std::uint8_t>(bits) | kStrictDeltaFlag);
  blocks_.insert(blocks_.end(), scratch_, scratch_ + len);
  if (term_freqs_) {
    std::uint32_t minus_one[kBlockLen];
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kBlockLen; ++i) {
      // A document in the list has a frequency of at least 1, so storing one less saves bits: a
      // block of all ones packs at width 0.
      minus_one[i] = freqs_[i] - 1;
      sum += freqs_[i];
    }
    const std::uint32_t tf_bits = block_num_bits(minus_one);
    const std::size_t tf_len = pack_block(minus_one, tf_bits, scratch_);
    blocks_.insert(blocks_.end(), scratch_, scratch_ + tf_len);
    skip_.push_back(static_cast<std::uint8_t>(tf_bits));
    // The sum is the number of positions the block covers, which lets a reader skip the block and
    // still know where the next one's positions begin.
    if (has_positions_) append_le32(skip_, sum);
    append_block_max();
  }
  block_len_ = 0;
}

// Records the fieldnorm id and frequency of the block's best-scoring document. Two zero bytes are
// written when there is no weight, so that skip entries keep the same length.
void FieldSerializer::append_block_max() {
  if (!bm25_ || !fieldnorms_) {
    skip_.push_back(0);
    skip_.push_back(0);
    return;
  }
  const auto& cache = bm25_->cache();
  auto factor = [&](std::uint8_t id, std::uint32_t tf) {
    const float f = static_cast<float>(tf);
    // The part of BM25 that varies by document. With cache values 1 and 4, frequency 2 gives 2/3
    // and frequency 4 gives 1/2, so the first wins despite fewer occurrences.
    return f / (f + cache[id]);
  };
  std::uint8_t best_id = fieldnorms_->fieldnorm_id(docs_[0]);
  std::uint32_t best_tf = freqs_[0];
  for (std::size_t i = 1; i < kBlockLen; ++i) {
    const std::uint8_t id = fieldnorms_->fieldnorm_id(docs_[i]);
    // Ties, and factors that cannot be compared, go to the later document.
    if (!(factor(best_id, best_tf) > factor(id, freqs_[i]))) {
      best_id = id;
      best_tf = freqs_[i];
    }
  }
  skip_.push_back(best_id);
  // The frequency has one byte here, so 300 is stored as 255.
  skip_.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(best_tf, 255)));
}

void FieldSerializer::encode_position_block() {
  const std::uint32_t bits = block_num_bits(position_block_);
  const std::size_t len = pack_block(position_block_, bits, scratch_);
  // Widths are kept apart from the packed data because close_term writes all of them ahead of it.
  position_widths_.push_back(static_cast<std::uint8_t>(bits));
  position_bytes_.insert(position_bytes_.end(), scratch_, scratch_ + len);
  position_block_len_ = 0;
}

common::IoResult<void> FieldSerializer::close_term() {
  // Makes closing twice harmless, so close_postings can call this whether or not the last term was
  // closed.
  if (!term_open_) return {};
  if (block_len_ > 0) {
    // The vint tail continues from the last packed block, or from 0 without one: documents 5 and 9
    // alone are written as 5 and 4.
    std::uint32_t previous = last_encoded_doc_;
    for (std::size_t i = 0; i < block_len_; ++i) {
      common::write_vint_bytes(docs_[i] - previous, blocks_);
      previous = docs_[i];
    }
    if (term_freqs_) {
      // Unlike in packed blocks, tail frequencies are written whole, not less one, and after all
      // the documents.
      for (std::size_t i = 0; i < block_len_; ++i) common::write_vint_bytes(freqs_[i], blocks_);
    }
    block_len_ = 0;
  }
  // Below kBlockLen documents no block was packed, so there is no skip data and not even its
  // length is written. The term's doc_freq tells a reader which case applies.
  if (term_info_.doc_freq >= kBlockLen) {
    if (auto w = common::write_vint(skip_.size(), postings_out_); !w) return w;
    if (auto w = postings_out_.write_all(skip_); !w) return w;
  }
  if (auto w = postings_out_.write_all(blocks_); !w) return w;
  skip_.clear();
  blocks_.clear();
  bm25_.reset();
  term_info_.postings_end = postings_out_.written_bytes();

  if (has_positions_) {
    // Positions short of a full block follow the packed ones as vints. The count of widths written
    // below tells how many blocks come before them.
    for (std::size_t i = 0; i < position_block_len_; ++i) {
      common::write_vint_bytes(position_block_[i], position_bytes_);
    }
    position_block_len_ = 0;
    if (auto w = common::write_vint(position_widths_.size(), positions_out_); !w) return w;
    if (auto w = positions_out_.write_all(position_widths_); !w) return w;
    if (auto w = positions_out_.write_all(position_bytes_); !w) return w;
    position_widths_.clear();
    position_bytes_.clear();
    term_info_.positions_end = positions_out_.written_bytes();
  }
  term_open_ = false;
  // Comes last because the term info needs the final end offsets and document count.
  return term_infos_.write_term_info(term_info_);
}

common::IoResult<void> FieldSerializer::close() {
  // The last term has to be closed before the dictionary is finished, since closing is what adds
  // its info to term_infos_.
  if (auto closed = close_postings(); !closed) return closed;
  if (!dictionary_) common::fatal("FieldSerializer::close without a dictionary");
  if (auto finished = dictionary_->finish(); !finished) return finished;
  return write_dictionary_type();
}

common::IoResult<void> FieldSerializer::close_after_fst() {
  if (dictionary_) common::fatal("FieldSerializer::close_after_fst with a dictionary");
  if (auto closed = close_postings(); !closed) return closed;
  // Only the term info store is written here, from what close_term gathered; the type code then
  // follows as in close().
  if (auto stored = fst::TermDictionaryBuilder::write_store(term_out_, term_infos_); !stored) return stored;
  return write_dictionary_type();
}

common::IoResult<void> FieldSerializer::close_postings() {
  if (auto closed = close_term(); !closed) return closed;
  if (has_positions_) {
    if (auto f = positions_out_.flush(); !f) return f;
  }
  return postings_out_.flush();
}

// Ends the term output with the dictionary type as four bytes, lowest first, so it must be the
// last write of both closing paths.
common::IoResult<void> FieldSerializer::write_dictionary_type() {
  std::uint8_t type[4];
  for (int i = 0; i < 4; ++i) type[i] = static_cast<std::uint8_t>(kTermDictionaryTypeFst >> (8 * i));
  return term_out_.write_all(std::span<const std::uint8_t>(type));
}

PostingsSectionsWriter::PostingsSectionsWriter(directory::WriteHandle term,
                                               directory::WriteHandle postings,
                                               directory::WriteHandle positions)
    : terms_(std::move(term)), postings_(std::move(postings)), positions_(std::move(positions)) {}

common::IoResult<std::unique_ptr<FieldSerializer>> PostingsSectionsWriter::open_field(
    schema::Field field, schema::IndexRecordOption option, std::uint64_t total_tokens,
    std::optional<fieldnorm::FieldnormReader> fieldnorms) {
  // The same field id keys the section in all three outputs, as it does in add_field.
  common::Writer& term_out = terms_.open_section({field.id, 0});
  common::Writer& postings_out = postings_.open_section({field.id, 0});
  common::Writer& positions_out = positions_.open_section({field.id, 0});
  return start_field(term_out, postings_out, positions_out, option, total_tokens, std::move(fieldnorms));
}

// Builds the field into the buffers of out, which has to outlive the serializer because that
// writes through references. add_field copies the finished bytes into the real outputs later.
common::IoResult<std::unique_ptr<FieldSerializer>> PostingsSectionsWriter::open_field_in_memory(
    FieldSections& out, schema::IndexRecordOption option, std::uint64_t total_tokens,
    std::optional<fieldnorm::FieldnormReader> fieldnorms, bool without_dictionary) {
  return start_field(out.term, out.postings, out.positions, option, total_tokens, std::move(fieldnorms),
                     !without_dictionary);
}

// Call it once the field's serializer has been closed, as the sections are taken as they stand. An
// error stops it, leaving the later outputs without this field.
common::IoResult<void> PostingsSectionsWriter::add_field(schema::Field field, const FieldSections& sections) {
  if (auto added = terms_.add_section(field.id, sections.term.bytes()); !added) return added;
  if (auto added = postings_.add_section(field.id, sections.postings.bytes()); !added) return added;
  return positions_.add_section(field.id, sections.positions.bytes());
}

// Closes terms, postings and positions in turn; the first failure leaves the ones after it
// unclosed.
common::IoResult<void> PostingsSectionsWriter::close() {
  if (auto c = terms_.close(); !c) return c;
  if (auto c = postings_.close(); !c) return c;
  return positions_.close();
}

}  // namespace obrinda::postings
