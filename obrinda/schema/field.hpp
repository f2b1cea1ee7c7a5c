#pragma once
// The schema's basic vocabulary, shared by every part of the engine that names a field.

#include <compare>
#include <cstdint>

namespace obrinda::schema {

// A field's id: its position in the schema's field list.
struct Field {
  std::uint32_t id = 0;

  friend auto operator<=>(const Field&, const Field&) = default;
};

// What a field's postings hold; the order is meaningful (a reader may ask for less).
enum class IndexRecordOption : std::uint8_t {
  kBasic = 0,                  // document ids only
  kWithFreqs = 1,              // plus term frequencies
  kWithFreqsAndPositions = 2,  // plus positions
};

// Field types in declaration order; the numbers are stored.
enum class FieldType : std::uint8_t {
  kText = 0,
  kU64 = 1,
  kI64 = 2,
  kF64 = 3,
  kBool = 4,
  kDate = 5,
  kFacet = 6,
  kBytes = 7,
  kJsonObject = 8,
  kIpAddr = 9,
};

}  // namespace obrinda::schema
