#pragma once
// A parsed JSON document as the engine's record readers walk it. Every value keeps where it
// starts and ends in the text, so that record-level errors (missing or repeated members, wrong
// types) can name a line and column. Object members keep their order and their repeats.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/core/json_error.hpp"

namespace obrinda::core {

struct JsonPosition {
  std::size_t line = 0;
  std::size_t column = 0;
};

struct JsonMember;

struct JsonValue {
  enum class Kind : std::uint8_t { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // kUnsigned: every integer from 0 to 2^64 - 1
  std::int64_t signed_value = 0;     // kSigned: negative integers only
  double float_value = 0;            // kFloat: fractions, exponents and integers out of range
  std::string text;                  // kString
  std::vector<JsonValue> items;      // kArray
  std::vector<JsonMember> members;   // kObject, in text order
  JsonPosition start;                // the value's first character
  JsonPosition end;                  // its last character
};

struct JsonMember {
  std::string key;
  JsonPosition key_end;  // the closing quote of the key
  JsonValue value;
};

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
inline constexpr std::size_t kJsonMaxDepth = 128;

// Parses exactly one JSON document; only space, tab, line feed and carriage return may follow
// it ("trailing characters" otherwise). Strings must be valid UTF-8.
JsonResult<JsonValue> parse_json(std::string_view text);

// A value's description in type errors: "integer `5`", "floating point `1.5`",
// "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const JsonValue& value);

}  // namespace obrinda::core
