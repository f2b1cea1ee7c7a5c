/*
 * Turns the JSON payload of a call into checked values, or into an error text that names the key
 * and the command. The typed getters of Args go through value(), which finds the key and passes it
 * to convert(); that picks the check by kind and calls itself again for the members of a record.
 * The inner functions return their errors as results, and Args turns them into a thrown
 * DecodeFailure. The two byte getters read their array directly. Since the payload is checked
 * before it is read out, a getter never meets a value of the wrong kind.
 */
#include "src/ipc/decode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

#include <fmt/core.h>

namespace nolvo::ipc {

// Decides whether a key may be absent or null. A kind listed here also needs a row in
// required_form, or its values other than null end as an unsupported kind in convert().
bool is_optional(ArgKind kind) {
  switch (kind) {
    case ArgKind::kOptText: case ArgKind::kOptBool: case ArgKind::kOptTexts: case ArgKind::kOptU16:
    case ArgKind::kOptU32: case ArgKind::kOptU64: case ArgKind::kOptI64: case ArgKind::kOptF64:
    case ArgKind::kOptAny: case ArgKind::kOptRecord: case ArgKind::kOptRecords: case ArgKind::kOptTextMap:
    case ArgKind::kOptF32: case ArgKind::kOptBytes: case ArgKind::kOptVariant:
      return true;
    default:
      return false;
  }
}

namespace {

// Lets convert() have one case per shape: null has been dealt with by then, so an optional kind is
// checked just like its required twin.
ArgKind required_form(ArgKind kind) {
  switch (kind) {
    case ArgKind::kOptText: return ArgKind::kText;
    case ArgKind::kOptBool: return ArgKind::kBool;
    case ArgKind::kOptTexts: return ArgKind::kTexts;
    case ArgKind::kOptU16: return ArgKind::kU16;
    case ArgKind::kOptU32: return ArgKind::kU32;
    case ArgKind::kOptU64: return ArgKind::kU64;
    case ArgKind::kOptI64: return ArgKind::kI64;
    case ArgKind::kOptF64: return ArgKind::kF64;
    case ArgKind::kOptAny: return ArgKind::kAny;
    case ArgKind::kOptRecord: return ArgKind::kRecord;
    case ArgKind::kOptRecords: return ArgKind::kRecords;
    case ArgKind::kOptTextMap: return ArgKind::kTextMap;
    case ArgKind::kOptF32: return ArgKind::kF32;
    case ArgKind::kOptBytes: return ArgKind::kBytes;
    case ArgKind::kOptVariant: return ArgKind::kVariant;
    default: return kind;
  }
}

// A character escaped the way the interface's texts show strings: quotes, backslashes, control
// and other non-printing characters get backslash escapes.
void append_escaped(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    // Moves i past one whole character and gives a negative c for malformed UTF-8, which then
    // becomes U+FFFD.
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;
    switch (c) {
      // Inside this switch, continue goes on with the while loop, so a short escape skips the
      // category test below.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    int8_t type = u_charType(c);
    bool printable = c == ' ' || !(type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE ||
                                   type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED ||
                                   type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
                                   type == U_SPACE_SEPARATOR);
    if (printable && c != 0xFFFD) {
      // Copies the character's own bytes from the input, so nothing has to be encoded again.
      out.append(text.data() + start, static_cast<size_t>(i - start));
    } else if (c == 0xFFFD) {
      // A malformed byte and a real U+FFFD in the text look the same in the output.
      out += "\xEF\xBF\xBD";
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    }
  }
}

template <class T>
Result<OrderedJson> unsigned_in_range(const OrderedJson& v, std::string_view name) {
  // The parser stores whole numbers from zero up as unsigned and negative ones as signed. For a
  // u16, 70000 fails the comparison with 65535 here, -1 falls to the next test, and 1.5 or a text
  // reaches the type error.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > std::numeric_limits<T>::max()) return fail(invalid_value(v, name));
    return v;
  }
  // This test is also true for unsigned numbers, so it has to come after the branch above.
  if (v.is_number_integer()) return fail(invalid_value(v, name));  // negative
  return fail(invalid_type(v, name));
}

// How many members of `object` are named `key` (a payload may name one twice).
size_t count_members(const OrderedJson& object, std::string_view key) {
  size_t n = 0;
  for (const auto& member : object.get_ref<const OrderedJson::object_t&>()) n += member.first == key;
  return n;
}

// Accepts a record as an object or as an array in member order, and in both cases builds an object
// with the record's own keys. Keys the record does not know are dropped without an error. The
// first bad member ends the conversion.
Result<OrderedJson> convert_record(const OrderedJson& v, const RecordSpec& record) {
  std::string expected = "struct " + std::string(record.name);
  OrderedJson out = OrderedJson::object();
  if (v.is_object()) {
    for (const auto& member : record.members) {
      auto it = v.find(std::string(member.key));
      if (it == v.end()) {
        if (!is_optional(member.kind) && !member.defaulted) {
          return fail("missing field `" + std::string(member.key) + "`");
        }
        // An absent member is still written, as null, so a reader finds every key of the record.
        out[std::string(member.key)] = nullptr;
        continue;
      }
      // Inside a record a repeated key is an error, unlike at the top level of the payload, where
      // the last one counts. Repeats of unknown keys are not noticed.
      if (count_members(v, member.key) > 1) return fail("duplicate field `" + std::string(member.key) + "`");
      auto converted = convert(*it, member);
      if (!converted) return converted;
      out[std::string(member.key)] = std::move(*converted);
    }
    return out;
  }
  if (v.is_array()) {
    size_t n = record.members.size();
    for (size_t i = 0; i < n; ++i) {
      // Only members marked as defaulted may be left off the end of an array; being optional is
      // not enough. With two members and one element, a second member without a default gives
      // "invalid length 1, expected struct ... with 2 elements".
      if (i >= v.size() && record.members[i].defaulted) {
        out[std::string(record.members[i].key)] = nullptr;
        continue;
      }
      if (i >= v.size()) {
        return fail(fmt::format("invalid length {}, expected {} with {} element{}", i, expected, n, n == 1 ? "" : "s"));
      }
      auto converted = convert(v[i], record.members[i]);
      if (!converted) return converted;
      out[std::string(record.members[i].key)] = std::move(*converted);
    }
    // Surplus elements are noticed only after the known ones were converted, so a bad element is
    // reported before a wrong length.
    if (v.size() > n) return fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    return out;
  }
  return fail(invalid_type(v, expected));
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the expected names of a variant.
std::string expected_variants(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return "expected " + quoted(names[0]);
  if (names.size() == 2) return "expected " + quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "expected one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

// A variant is a bare name or an object whose single key is the name and whose value is null; both
// give the name as a text. With a known name a, {"a":null} passes, and {"a":1} fails with "invalid
// type: integer `1`, expected unit".
Result<OrderedJson> convert_variant(const OrderedJson& v, std::span<const std::string_view> names) {
  std::string name;
  const OrderedJson* content = nullptr;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object()) {
    if (v.size() != 1) return fail(invalid_value(v, "map with a single key"));
    name = v.begin().key();
    content = &v.begin().value();
  } else {
    return fail(invalid_type(v, "string or map"));
  }
  // The name is checked before the content, so an unknown name is reported even when its content
  // is wrong as well.
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return fail("unknown variant `" + name + "`, " + expected_variants(names));
  }
  if (content && !content->is_null()) return fail(invalid_type(*content, "unit"));
  return OrderedJson(std::move(name));
}

}  // namespace

std::string describe_json(const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::null: return "null";
    case OrderedJson::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case OrderedJson::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    // Kept apart from the signed case so that numbers above the int64 range are printed correctly.
    case OrderedJson::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case OrderedJson::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case OrderedJson::value_t::string: {
      std::string out = "string \"";
      append_escaped(out, value.get_ref<const std::string&>());
      out += '"';
      return out;
    }
    // Arrays and objects are named by kind only, so their content does not show up in an error
    // text.
    case OrderedJson::value_t::array: return "sequence";
    case OrderedJson::value_t::object: return "map";
    default: return "byte array";
  }
}

// For JSON of the wrong kind, such as a text for a record: "invalid type: string "x", expected
// struct PathResolution".
std::string invalid_type(const OrderedJson& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

// For JSON of the right kind with a value that does not fit, such as 70000 for a u16.
std::string invalid_value(const OrderedJson& value, std::string_view expected) {
  return "invalid value: " + describe_json(value) + ", expected " + std::string(expected);
}

Result<OrderedJson> convert(const OrderedJson& v, const ArgSpec& spec) {
  // Null is settled here for the optional kinds. A required kind goes on to its own check, where
  // for example a text refuses it as "invalid type: null, expected a string".
  if (is_optional(spec.kind) && v.is_null()) return OrderedJson(nullptr);
  switch (required_form(spec.kind)) {
    case ArgKind::kText:
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      return v;
    case ArgKind::kBool:
      if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
      return v;
    case ArgKind::kTexts:
      if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
      for (const auto& e : v) {
        if (!e.is_string()) return fail(invalid_type(e, "a string"));
      }
      return v;
    case ArgKind::kU8: return unsigned_in_range<uint8_t>(v, "u8");
    case ArgKind::kU16: return unsigned_in_range<uint16_t>(v, "u16");
    case ArgKind::kU32: return unsigned_in_range<uint32_t>(v, "u32");
    case ArgKind::kU64: return unsigned_in_range<uint64_t>(v, "u64");
    case ArgKind::kI64:
      // Only an unsigned number can be too large: 9223372036854775808 is one over the limit and is
      // an invalid value. A negative number is already held as an int64, so it fits.
      if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fail(invalid_value(v, "i64"));
      }
      // Covers both signed and unsigned storage, so just fractions and other kinds are refused
      // here.
      if (!v.is_number_integer()) return fail(invalid_type(v, "i64"));
      return v;
    case ArgKind::kF64:
      // Whole numbers pass too, so 3 is accepted where 3.5 is.
      if (!v.is_number()) return fail(invalid_type(v, "f64"));
      return v;
    case ArgKind::kF32:
      if (!v.is_number()) return fail(invalid_type(v, "f32"));
      return v;
    case ArgKind::kBytes:
      if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
      for (const auto& e : v) {
        // Checks each element and returns the first error, so 256 gives "invalid value: integer
        // `256`, expected u8".
        auto byte = unsigned_in_range<uint8_t>(e, "u8");
        if (!byte) return byte;
      }
      return v;
    case ArgKind::kVariant: return convert_variant(v, spec.variants);
    case ArgKind::kAny: return last_wins(v);
    // A spec of this kind must carry a record description, as the pointer is followed without a
    // test.
    case ArgKind::kRecord: return convert_record(v, *spec.record);
    case ArgKind::kRecords: {
      if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
      OrderedJson out = OrderedJson::array();
      for (const auto& e : v) {
        // Each element is converted by itself, so one entry may be an object and the next an
        // array.
        auto converted = convert_record(e, *spec.record);
        if (!converted) return converted;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    case ArgKind::kTextMap:
      if (!v.is_object()) return fail(invalid_type(v, "a map"));
      for (const auto& [k, e] : v.items()) {
        if (!e.is_string()) return fail(invalid_type(e, "a string"));
      }
      return last_wins(v);
    default:
      return fail("unsupported argument kind");
  }
}

Args::Args(host::AppHandle app, host::IpcMessage message) : app_(std::move(app)), message_(std::move(message)) {}

// Null means that the key is absent. A byte body throws instead, for optional keys too, so it is
// not taken for a call without arguments.
const OrderedJson* Args::find(std::string_view key) const {
  if (message_.has_bytes()) {
    fail_arg(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                              message_.command, key));
  }
  // A member named twice: the last one counts, as in a map.
  return find_last(message_.args(), key);
}

// Does not return, so callers may use their pointer or result straight after the check that led
// here.
void Args::fail_arg(std::string_view key, const std::string& inner) const {
  throw DecodeFailure{fmt::format("invalid args `{}` for command `{}`: {}", key, message_.command, inner)};
}

std::string Args::state_not_managed(std::string_view name) const {
  return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
                     name, message_.command);
}

OrderedJson Args::value(const ArgSpec& spec) {
  const OrderedJson* v = find(spec.key);
  if (!v) {
    // An absent optional gives the same null as one sent as null, so the getters need just one
    // test for both.
    if (is_optional(spec.kind)) return nullptr;
    fail_arg(spec.key, fmt::format("command {} missing required key {}", message_.command, spec.key));
  }
  auto converted = convert(*v, spec);
  if (!converted) fail_arg(spec.key, converted.error().message);
  return std::move(*converted);
}

// Skips the type check and returns a reference into the message, which is valid only while this
// object keeps that message.
const OrderedJson& Args::value_as_given(std::string_view key) {
  const OrderedJson* v = find(key);
  if (!v) fail_arg(key, fmt::format("command {} missing required key {}", message_.command, key));
  return *v;
}

// Builds a spec on the spot from the key and the kind. The conversion has made sure of a string,
// so the read cannot meet another type.
std::string Args::text(std::string_view key) { return value({key, ArgKind::kText}).get<std::string>(); }

std::optional<std::string> Args::optional_text(std::string_view key) {
  OrderedJson v = value({key, ArgKind::kOptText});
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

bool Args::boolean(std::string_view key) { return value({key, ArgKind::kBool}).get<bool>(); }

std::optional<bool> Args::optional_boolean(std::string_view key) {
  OrderedJson v = value({key, ArgKind::kOptBool});
  if (v.is_null()) return std::nullopt;
  return v.get<bool>();
}

std::vector<std::string> Args::texts(std::string_view key) {
  return value({key, ArgKind::kTexts}).get<std::vector<std::string>>();
}

std::optional<std::vector<std::string>> Args::optional_texts(std::string_view key) {
  OrderedJson v = value({key, ArgKind::kOptTexts});
  if (v.is_null()) return std::nullopt;
  return v.get<std::vector<std::string>>();
}

// The range was checked before this read, so narrowing to 32 bits loses nothing.
uint32_t Args::u32(std::string_view key) { return value({key, ArgKind::kU32}).get<uint32_t>(); }

std::optional<uint16_t> Args::optional_u16(std::string_view key) {
  OrderedJson v = value({key, ArgKind::kOptU16});
  if (v.is_null()) return std::nullopt;
  // The narrowing is exact here as well: a number above 65535 has already thrown.
  return v.get<uint16_t>();
}

std::optional<uint32_t> Args::optional_u32(std::string_view key) {
  OrderedJson v = value({key, ArgKind::kOptU32});
  if (v.is_null()) return std::nullopt;
  return v.get<uint32_t>();
}

uint64_t Args::u64(std::string_view key) { return value({key, ArgKind::kU64}).get<uint64_t>(); }

std::optional<uint64_t> Args::optional_u64(std::string_view key) {
  OrderedJson v = value({key, ArgKind::kOptU64});
  if (v.is_null()) return std::nullopt;
  return v.get<uint64_t>();
}

// Reads the array in place, while value() would first copy it as JSON. The checks and the error
// texts are the same as for the byte kind in convert().
std::vector<uint8_t> Args::bytes(std::string_view key) {
  const OrderedJson* v = find(key);
  if (!v) fail_arg(key, fmt::format("command {} missing required key {}", message_.command, key));
  if (!v->is_array()) fail_arg(key, invalid_type(*v, "a sequence"));
  std::vector<uint8_t> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (auto byte = unsigned_in_range<uint8_t>(e, "u8"); !byte) fail_arg(key, byte.error().message);
    out.push_back(static_cast<uint8_t>(e.get<uint64_t>()));
  }
  return out;
}

std::string Args::body_or_bytes(std::string_view key, size_t limit) {
  // A raw body is moved out whole, so it can be taken only once, and the limit is not applied to
  // it; the caller has to compare the length.
  if (auto* raw = std::get_if<host::RawBytes>(&message_.body)) return std::move(raw->bytes);
  const OrderedJson* v = find(key);
  if (!v) fail_arg(key, fmt::format("command {} missing required key {}", message_.command, key));
  if (!v->is_array()) fail_arg(key, invalid_type(*v, "a sequence"));
  std::string out;
  out.reserve(std::min(v->size(), limit + 1));
  for (const auto& e : *v) {
    // Stops one byte past the limit, which is enough for the caller to see that the input is too
    // long. With a limit of 4 and ten elements, five bytes come back and the other elements are
    // not even checked.
    if (out.size() > limit) break;
    if (auto byte = unsigned_in_range<uint8_t>(e, "u8"); !byte) fail_arg(key, byte.error().message);
    out.push_back(static_cast<char>(e.get<uint64_t>()));
  }
  return out;
}

// A whole number in the payload is converted to a double on reading.
double Args::f64(std::string_view key) { return value({key, ArgKind::kF64}).get<double>(); }

std::string Args::window() {
  // Thrown without the "invalid args" frame, because the window comes with the call and is not a
  // key of its payload.
  if (!message_.window) throw DecodeFailure{"current webview is not a WebviewWindow"};
  return *message_.window;
}

}  // namespace nolvo::ipc
