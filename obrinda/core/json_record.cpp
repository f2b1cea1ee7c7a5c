/*
 * Maps parsed JsonValue trees onto records, enum names and scalars, and builds the errors for
 * values that do not fit. read_record drives the walk and hands each known field to the caller's
 * callback, which can use the typed readers and return their error to stop it. The error builders
 * all end in json_custom_error, so failures made here have the data category and a position taken
 * from the parsed value or key. Nothing is converted between JSON types: a string "1" is refused
 * where a number is wanted.
 */
#include "obrinda/core/json_record.hpp"

#include <vector>

namespace obrinda::core {
namespace {

std::string struct_with_elements(const RecordShape& shape) {
  std::size_t n = shape.fields.size();
  return "struct " + std::string(shape.struct_name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

}  // namespace

JsonError json_custom_error(std::string message, JsonPosition at) {
  return JsonError{JsonErrorCategory::kData, std::move(message), at.line, at.column};
}

// Points at the value's first character, whereas json_invalid_value points at its last. For -1 in
// columns 23 and 24, a type error reports column 23 and a range error column 24.
JsonError json_invalid_type(const JsonValue& value, std::string_view expected) {
  return json_custom_error(
      "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected),
      value.start);
}

JsonError json_invalid_value(const JsonValue& value, std::string_view expected) {
  return json_custom_error(
      "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected),
      value.end);
}

JsonError json_invalid_length(std::size_t length, std::string_view expected, JsonPosition at) {
  return json_custom_error(
      "invalid length " + std::to_string(length) + ", expected " + std::string(expected), at);
}

JsonError json_missing_field(std::string_view name, JsonPosition at) {
  return json_custom_error("missing field `" + std::string(name) + "`", at);
}

JsonError json_duplicate_field(std::string_view name, JsonPosition at) {
  return json_custom_error("duplicate field `" + std::string(name) + "`", at);
}

JsonError json_unknown_variant(std::string_view variant, std::span<const std::string_view> expected,
                               JsonPosition at) {
  std::string message = "unknown variant `" + std::string(variant) + "`, ";
  auto tick = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  switch (expected.size()) {
    case 0: message += "there are no variants"; break;
    case 1: message += "expected " + tick(expected[0]); break;
    case 2: message += "expected " + tick(expected[0]) + " or " + tick(expected[1]); break;
    default:
      message += "expected one of ";
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) message += ", ";
        message += tick(expected[i]);
      }
  }
  return json_custom_error(std::move(message), at);
}

JsonResult<void> read_record(const JsonValue& value, const RecordShape& shape,
                             const std::function<JsonResult<void>(std::size_t, const JsonValue&)>& on_field) {
  const std::size_t n = shape.fields.size();
  if (value.kind == JsonValue::Kind::kArray) {
    // Walks the declared fields, not the items, so a short array is noticed at the first required
    // field without an item: ["x"] for three fields, the first two required, fails at i = 1. A
    // missing optional field is passed over without a callback, which leaves the caller's default
    // in place.
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= value.items.size()) {
        if (shape.fields[i].required) {
          return std::unexpected(json_invalid_length(i, struct_with_elements(shape), value.end));
        }
        continue;
      }
      if (auto ok = on_field(i, value.items[i]); !ok) return ok;
    }
    // Checked after the fields are read, so a wrong type in an earlier item is reported before the
    // excess length.
    if (value.items.size() > n) {
      return std::unexpected(
          json_invalid_length(value.items.size(), struct_with_elements(shape), value.end));
    }
    return {};
  }
  if (value.kind != JsonValue::Kind::kObject) {
    return std::unexpected(json_invalid_type(value, "struct " + std::string(shape.struct_name)));
  }
  std::vector<bool> seen(n, false);
  for (const JsonMember& member : value.members) {
    std::size_t i = 0;
    while (i < n && shape.fields[i].name != member.key) ++i;
    // An unknown key is passed over even when it is repeated, as seen has entries for declared
    // fields only.
    if (i == n) continue;
    if (seen[i]) return std::unexpected(json_duplicate_field(member.key, member.key_end));
    seen[i] = true;
    if (auto ok = on_field(i, member.value); !ok) return ok;
  }
  // A second pass in declaration order makes the reported field independent of the order in the
  // text. The callback has by then run for the fields present, so the caller's target may be
  // partly filled when this fails.
  for (std::size_t i = 0; i < n; ++i) {
    if (!seen[i] && shape.fields[i].required) {
      return std::unexpected(json_missing_field(shape.fields[i].name, value.end));
    }
  }
  return {};
}

JsonResult<std::size_t> read_unit_variant(const JsonValue& value,
                                          std::span<const std::string_view> names) {
  auto lookup = [&](const std::string& name, JsonPosition at) -> JsonResult<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::unexpected(json_unknown_variant(name, names, at));
  };
  if (value.kind == JsonValue::Kind::kString) return lookup(value.text, value.end);
  if (value.kind != JsonValue::Kind::kObject) {
    return std::unexpected(json_invalid_type(value, "string or map"));
  }
  if (value.members.size() != 1) {
    return std::unexpected(json_invalid_value(value, "map with a single key"));
  }
  const JsonMember& member = value.members.front();
  // The name is looked up before the value is checked, so {"hours": 1} reports an unknown variant
  // and not a wrong value.
  auto index = lookup(member.key, member.key_end);
  if (!index) return index;
  const JsonValue& unit = member.value;
  bool empty = unit.kind == JsonValue::Kind::kNull ||
               (unit.kind == JsonValue::Kind::kObject && unit.members.empty());
  if (!empty) return std::unexpected(json_invalid_type(unit, "unit variant"));
  return index;
}

// parse_json stores negative integers as kSigned and those too large for 64 bits as kFloat. So -1
// is a range error here, while 18446744073709551616 is a type error that names a floating point.
JsonResult<std::uint64_t> read_u64(const JsonValue& value) {
  if (value.kind == JsonValue::Kind::kUnsigned) return value.unsigned_value;
  if (value.kind == JsonValue::Kind::kSigned) return std::unexpected(json_invalid_value(value, "u64"));
  return std::unexpected(json_invalid_type(value, "u64"));
}

JsonResult<std::uint32_t> read_u32(const JsonValue& value) {
  if (value.kind == JsonValue::Kind::kUnsigned) {
    // The bound itself passes: 4294967295 is returned and 4294967296 is refused, so the cast below
    // loses no bits.
    if (value.unsigned_value > 0xFFFFFFFFu) return std::unexpected(json_invalid_value(value, "u32"));
    return static_cast<std::uint32_t>(value.unsigned_value);
  }
  if (value.kind == JsonValue::Kind::kSigned) return std::unexpected(json_invalid_value(value, "u32"));
  return std::unexpected(json_invalid_type(value, "u32"));
}

JsonResult<bool> read_bool(const JsonValue& value) {
  if (value.kind == JsonValue::Kind::kBool) return value.boolean;
  return std::unexpected(json_invalid_type(value, "a boolean"));
}

JsonResult<std::string> read_string(const JsonValue& value) {
  if (value.kind == JsonValue::Kind::kString) return value.text;
  return std::unexpected(json_invalid_type(value, "a string"));
}

}  // namespace obrinda::core
