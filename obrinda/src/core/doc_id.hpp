#pragma once
// Document ids: unsigned 32 bits, local to one segment, below END_DOC.

#include <cstdint>

namespace obrinda {

using DocId = std::uint32_t;

// The id an exhausted cursor reports; every real document id is below it.
inline constexpr DocId kEndDoc = 2'147'483'647;

}  // namespace obrinda
