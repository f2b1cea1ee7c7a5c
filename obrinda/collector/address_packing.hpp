#pragma once
// A hit's address (segment_ord, doc_id) as one 32-bit number in the same order: the segment in
// the high bits, the document in as few low bits as the largest segment needs. A merge of
// 100,000 candidates holds them in 8 bytes each instead of 12.

#include <bit>
#include <cstdint>
#include <optional>

#include "obrinda/core/doc_id.hpp"

namespace obrinda::collector {

class AddressPacking {
 public:
  // The packing for `segments` segments of at most `max_doc` documents each; nothing when 32 bits
  // cannot hold every such address.
  static std::optional<AddressPacking> fit(std::uint64_t segments, std::uint64_t max_doc) {
    const int doc_bits = std::bit_width(max_doc > 0 ? max_doc - 1 : 0);
    const int segment_bits = std::bit_width(segments > 0 ? segments - 1 : 0);
    if (doc_bits + segment_bits > 32) return std::nullopt;
    return AddressPacking(doc_bits, segment_bits);
  }

  // Whether the address is one the packing was made for (a damaged segment may answer larger ids).
  bool holds(std::uint32_t segment_ord, DocId doc) const {
    return (std::uint64_t{segment_ord} >> segment_bits_) == 0 && (std::uint64_t{doc} >> doc_bits_) == 0;
  }
  // Requires: holds(segment_ord, doc).
  std::uint32_t pack(std::uint32_t segment_ord, DocId doc) const {
    return static_cast<std::uint32_t>(std::uint64_t{segment_ord} << doc_bits_ | doc);
  }
  HitAddress unpack(std::uint32_t packed) const {
    return HitAddress{static_cast<std::uint32_t>(std::uint64_t{packed} >> doc_bits_),
                      static_cast<DocId>(packed & ((std::uint64_t{1} << doc_bits_) - 1))};
  }

 private:
  AddressPacking(int doc_bits, int segment_bits) : doc_bits_(doc_bits), segment_bits_(segment_bits) {}
  int doc_bits_;
  int segment_bits_;
};

}  // namespace obrinda::collector
