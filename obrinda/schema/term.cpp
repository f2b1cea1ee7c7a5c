/*
 * Encodes a field id and one typed value as a byte string, and decodes, orders and prints such
 * strings. The factories go through with_code or with_code_u64, which write the type code first;
 * signed, floating-point and date values pass through an order-preserving map before that. The
 * accessors go the other way: they test the code, then the length or UTF-8 where the type needs
 * it, then undo the map. A Json value holds a path, a 0x00 terminator and a second typed value, so
 * the JSON helpers cut at the first 0x00. A bad outer code stops the program in Term, while
 * malformed bytes after it give nullopt or blank debug output.
 */
#include "obrinda/schema/term.hpp"

#include <bit>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "obrinda/columnar/column_values/stored_value.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/schema/schema.hpp"
#include "obrinda/core/debug_text.hpp"
#include "obrinda/core/rfc3339.hpp"
#include "obrinda/common/utf8.hpp"

namespace obrinda::schema {
namespace {

// The first 0x00 ends the path, so a path must not contain that byte; zeros in the nested value
// after it do no harm. As 0x00 is below the 0x01 separator, the terms of path "a" sort before
// those of its child "a", 0x01, "b".
constexpr char kJsonEndOfPath = '\0';
constexpr char kJsonPathSeparator = '\x01';

// Being noreturn, it lets checked_type dereference its optional after the check and lets
// value_type_name end without a return.
[[noreturn]] void invalid_type_code() { common::fatal("The term has an invalid type code"); }

// Writes the most significant byte first, because byte-wise comparison then agrees with numeric
// order. The cast keeps the low 8 bits of each shifted value: 258 becomes six zero bytes, then
// 0x01 and 0x02.
void append_u64_be(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// The 8 value bytes read big-endian; nullopt when the part is not exactly 8 bytes.
std::optional<std::uint64_t> read_u64_be(std::string_view part) {
  if (part.size() != 8) return std::nullopt;
  std::uint64_t v = 0;
  // The cast to an unsigned byte matters where char is signed: 0xFF would otherwise widen to all
  // ones and overwrite the bytes already gathered in v.
  for (char c : part) v = (v << 8) | static_cast<std::uint8_t>(c);
  return v;
}

std::string with_code(ValueType type, std::string_view value) {
  std::string bytes;
  bytes.reserve(1 + value.size());
  bytes.push_back(static_cast<char>(type));
  bytes.append(value);
  return bytes;
}

// Takes the value already mapped: callers with signed, floating-point or date input must apply
// i64_to_term_u64 or f64_to_term_u64 first, or the bytes would not sort in value order. The result
// is 9 bytes, one code and eight of value.
std::string with_code_u64(ValueType type, std::uint64_t value) {
  std::string bytes;
  bytes.reserve(9);
  bytes.push_back(static_cast<char>(type));
  append_u64_be(bytes, value);
  return bytes;
}

// RFC 5952 form: lower-case hex, the longest run of two or more zero groups as "::";
// IPv4-mapped addresses as "::ffff:a.b.c.d".
std::string format_ipv6(const IpV6Bytes& a) {
  char buf[64];
  // Mapped means ten zero bytes followed by two 0xFF bytes; the last four bytes are then the IPv4
  // address.
  bool mapped = a[10] == 0xFF && a[11] == 0xFF;
  for (int i = 0; i < 10 && mapped; ++i) mapped = a[i] == 0;
  if (mapped) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
    return buf;
  }
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned{a[2 * i]} << 8) | a[2 * i + 1];
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs. For 2001:db8:0:0:1:0:0:1 the
    // runs at groups 2 and 5 both have length 2, so the one at 2 is shortened, giving
    // 2001:db8::1:0:0:1.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // A single zero group is written as "0", not "::"; with best_start at -1 the output loop never
  // takes the shortening branch.
  if (best_len < 2) best_start = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // Skips the rest of the run; the loop's own increment accounts for the last group.
      i += best_len - 1;
      continue;
    }
    // No separator goes in front of the first group, nor right after "::", which already ends in a
    // colon.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

// The value part by type; nothing for a malformed part.
void append_value_debug(std::string& out, ValueType type, std::string_view part) {
  // Read up front for all types, but used only by those with an 8-byte value. An 8-byte string
  // also yields a number here, which its case ignores.
  auto fixed = read_u64_be(part);
  switch (type) {
    case ValueType::kStr:
      if (common::is_valid_utf8(part)) out += core::debug_quote(part);
      return;
    case ValueType::kU64:
      if (fixed) out += std::to_string(*fixed);
      return;
    case ValueType::kI64:
      if (fixed) out += std::to_string(term_u64_to_i64(*fixed));
      return;
    case ValueType::kF64:
      if (fixed) out += core::debug_f64(term_u64_to_f64(*fixed));
      return;
    case ValueType::kBool:
      if (fixed) out += *fixed != 0 ? "true" : "false";
      return;
    case ValueType::kDate:
      if (fixed) {
        // The formatter may return nothing for a timestamp, and the value is then left blank.
        if (auto text = core::format_rfc3339_nanos(term_u64_to_i64(*fixed))) out += *text;
      }
      return;
    case ValueType::kFacet:
      if (common::is_valid_utf8(part)) out += "Facet(" + facet_text_form(part) + ")";
      return;
    case ValueType::kBytes: {
      out += '[';
      for (std::size_t i = 0; i < part.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(static_cast<std::uint8_t>(part[i]));
      }
      out += ']';
      return;
    }
    case ValueType::kIpAddr:
      if (part.size() == 16) {
        IpV6Bytes address;
        for (std::size_t i = 0; i < 16; ++i) address[i] = static_cast<std::uint8_t>(part[i]);
        out += format_ipv6(address);
      }
      return;
    case ValueType::kJson: {
      const std::size_t end = part.find(kJsonEndOfPath);
      if (end == std::string_view::npos) return;
      // The path may hold invalid UTF-8, so it is converted leniently. Separators become dots for
      // display only; term_json_path keeps the raw 0x01 bytes.
      std::string path = common::utf8_lossy(part.substr(0, end));
      for (char& c : path) {
        if (c == kJsonPathSeparator) c = '.';
      }
      out += "path=" + path + ", ";
      std::string_view nested = part.substr(end + 1);
      auto nested_type = nested.empty() ? std::nullopt
                                        : value_type_from_code(static_cast<std::uint8_t>(nested[0]));
      // A nested code read from index bytes may be anything: shown as nothing, never fatal.
      if (!nested_type || *nested_type == ValueType::kJson) return;
      out += "type=";
      out += value_type_name(*nested_type);
      out += ", ";
      // Recurses one level at most, since a nested Json code has already returned above.
      append_value_debug(out, *nested_type, nested.substr(1));
      return;
    }
  }
}

// Looks at the first byte only. Whether the value after it is well formed is left to the accessors
// and append_value_debug.
ValueType checked_type(std::string_view value_bytes) {
  if (value_bytes.empty()) invalid_type_code();
  auto type = value_type_from_code(static_cast<std::uint8_t>(value_bytes[0]));
  if (!type) invalid_type_code();
  return *type;
}

}  // namespace

std::optional<ValueType> value_type_from_code(std::uint8_t code) {
  switch (code) {
    case 's': return ValueType::kStr;
    case 'u': return ValueType::kU64;
    case 'i': return ValueType::kI64;
    case 'f': return ValueType::kF64;
    case 'o': return ValueType::kBool;
    case 'd': return ValueType::kDate;
    case 'h': return ValueType::kFacet;
    case 'b': return ValueType::kBytes;
    case 'j': return ValueType::kJson;
    case 'p': return ValueType::kIpAddr;
    default: return std::nullopt;
  }
}

std::string_view value_type_name(ValueType type) {
  switch (type) {
    case ValueType::kStr: return "Str";
    case ValueType::kU64: return "U64";
    case ValueType::kI64: return "I64";
    case ValueType::kF64: return "F64";
    case ValueType::kBool: return "Bool";
    case ValueType::kDate: return "Date";
    case ValueType::kFacet: return "Facet";
    case ValueType::kBytes: return "Bytes";
    case ValueType::kJson: return "Json";
    case ValueType::kIpAddr: return "IpAddr";
  }
  // The switch has no default, so control gets here only for a ValueType that holds none of the
  // listed codes.
  invalid_type_code();
}

// Maps the signed range onto the unsigned one in the same order: 0 becomes 0x8000000000000000 and
// -1 becomes 0x7FFFFFFFFFFFFFFF, so negative values sort below positive ones. Dates use this map
// too.
std::uint64_t i64_to_term_u64(std::int64_t value) {
  return columnar::StoredMap<std::int64_t>::to_stored(value);
}
std::int64_t term_u64_to_i64(std::uint64_t value) {
  return columnar::StoredMap<std::int64_t>::from_stored(value);
}
// Keeps numeric order for doubles and tells the zeros apart: -0.0 maps to 0x7FFFFFFFFFFFFFFF, just
// below 0.0 at 0x8000000000000000.
std::uint64_t f64_to_term_u64(double value) {
  return columnar::StoredMap<double>::to_stored(value);
}
double term_u64_to_f64(std::uint64_t value) {
  return columnar::StoredMap<double>::from_stored(value);
}

Term Term::from_field_text(Field field, std::string_view text) {
  return Term(field, with_code(ValueType::kStr, text));
}
Term Term::from_field_u64(Field field, std::uint64_t value) {
  return Term(field, with_code_u64(ValueType::kU64, value));
}
Term Term::from_field_i64(Field field, std::int64_t value) {
  return Term(field, with_code_u64(ValueType::kI64, i64_to_term_u64(value)));
}
Term Term::from_field_f64(Field field, double value) {
  return Term(field, with_code_u64(ValueType::kF64, f64_to_term_u64(value)));
}
Term Term::from_field_bool(Field field, bool value) {
  return Term(field, with_code_u64(ValueType::kBool, value ? 1 : 0));
}
Term Term::from_field_date(Field field, std::int64_t nanos) {
  return Term(field, with_code_u64(ValueType::kDate, i64_to_term_u64(nanos)));
}
Term Term::from_field_facet(Field field, std::string_view encoded) {
  return Term(field, with_code(ValueType::kFacet, encoded));
}
Term Term::from_field_bytes(Field field, std::string_view bytes) {
  return Term(field, with_code(ValueType::kBytes, bytes));
}
Term Term::from_field_ip_addr(Field field, const IpV6Bytes& address) {
  return Term(field, with_code(ValueType::kIpAddr,
                               std::string_view(reinterpret_cast<const char*>(address.data()),
                                                address.size())));
}
// Until value bytes are appended, the 8-byte accessors and as_ip_addr return nullopt for such a
// term, while a Str term already reads as the empty string.
Term Term::with_type(Field field, ValueType type) { return Term(field, with_code(type, {})); }

Term Term::from_value_bytes(Field field, std::string bytes) {
  // Checked before the move, while the bytes are still here; this keeps the class invariant that
  // type() relies on.
  checked_type(bytes);
  return Term(field, std::move(bytes));
}

ValueType Term::type() const { return checked_type(bytes_); }

// The view points into this term's own bytes, so it must not be used after append_bytes or after
// the term is gone. The same holds for as_facet and as_bytes.
std::optional<std::string_view> Term::as_str() const {
  if (type() != ValueType::kStr || !common::is_valid_utf8(dictionary_key())) return std::nullopt;
  return dictionary_key();
}
std::optional<std::uint64_t> Term::as_u64() const {
  if (type() != ValueType::kU64) return std::nullopt;
  return read_u64_be(dictionary_key());
}
std::optional<std::int64_t> Term::as_i64() const {
  if (type() != ValueType::kI64) return std::nullopt;
  auto v = read_u64_be(dictionary_key());
  if (!v) return std::nullopt;
  return term_u64_to_i64(*v);
}
std::optional<double> Term::as_f64() const {
  if (type() != ValueType::kF64) return std::nullopt;
  auto v = read_u64_be(dictionary_key());
  if (!v) return std::nullopt;
  return term_u64_to_f64(*v);
}
std::optional<bool> Term::as_bool() const {
  if (type() != ValueType::kBool) return std::nullopt;
  auto v = read_u64_be(dictionary_key());
  if (!v) return std::nullopt;
  // Any non-zero number counts as true, although from_field_bool writes only 0 or 1.
  return *v != 0;
}
std::optional<std::int64_t> Term::as_date() const {
  if (type() != ValueType::kDate) return std::nullopt;
  auto v = read_u64_be(dictionary_key());
  if (!v) return std::nullopt;
  return term_u64_to_i64(*v);
}
std::optional<std::string_view> Term::as_facet() const {
  if (type() != ValueType::kFacet || !common::is_valid_utf8(dictionary_key())) return std::nullopt;
  return dictionary_key();
}
std::optional<std::string_view> Term::as_bytes() const {
  if (type() != ValueType::kBytes) return std::nullopt;
  return dictionary_key();
}
std::optional<IpV6Bytes> Term::as_ip_addr() const {
  if (type() != ValueType::kIpAddr || dictionary_key().size() != 16) return std::nullopt;
  IpV6Bytes address;
  for (std::size_t i = 0; i < 16; ++i) address[i] = static_cast<std::uint8_t>(dictionary_key()[i]);
  return address;
}

std::strong_ordering operator<=>(const Term& a, const Term& b) {
  if (auto c = a.field_ <=> b.field_; c != 0) return c;
  // std::string compares chars as unsigned bytes, which the encoding needs: 0x80, the first byte
  // of a mapped 0, must sort above 0x7F, the first byte of a mapped -1.
  return a.bytes_.compare(b.bytes_) <=> 0;
}

Term make_text_term(Field field, std::string_view text) { return Term::from_field_text(field, text); }

// Appends a code as well as the number, which fits a Json term after its path and terminator. On a
// term from with_type(kU64) the value part would grow to 9 bytes, and as_u64 would return nullopt.
void term_append_u64(Term& term, std::uint64_t value) {
  term.append_bytes(with_code_u64(ValueType::kU64, value));
}
void term_append_i64(Term& term, std::int64_t value) {
  term.append_bytes(with_code_u64(ValueType::kI64, i64_to_term_u64(value)));
}
void term_append_f64(Term& term, double value) {
  term.append_bytes(with_code_u64(ValueType::kF64, f64_to_term_u64(value)));
}

std::optional<std::string> term_json_path(const Term& term) {
  if (term.type() != ValueType::kJson) return std::nullopt;
  std::string_view part = term.dictionary_key();
  const std::size_t end = part.find(kJsonEndOfPath);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(part.substr(0, end));
}

std::string term_field_path(const Term& term, std::string_view field_name) {
  std::string path(field_name);
  // An empty path still counts as a path, so field "attrs" gives "attrs." with the dot.
  if (auto json_path = term_json_path(term)) {
    path += '.';
    path += *json_path;
  }
  return path;
}

std::string term_field_path(const Term& term, const Schema& schema) {
  return term_field_path(term, schema.get_field_name(term.field()));
}

std::optional<ValueType> json_value_type(std::string_view value_bytes) {
  if (value_bytes.empty() || value_bytes[0] != static_cast<char>(ValueType::kJson)) {
    return std::nullopt;
  }
  const std::size_t end = value_bytes.find(kJsonEndOfPath, 1);
  // A terminator in last position leaves no nested code to read. In "ja", 0x00, "sx" the
  // terminator is at index 2 and the code 's' at index 3.
  if (end == std::string_view::npos || end + 1 >= value_bytes.size()) return std::nullopt;
  return value_type_from_code(static_cast<std::uint8_t>(value_bytes[end + 1]));
}

// Never fails: an unknown code is dropped like a valid one, and empty input gives an empty result.
// For "ja", 0x00, "sx" the part after the first code is cut behind the terminator to "sx", and
// then to "x".
std::string term_value_bytes(std::string_view value_bytes) {
  if (value_bytes.empty()) return {};
  std::string_view part = value_bytes.substr(1);
  if (value_bytes[0] == static_cast<char>(ValueType::kJson)) {
    const std::size_t end = part.find(kJsonEndOfPath);
    if (end != std::string_view::npos) {
      std::string_view nested = part.substr(end + 1);
      // substr(1) on an empty view would throw, hence the test for a value that ends at its
      // terminator.
      return std::string(nested.empty() ? nested : nested.substr(1));
    }
  }
  return std::string(part);
}

std::string_view json_term_value_part(std::string_view value_bytes) {
  // Searching before the emptiness test is fine: find with a start past the end returns npos.
  const std::size_t end = value_bytes.find(kJsonEndOfPath, 1);
  if (value_bytes.empty() || value_bytes[0] != static_cast<char>(ValueType::kJson) ||
      end == std::string_view::npos) {
    common::fatal("json_term_value_part requires a Json term with a path terminator");
  }
  return value_bytes.substr(end + 1);
}

core::EngineResult<std::uint64_t> term_as_fast_value(const Term& term) {
  switch (term.type()) {
    case ValueType::kU64:
    case ValueType::kI64:
    case ValueType::kF64:
    case ValueType::kDate:
      if (auto v = read_u64_be(term.dictionary_key())) return *v;
      // A value part of the wrong length leaves the switch and ends in the same error as an
      // unsupported type.
      break;
    default:
      break;
  }
  return std::unexpected(core::IndexEngineError::invalid_argument(
      "Expected term with u64, i64, f64 or date, but got " + format_term_debug(term)));
}

std::string format_term_value_debug(std::string_view value_bytes) {
  // Stops the program on empty input or an unknown outer code, unlike a bad nested code, which is
  // just left out.
  const ValueType type = checked_type(value_bytes);
  std::string out = "type=";
  out += value_type_name(type);
  out += ", ";
  append_value_debug(out, type, value_bytes.substr(1));
  return out;
}

std::string format_term_debug(const Term& term) {
  return "Term(field=" + std::to_string(term.field().id) + ", " +
         format_term_value_debug(term.value_bytes()) + ")";
}

std::string facet_text_form(std::string_view encoded) {
  std::string out;
  // Each 0x00 turns into one '/', plus the leading one; escaped characters can push the text past
  // this size.
  out.reserve(encoded.size() + 1);
  std::size_t start = 0;
  while (true) {
    // min turns npos into the end of the input, which marks the last segment. For "a", 0x00, "b"
    // the ends are 1 and 3, giving "/a/b"; empty input still runs once and gives "/".
    const std::size_t end = std::min(encoded.find('\0', start), encoded.size());
    out += '/';
    for (char c : encoded.substr(start, end - start)) {
      if (c == '/' || c == '\\') {
        out += "\\/";
      } else {
        out += c;
      }
    }
    if (end == encoded.size()) break;
    start = end + 1;
  }
  return out;
}

}  // namespace obrinda::schema
