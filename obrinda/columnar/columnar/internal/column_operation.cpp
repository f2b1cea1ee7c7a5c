/*
 * Turns rows and values into length-prefixed operations and back. Each encoder writes its payload
 * after the metadata byte and returns the total length, by which the caller advances. On the way
 * back, the reader splits the buffer into operations without looking inside the payloads, and the
 * caller picks the decoder that matches the column's type. Nothing in an operation names that
 * type, so encoder and decoder must be chosen alike.
 */
#include "obrinda/columnar/columnar/internal/column_operation.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "obrinda/columnar/columnar/dynamic_column.hpp"
#include "obrinda/common/io_error.hpp"

namespace obrinda::columnar {
namespace {

constexpr std::uint8_t kValueBit = 0x40;

// Little-endian bytes of v up to its highest non-zero byte; none for 0.
std::size_t minimal_bytes(std::uint64_t v, std::uint8_t* out) {
  // Rounds the used bits up to whole bytes. For 300 there are 55 leading zeros, so (9 + 7) / 8 = 2
  // bytes, 0x2C then 0x01; for 0 it is 7 / 8 = 0 bytes.
  const std::size_t n = (64 - static_cast<std::size_t>(std::countl_zero(v)) + 7) / 8;
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return n;
}

// Takes at most 8 bytes, since a ninth would shift by 64; the decoders check sizes first. No bytes
// give 0, matching minimal_bytes.
std::uint64_t le_value(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
  return v;
}

[[noreturn]] void malformed(const char* what) { common::fatal(std::string("Malformed column operation: ") + what); }

}  // namespace

// Row 0 is the single byte 0x00, and row 300 is 0x02 0x2C 0x01.
std::size_t encode_new_row(std::uint32_t row, std::uint8_t* out) {
  const std::size_t n = minimal_bytes(row, out + 1);
  out[0] = static_cast<std::uint8_t>(n);
  return 1 + n;
}

std::size_t encode_term_id(std::uint32_t term_id, std::uint8_t* out) {
  const std::size_t n = minimal_bytes(term_id, out + 1);
  out[0] = static_cast<std::uint8_t>(kValueBit | n);
  return 1 + n;
}

std::size_t encode_numerical(NumericalValue value, std::uint8_t* out) {
  out[1] = static_cast<std::uint8_t>(value.kind);
  std::size_t n;
  switch (value.kind) {
    case NumericalKind::kI64: {
      const auto v = static_cast<std::int64_t>(value.bits);
      // Zigzag keeps small negative numbers short by moving the sign to bit 0: -3 becomes -6 xor
      // all ones, which is 5, one byte instead of eight.
      const auto zigzag = static_cast<std::uint64_t>(v) << 1 ^ static_cast<std::uint64_t>(v >> 63);
      n = minimal_bytes(zigzag, out + 2);
      break;
    }
    case NumericalKind::kU64: n = minimal_bytes(value.bits, out + 2); break;
    default:
      // Doubles keep all 8 bytes, as sign and exponent sit in the top bits and leading zero bytes
      // are rare.
      std::memcpy(out + 2, &value.bits, 8);
      n = 8;
  }
  // The payload length includes the kind byte, hence 1 + n.
  out[0] = static_cast<std::uint8_t>(kValueBit | (1 + n));
  return 2 + n;
}

std::size_t encode_bool(bool value, std::uint8_t* out) {
  out[0] = kValueBit | 1;
  out[1] = value ? 1 : 0;
  return 2;
}

std::size_t encode_ip(const Ipv6Addr& value, std::uint8_t* out) {
  out[0] = kValueBit | 16;
  std::memcpy(out + 1, value.octets.data(), 16);
  return 17;
}

bool ColumnOperationReader::next(ColumnOperation& op) {
  if (rest_.empty()) return false;
  const std::uint8_t meta = rest_[0];
  if (meta & 0x80) common::fatal("Invalid op metadata byte");
  const std::size_t len = meta & 0x3F;
  // Checked before the cut below: metadata 0x42 promises 2 payload bytes, so at least 3 must be
  // left.
  if (len + 1 > rest_.size()) malformed("payload past the end");
  op.is_value = (meta & kValueBit) != 0;
  // A view into the buffer, not a copy, so the buffer must outlive the operation.
  op.payload = rest_.subspan(1, len);
  rest_ = rest_.subspan(1 + len);
  return true;
}

std::uint32_t decode_row(std::span<const std::uint8_t> payload) {
  if (payload.size() > 4) malformed("row over 4 bytes");
  return static_cast<std::uint32_t>(le_value(payload));
}

std::uint32_t decode_term_id(std::span<const std::uint8_t> payload) {
  if (payload.size() > 4) malformed("term id over 4 bytes");
  return static_cast<std::uint32_t>(le_value(payload));
}

NumericalValue decode_numerical(std::span<const std::uint8_t> payload) {
  // Nine bytes are the kind and up to 8 of value, which keeps le_value within 64 bits.
  if (payload.empty() || payload[0] > 2 || payload.size() > 9) malformed("numerical value");
  const auto kind = static_cast<NumericalKind>(payload[0]);
  const std::uint64_t u = le_value(payload.subspan(1));
  // Undoes the zigzag: 5 gives 2 xor all ones, which is -3 in two's complement.
  if (kind == NumericalKind::kI64) return {kind, (u >> 1) ^ (0 - (u & 1))};
  return {kind, u};
}

bool decode_bool(std::span<const std::uint8_t> payload) {
  if (payload.empty()) malformed("empty bool");
  return payload[0] == 1;
}

Ipv6Addr decode_ip(std::span<const std::uint8_t> payload) {
  if (payload.size() < 16) malformed("ip address under 16 bytes");
  Ipv6Addr ip;
  std::memcpy(ip.octets.data(), payload.data(), 16);
  return ip;
}

}  // namespace obrinda::columnar
