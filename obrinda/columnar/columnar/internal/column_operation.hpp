#pragma once
// Operation streams of the columnar writer: per column, a new-row operation before a row's
// first value, then the row's values. One metadata byte (bit 7 clear, bit 6 set for a value,
// bits 0-5 the payload length), then the payload. Numbers take only their significant bytes.
// The streams are written and read by the writer alone: a malformed one stops the process.

#include <cstdint>
#include <span>

#include "obrinda/columnar/column_values/internal/ip_addr.hpp"

namespace obrinda::columnar {

enum class NumericalKind : std::uint8_t;

// A numerical value: its kind and 64 bits (I64 two's complement, F64 IEEE-754).
struct NumericalValue {
  NumericalKind kind;
  std::uint64_t bits;
};

// Encoders: write one operation at `out` (room for 18 bytes) and return its length.
std::size_t encode_new_row(std::uint32_t row, std::uint8_t* out);
std::size_t encode_term_id(std::uint32_t term_id, std::uint8_t* out);
std::size_t encode_numerical(NumericalValue value, std::uint8_t* out);
std::size_t encode_bool(bool value, std::uint8_t* out);
std::size_t encode_ip(const Ipv6Addr& value, std::uint8_t* out);
inline constexpr std::size_t kMaxOperationLen = 18;

// One decoded operation.
struct ColumnOperation {
  bool is_value;                          // false: new row
  std::span<const std::uint8_t> payload;  // of a value; of a new row, the row's bytes
};

// Reads operations off the front of a buffer.
class ColumnOperationReader {
 public:
  explicit ColumnOperationReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
  // The next operation; false at the end of the buffer.
  bool next(ColumnOperation& op);

 private:
  std::span<const std::uint8_t> rest_;
};

// Payload decoders.
std::uint32_t decode_row(std::span<const std::uint8_t> payload);
std::uint32_t decode_term_id(std::span<const std::uint8_t> payload);
NumericalValue decode_numerical(std::span<const std::uint8_t> payload);
bool decode_bool(std::span<const std::uint8_t> payload);
Ipv6Addr decode_ip(std::span<const std::uint8_t> payload);

}  // namespace obrinda::columnar
