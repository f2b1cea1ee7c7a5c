// Arbitrary term bytes through the debug form and the accessors, and arbitrary text through the
// RFC 3339 reader: nothing stops the program, and what reads writes back the same.

#include <iterator>
#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/core/rfc3339.hpp"
#include "obrinda/schema/term.hpp"

using namespace obrinda;

namespace {

constexpr char kCodes[] = {'s', 'u', 'i', 'f', 'o', 'd', 'h', 'b', 'j', 'p'};

void check_term(const schema::Term& term) {
  const std::string debug = schema::format_term_debug(term);
  FUZZ_CHECK(debug.starts_with("Term(field=") && debug.ends_with(")"));
  const std::string_view bytes = term.value_bytes();
  const std::string_view part = bytes.substr(1);

  // Fixed-width values read back to the same bytes.
  if (auto v = term.as_u64()) FUZZ_CHECK(schema::Term::from_field_u64(term.field(), *v) == term);
  if (auto v = term.as_i64()) FUZZ_CHECK(schema::Term::from_field_i64(term.field(), *v) == term);
  if (auto v = term.as_date()) FUZZ_CHECK(schema::Term::from_field_date(term.field(), *v) == term);
  if (auto v = term.as_f64()) FUZZ_CHECK(schema::Term::from_field_f64(term.field(), *v) == term);
  if (auto v = term.as_ip_addr()) FUZZ_CHECK(schema::Term::from_field_ip_addr(term.field(), *v) == term);

  auto fast = schema::term_as_fast_value(term);
  const auto type = term.type();
  const bool numeric = type == schema::ValueType::kU64 || type == schema::ValueType::kI64 ||
                       type == schema::ValueType::kF64 || type == schema::ValueType::kDate;
  FUZZ_CHECK(fast.has_value() == (numeric && part.size() == 8));

  const std::string value = schema::term_value_bytes(bytes);
  auto path = schema::term_json_path(term);
  if (type != schema::ValueType::kJson) {
    FUZZ_CHECK(!path && value == part && !schema::json_value_type(bytes));
    return;
  }
  if (!path) {
    FUZZ_CHECK(value == part && !schema::json_value_type(bytes));
    return;
  }
  const std::string_view nested = schema::json_term_value_part(bytes);
  FUZZ_CHECK(path->size() + 1 + nested.size() == part.size());
  FUZZ_CHECK(value == (nested.empty() ? nested : nested.substr(1)));
  FUZZ_CHECK(schema::term_field_path(term, "f") == "f." + *path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  // RFC 3339: a parsed instant formats to text that parses to the same instant.
  if (auto nanos = core::parse_rfc3339_nanos(text)) {
    auto formatted = core::format_rfc3339_nanos(*nanos);
    FUZZ_CHECK(formatted);
    FUZZ_CHECK(core::parse_rfc3339_nanos(*formatted) == nanos);
  }

  // Terms: the program only builds terms with a valid first code, so map the first byte to one.
  if (text.empty()) return 0;
  if (!schema::value_type_from_code(static_cast<std::uint8_t>(text[0]))) {
    text[0] = kCodes[static_cast<std::uint8_t>(text[0]) % std::size(kCodes)];
  }
  check_term(schema::Term::from_value_bytes(schema::Field{static_cast<std::uint32_t>(size)}, text));
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  using namespace std::string_literals;
  return {
      bytes("2016-12-31T23:59:60.5+01:00"),
      bytes("1970-01-01T00:00:00Z"),
      bytes("sreadme"),
      bytes("u\0\0\0\0\0\0\0\x01"s),
      bytes("ja\x01" "b\0sx"s),
      bytes("jpath\0f\x80\0\0\0\0\0\0\0"s),
      bytes("ha\0b/c\\d"s),
      bytes("p\0\0\0\0\0\0\0\0\0\0\xff\xff\x01\x02\x03\x04"s),
  };
}
