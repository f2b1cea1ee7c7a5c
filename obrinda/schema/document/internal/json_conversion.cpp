/*
 * Maps a parsed JSON tree onto owned document values, recursing through arrays and objects.
 * Scalars convert directly, except that a string starting with a digit is first tried as a
 * date-time. The first failure in a nested value ends the whole conversion and is handed up
 * unchanged, so no partial tree comes out.
 */
#include "obrinda/schema/document/internal/json_conversion.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "obrinda/core/rfc3339.hpp"

namespace obrinda::schema::document {
namespace {

// Cheap gate: text without a leading digit never reaches the date parser.
bool starts_with_digit(std::string_view text) {
  return !text.empty() && text.front() >= '0' && text.front() <= '9';
}

// Whether `text` is an RFC 3339 date-time that parses once its year is moved into range:
// then the date itself was valid and only its year left the representable range.
bool is_out_of_range_date(std::string_view text) {
  if (text.size() < 5 || text[4] != '-') return false;
  int year = 0;
  for (int i = 0; i < 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    year = year * 10 + (text[i] - '0');
  }
  // Within 1678 to 2261 a failed parse can't be due to range, so the text stays a String. 1677 and
  // 2262 are only partly representable and go on to the second parse.
  if (year > 1677 && year < 2262) return false;
  std::string moved(text);
  moved.replace(0, 4, "2000");  // a leap year, so Feb 29 stays valid
  return core::parse_rfc3339_nanos(moved).has_value();
}

}  // namespace

DeserializeResult<OwnedValue> convert_to_owned_value(const core::JsonValue& json) {
  using K = core::JsonValue::Kind;
  switch (json.kind) {
    case K::kNull: return OwnedValue{NullValue{}};
    case K::kBool: return OwnedValue{json.boolean};
    case K::kUnsigned:
      // 9223372036854775807 becomes I64, 9223372036854775808 stays U64.
      if (json.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return OwnedValue{static_cast<std::int64_t>(json.unsigned_value)};
      }
      return OwnedValue{json.unsigned_value};
    case K::kSigned: return OwnedValue{json.signed_value};
    case K::kFloat: return OwnedValue{json.float_value};
    case K::kString:
      if (starts_with_digit(json.text)) {
        if (auto nanos = core::parse_rfc3339_nanos(json.text)) return OwnedValue{DateTime{*nanos}};
        if (is_out_of_range_date(json.text)) {
          return std::unexpected(DeserializeError::custom(
              "date-time out of the supported range: " + json.text));
        }
      }
      return OwnedValue{json.text};
    case K::kArray: {
      OwnedArray items;
      items.reserve(json.items.size());
      for (const auto& item : json.items) {
        auto value = convert_to_owned_value(item);
        if (!value) return value;
        items.push_back(std::move(*value));
      }
      return OwnedValue{std::move(items)};
    }
    case K::kObject: {
      // The views point into json.members, which outlives the map. A later repeat overwrites the
      // earlier pointer: {"b":1,"a":2,"b":3} gives a=2, b=3.
      std::map<std::string_view, const core::JsonValue*> sorted;
      for (const auto& member : json.members) sorted[member.key] = &member.value;
      OwnedObject entries;
      entries.reserve(sorted.size());
      for (const auto& [key, value] : sorted) {
        auto converted = convert_to_owned_value(*value);
        if (!converted) return converted;
        entries.push_back({std::string(key), std::move(*converted)});
      }
      return OwnedValue{std::move(entries)};
    }
  }
  return OwnedValue{};
}

}  // namespace obrinda::schema::document
