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
  Basic = 0,                  // document ids only
  WithFreqs = 1,              // plus term frequencies
  WithFreqsAndPositions = 2,  // plus positions
};

// Field types in declaration order; the numbers are stored.
enum class FieldType : std::uint8_t {
  Text = 0,
  U64 = 1,
  I64 = 2,
  F64 = 3,
  Bool = 4,
  Date = 5,
  Facet = 6,
  Bytes = 7,
  JsonObject = 8,
  IpAddr = 9,
};

}  // namespace obrinda::schema
