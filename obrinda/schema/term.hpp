#pragma once
// Terms: one field plus one typed value, the unit of the term dictionaries. The value bytes start
// with a one-byte type code; numbers are written big-endian through order-preserving maps, so
// comparing the bytes compares the values.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/schema/field.hpp"

namespace obrinda::schema {

class Schema;

// The type codes, in declaration order.
enum class ValueType : char {
  kStr = 's',
  kU64 = 'u',
  kI64 = 'i',
  kF64 = 'f',
  kBool = 'o',
  kDate = 'd',
  kFacet = 'h',
  kBytes = 'b',
  kJson = 'j',
  kIpAddr = 'p',
};

// The type of a code byte; nullopt for any other byte.
std::optional<ValueType> value_type_from_code(std::uint8_t code);
// "Str", "U64", ...: the debug name.
std::string_view value_type_name(ValueType type);

// An IPv6 address (IPv4 addresses as IPv4-mapped), in network order.
using IpV6Bytes = std::array<std::uint8_t, 16>;

// Field id plus value bytes; the value bytes always start with a valid type code.
class Term {
 public:
  static Term from_field_text(Field field, std::string_view text);
  static Term from_field_u64(Field field, std::uint64_t value);
  static Term from_field_i64(Field field, std::int64_t value);
  static Term from_field_f64(Field field, double value);
  static Term from_field_bool(Field field, bool value);
  // `nanos`: nanoseconds since 1970-01-01T00:00:00Z.
  static Term from_field_date(Field field, std::int64_t nanos);
  // `encoded`: the facet's segments joined by byte 0.
  static Term from_field_facet(Field field, std::string_view encoded);
  static Term from_field_bytes(Field field, std::string_view bytes);
  static Term from_field_ip_addr(Field field, const IpV6Bytes& address);
  // Just the code byte; builders append the value (a JSON path, term_append_u64, ...).
  static Term with_type(Field field, ValueType type);
  // Requires: `bytes` starts with a valid type code; the program stops otherwise.
  static Term from_value_bytes(Field field, std::string bytes);

  Field field() const { return field_; }
  ValueType type() const;
  // Code byte and value.
  std::string_view value_bytes() const { return bytes_; }
  // The value without its code: the term dictionary key.
  std::string_view dictionary_key() const { return std::string_view(bytes_).substr(1); }

  // Appends raw bytes to the value (a JSON path, its 0x00 terminator, a nested code...).
  void append_bytes(std::string_view bytes) { bytes_.append(bytes); }

  // The value when the term has that type and a well-formed value part.
  std::optional<std::string_view> as_str() const;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_date() const;
  std::optional<std::string_view> as_facet() const;
  std::optional<std::string_view> as_bytes() const;
  std::optional<IpV6Bytes> as_ip_addr() const;

  friend bool operator==(const Term&, const Term&) = default;
  // Field first, then the value bytes byte by byte.
  friend std::strong_ordering operator<=>(const Term& a, const Term& b);

 private:
  Term(Field field, std::string bytes) : field_(field), bytes_(std::move(bytes)) {}

  Field field_;
  std::string bytes_;
};

Term make_text_term(Field field, std::string_view text);

// Append the code byte and the 8 order-preserving value bytes.
void term_append_u64(Term& term, std::uint64_t value);
void term_append_i64(Term& term, std::int64_t value);
void term_append_f64(Term& term, double value);

// The order-preserving maps of the 8-byte values, and back.
std::uint64_t i64_to_term_u64(std::int64_t value);
std::int64_t term_u64_to_i64(std::uint64_t value);
std::uint64_t f64_to_term_u64(double value);
double term_u64_to_f64(std::uint64_t value);

// The JSON path of a Json term (the bytes before the first 0x00); nullopt for other types and
// for a Json term without terminator.
std::optional<std::string> term_json_path(const Term& term);

// `field_name` (the name of the term's field in the schema), then "." and the JSON path when
// the term has one.
std::string term_field_path(const Term& term, std::string_view field_name);
// The same with the name of the term's field in `schema`. Requires: the field is the schema's.
std::string term_field_path(const Term& term, const Schema& schema);

// On value bytes (code first). The nested type of a Json value; nullopt when the value is not
// Json, holds no terminator or its nested code is not a type code.
std::optional<ValueType> json_value_type(std::string_view value_bytes);
// The value without its code; for a Json value with terminator, the nested value without path,
// terminator and nested code; for one without, everything after the code.
std::string term_value_bytes(std::string_view value_bytes);
// For a Json value, the bytes after the path terminator (nested code and value).
// Requires: a Json value holding a terminator.
std::string_view json_term_value_part(std::string_view value_bytes);

// The u64 that fast-field range comparisons use: the 8 mapped bytes of a U64, I64, F64 or Date
// term read big-endian. Anything else fails with InvalidArgument.
core::EngineResult<std::uint64_t> term_as_fast_value(const Term& term);

// "Term(field=1, type=Str, \"readme\")".
std::string format_term_debug(const Term& term);
// "type=Str, \"readme\"": the same without the field part and the parentheses.
std::string format_term_value_debug(std::string_view value_bytes);

// A facet's text form: "/" before each segment of the encoded facet, '/' and '\' inside a
// segment written as "\/". The empty facet is "/".
std::string facet_text_form(std::string_view encoded);

}  // namespace obrinda::schema
