#pragma once
// Document ids: unsigned 32 bits, local to one segment, below END_DOC; and the address of a
// hit in a searcher.

#include <compare>
#include <cstdint>

namespace obrinda {

using DocId = std::uint32_t;

// The id an exhausted cursor reports; every real document id is below it.
inline constexpr DocId kEndDoc = 2'147'483'647;

// A document of a searcher: the segment's position in the searcher's list, then its id there.
struct HitAddress {
  std::uint32_t segment_ord = 0;
  DocId doc_id = 0;

  friend auto operator<=>(const HitAddress&, const HitAddress&) = default;
};

}  // namespace obrinda
