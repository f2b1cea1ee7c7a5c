/*
 * Walks the set bits of a bit set in ascending order, one 64-bit word at a time. Visited bits are
 * cleared from a copy of the current word, so the set itself stays unchanged. Construction already
 * places the stream on the first document.
 */
#include "obrinda/query/internal/bitset_stream.hpp"

#include <bit>

namespace obrinda::query {

BitSetDocStream::BitSetDocStream(common::BitSet bits) : bits_(std::move(bits)) {
  if (bits_.max_value() != 0) seek_word(0, 0);
}

// Needs a non-zero word_. With bucket 1 and word_ 0b1010, doc_ becomes 64 + 1 = 65 and 0b1000
// remains.
DocId BitSetDocStream::pop_lowest() {
  const auto bit = static_cast<std::uint32_t>(std::countr_zero(word_));
  word_ &= word_ - 1;
  doc_ = bucket_ * 64 + bit;
  return doc_;
}

DocId BitSetDocStream::seek_word(std::uint32_t bucket, std::uint32_t from_bit) {
  const auto words = bits_.words();
  if (bucket < words.size()) {
    const std::uint64_t word = from_bit == 0 ? words[bucket] : words[bucket] & (~std::uint64_t{0} << from_bit);
    if (word != 0) {
      bucket_ = bucket;
      word_ = word;
      return pop_lowest();
    }
  }
  auto next = bits_.first_non_empty_word(bucket + 1);
  if (!next) {
    word_ = 0;
    doc_ = kEndDoc;
    return doc_;
  }
  bucket_ = *next;
  word_ = words[*next];
  return pop_lowest();
}

DocId BitSetDocStream::next_doc() {
  if (doc_ == kEndDoc) return kEndDoc;
  if (word_ != 0) return pop_lowest();
  return seek_word(bucket_ + 1, 0);
}

DocId BitSetDocStream::skip_to_doc(DocId target) {
  if (doc_ >= target) return doc_;
  if (target >= bits_.max_value()) {
    word_ = 0;
    doc_ = kEndDoc;
    return doc_;
  }
  const std::uint32_t bucket = target / 64;
  // Target 70 means bucket 1 with bits below 6 masked off.
  if (bucket > bucket_) return seek_word(bucket, target % 64);
  while (doc_ < target) next_doc();
  return doc_;
}

}  // namespace obrinda::query
