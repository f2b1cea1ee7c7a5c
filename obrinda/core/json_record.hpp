#pragma once
// Reading the engine's JSON records with one rule set: a record is an object whose members
// come in any order (unknown ones skipped, a repeated one refused, missing ones reported when
// the object closes) or an array holding the members in declaration order. Plus the typed
// value readers and the error texts they share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "obrinda/core/json_value.hpp"

namespace obrinda::core {

struct RecordField {
  std::string_view name;
  bool required = true;  // false: the record has a default for it
};

struct RecordShape {
  std::string_view struct_name;  // "Footer", "Version", ...: named in type and length errors
  std::span<const RecordField> fields;  // in declaration order
};

// Calls `on_field(i, value)` for every field present, in text order, stopping at its first
// error. A field given twice fails with "duplicate field `name`" before its second value is
// read; after the last member the first missing required field, in declaration order, fails
// with "missing field `name`". In the array form a missing required field i fails with
// "invalid length i, expected struct Name with N elements", and an array longer than the
// record with its own length in place of i. Anything else fails with
// "invalid type: <value>, expected struct Name".
JsonResult<void> read_record(const JsonValue& value, const RecordShape& shape,
                             const std::function<JsonResult<void>(std::size_t, const JsonValue&)>& on_field);

// Typed values; a wrong type fails with "invalid type: <value>, expected <type>", an integer
// out of range with "invalid value: integer `N`, expected <type>".
JsonResult<std::uint32_t> read_u32(const JsonValue& value);
JsonResult<std::uint64_t> read_u64(const JsonValue& value);
JsonResult<bool> read_bool(const JsonValue& value);
JsonResult<std::string> read_string(const JsonValue& value);

// A unit variant by name: a string, or an object with exactly one member named after the
// variant whose value is null or {}. Returns the index in `names`. Fails with the unknown-variant
// error, "invalid value: map, expected map with a single key", or
// "invalid type: <value>, expected string or map".
JsonResult<std::size_t> read_unit_variant(const JsonValue& value,
                                          std::span<const std::string_view> names);

// Error builders, each with the reader's text.
JsonError json_invalid_type(const JsonValue& value, std::string_view expected);
JsonError json_invalid_value(const JsonValue& value, std::string_view expected);
JsonError json_invalid_length(std::size_t length, std::string_view expected, JsonPosition at);
JsonError json_missing_field(std::string_view name, JsonPosition at);
JsonError json_duplicate_field(std::string_view name, JsonPosition at);
// "unknown variant `x`, expected `a`", "... expected `a` or `b`",
// "... expected one of `a`, `b`, `c`", "... there are no variants".
JsonError json_unknown_variant(std::string_view variant, std::span<const std::string_view> expected,
                               JsonPosition at);
// A message of the caller's at a position.
JsonError json_custom_error(std::string message, JsonPosition at);

}  // namespace obrinda::core
