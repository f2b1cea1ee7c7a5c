/*
 * Pins the byte encoding of terms, their sort order, the typed accessors, the JSON helpers, the
 * debug text and the fast-field value. Many tests build a term with a factory, or raw bytes with
 * from_value_bytes when the value must be malformed, and compare exact bytes or text. The expected
 * bytes fix the encoding itself, so a change to a type code or to an order-preserving map shows up
 * here first. Literals with zero bytes carry the s suffix, because a plain C string would end at
 * the first zero.
 */
#include "obrinda/schema/term.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "obrinda/schema/schema.hpp"

namespace obrinda::schema {
namespace {

using namespace std::string_literals;

// Id 1 appears as "field=1" in the debug texts and picks the second field of the schema built
// below.
constexpr Field kField{1};

// For doubles the expected bytes follow from the IEEE 754 bits. 1.0 is 0x3FF0000000000000, and
// setting the sign bit gives 0xBFF0000000000000; -1.0 is 0xBFF0000000000000, and inverting all
// bits gives 0x400FFFFFFFFFFFFF. For signed integers and dates only the sign bit is flipped.
TEST(Term, NumbersEncodeBigEndianThroughTheOrderPreservingMaps) {
  struct Case {
    Term term;
    std::string bytes;
  };
  const Case cases[] = {
      {Term::from_field_u64(kField, 0), "u\0\0\0\0\0\0\0\0"s},
      {Term::from_field_u64(kField, 1), "u\0\0\0\0\0\0\0\x01"s},
      {Term::from_field_i64(kField, 0), "i\x80\0\0\0\0\0\0\0"s},
      {Term::from_field_i64(kField, -1), "i\x7f\xff\xff\xff\xff\xff\xff\xff"s},
      {Term::from_field_f64(kField, 0.0), "f\x80\0\0\0\0\0\0\0"s},
      {Term::from_field_f64(kField, -0.0), "f\x7f\xff\xff\xff\xff\xff\xff\xff"s},
      {Term::from_field_f64(kField, 1.0), "f\xbf\xf0\0\0\0\0\0\0"s},
      {Term::from_field_f64(kField, -1.0), "f\x40\x0f\xff\xff\xff\xff\xff\xff"s},
      {Term::from_field_bool(kField, true), "o\0\0\0\0\0\0\0\x01"s},
      {Term::from_field_date(kField, 0), "d\x80\0\0\0\0\0\0\0"s},
      {make_text_term(kField, ""), "s"},
      {make_text_term(kField, "readme"), "sreadme"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.term.value_bytes(), c.bytes) << format_term_debug(c.term);
  }
}

TEST(Term, SortingTheEncodingsGivesValueOrder) {
  // Expects the terms in ascending value order: sorting a copy by operator< must leave it
  // unchanged. Equality compares the bytes, so swapped zeros, -0.0 and 0.0, would be noticed.
  auto sorted_by_bytes = [](std::vector<Term> terms) {
    std::vector<Term> by_bytes = terms;
    std::sort(by_bytes.begin(), by_bytes.end());
    return by_bytes == terms;
  };
  EXPECT_TRUE(sorted_by_bytes({Term::from_field_f64(kField, -std::numeric_limits<double>::infinity()),
                               Term::from_field_f64(kField, -2.5), Term::from_field_f64(kField, -0.0),
                               Term::from_field_f64(kField, 0.0), Term::from_field_f64(kField, 1.5),
                               Term::from_field_f64(kField, std::numeric_limits<double>::infinity())}));
  EXPECT_TRUE(sorted_by_bytes({Term::from_field_i64(kField, std::numeric_limits<std::int64_t>::min()),
                               Term::from_field_i64(kField, -3), Term::from_field_i64(kField, 0),
                               Term::from_field_i64(kField, 7),
                               Term::from_field_i64(kField, std::numeric_limits<std::int64_t>::max())}));
  EXPECT_TRUE(sorted_by_bytes({Term::from_field_date(kField, -5), Term::from_field_date(kField, 5)}));
  // The field comes first.
  EXPECT_LT(Term::from_field_u64(Field{0}, 9), Term::from_field_u64(Field{1}, 0));
}

// Comparing an optional with a plain value also fails when it is empty, so each line checks both
// presence and value. The views returned by as_str, as_facet and as_bytes point into a temporary
// term, which lives until the comparison is done.
TEST(Term, AccessorsReadTheirOwnTypeOnly) {
  EXPECT_EQ(Term::from_field_i64(kField, -42).as_i64(), -42);
  EXPECT_EQ(Term::from_field_f64(kField, -2.5).as_f64(), -2.5);
  EXPECT_EQ(Term::from_field_u64(kField, 7).as_u64(), 7u);
  EXPECT_EQ(Term::from_field_date(kField, -9).as_date(), -9);
  EXPECT_EQ(Term::from_field_bool(kField, false).as_bool(), false);
  // The number is 256, whose lowest byte is zero, so a reader that looked only at the last byte
  // would get false.
  EXPECT_EQ(Term::from_value_bytes(kField, "o\0\0\0\0\0\0\x01\0"s).as_bool(), true);  // any non-zero
  EXPECT_EQ(make_text_term(kField, "ab").as_str(), "ab");
  EXPECT_EQ(Term::from_field_facet(kField, "a\0b"s).as_facet(), "a\0b"s);
  EXPECT_EQ(Term::from_field_bytes(kField, "\xff"s).as_bytes(), "\xff"s);
  EXPECT_EQ(Term::from_field_u64(kField, 7).as_i64(), std::nullopt);
  EXPECT_EQ(make_text_term(kField, "ab").as_bytes(), std::nullopt);
  EXPECT_EQ(Term::from_value_bytes(kField, "u\0\0"s).as_u64(), std::nullopt);  // short part
  EXPECT_EQ(Term::from_value_bytes(kField, "s\xff"s).as_str(), std::nullopt);   // not UTF-8
}

TEST(Term, JsonTermAccessorsAndDebugForm) {
  // The bytes are the Json code, path "a", 0x01, "b", the terminator, the nested code 's' and the
  // text "x". The literal is split after \x01 because a following b would be read as another hex
  // digit.
  Term term = Term::from_value_bytes(kField, "ja\x01" "b\0sx"s);
  EXPECT_EQ(format_term_debug(term), "Term(field=1, type=Json, path=a.b, type=Str, \"x\")");
  EXPECT_EQ(json_value_type(term.value_bytes()), ValueType::kStr);
  EXPECT_EQ(term.dictionary_key(), "a\x01" "b\0sx"s);
  EXPECT_EQ(term_value_bytes(term.value_bytes()), "x");
  EXPECT_EQ(json_term_value_part(term.value_bytes()), "sx");
  EXPECT_EQ(term_json_path(term), "a\x01" "b");
  // The separator stays a raw 0x01 here; only the debug form shows it as a dot.
  EXPECT_EQ(term_field_path(term, "attrs"), "attrs.a\x01" "b");

  // Without a terminator neither path nor nested value can be told apart: the lookups return
  // nullopt, term_value_bytes gives everything after the code, and the debug form stays blank.
  Term no_end = Term::from_value_bytes(kField, "ja\x01" "b"s);
  EXPECT_EQ(json_value_type(no_end.value_bytes()), std::nullopt);
  EXPECT_EQ(term_value_bytes(no_end.value_bytes()), "a\x01" "b");
  EXPECT_EQ(term_json_path(no_end), std::nullopt);
  EXPECT_EQ(format_term_debug(no_end), "Term(field=1, type=Json, )");

  Term empty_path = Term::with_type(kField, ValueType::kJson);
  // The terminator has to come before the value, even for an empty path. The encoding of -1 has no
  // zero byte, so without this line no path would be found at all.
  empty_path.append_bytes("\0"s);
  term_append_i64(empty_path, -1);
  EXPECT_EQ(term_json_path(empty_path), "");
  EXPECT_EQ(term_field_path(empty_path, "attrs"), "attrs.");
  EXPECT_EQ(format_term_debug(empty_path), "Term(field=1, type=Json, path=, type=I64, -1)");

  Term text = make_text_term(kField, "x");
  EXPECT_EQ(term_json_path(text), std::nullopt);
  EXPECT_EQ(term_field_path(text, "name"), "name");
  SchemaBuilder builder;
  // Two fields are added so that the lookup has to use the term's id: id 1 names the second one,
  // as ids count from 0 in order of addition.
  builder.add_field(new_text_field_entry("first", TextOptions{}));
  builder.add_field(new_text_field_entry("second", TextOptions{}));
  EXPECT_EQ(term_field_path(text, *builder.finish()), "second");
  EXPECT_EQ(json_value_type(text.value_bytes()), std::nullopt);
}

TEST(Term, DebugFormOfEveryType) {
  IpV6Bytes mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 0, 1};
  // Groups 2 to 3 and 5 to 6 are zero runs of equal length; the expected text shortens the first
  // and spells out the second.
  IpV6Bytes v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  IpV6Bytes loopback{};
  loopback[15] = 1;
  struct Case {
    Term term;
    const char* debug;
  };
  // The double cases sit on both sides of the switch to exponent form: 9999999999999998.0 and
  // 0.0001 are written out, 1e16 and 1.5e-7 are not. The date of 1'500'000'000 nanoseconds is 1.5
  // seconds after the epoch. In the last Json case 'z' is no type code, so the output stops after
  // the path.
  const Case cases[] = {
      {make_text_term(kField, "readme"), "Term(field=1, type=Str, \"readme\")"},
      {make_text_term(kField, "a\"\\\n"), "Term(field=1, type=Str, \"a\\\"\\\\\\n\")"},
      {Term::from_field_u64(Field{7}, 18446744073709551615ULL),
       "Term(field=7, type=U64, 18446744073709551615)"},
      {Term::from_field_i64(kField, -3), "Term(field=1, type=I64, -3)"},
      {Term::from_field_f64(kField, 1.0), "Term(field=1, type=F64, 1.0)"},
      {Term::from_field_f64(kField, -0.0), "Term(field=1, type=F64, -0.0)"},
      {Term::from_field_f64(kField, 0.1), "Term(field=1, type=F64, 0.1)"},
      {Term::from_field_f64(kField, 1e16), "Term(field=1, type=F64, 1e16)"},
      {Term::from_field_f64(kField, 1.5e-7), "Term(field=1, type=F64, 1.5e-7)"},
      {Term::from_field_f64(kField, 0.0001), "Term(field=1, type=F64, 0.0001)"},
      {Term::from_field_f64(kField, 9999999999999998.0), "Term(field=1, type=F64, 9999999999999998.0)"},
      {Term::from_field_bool(kField, true), "Term(field=1, type=Bool, true)"},
      {Term::from_field_date(kField, 1'500'000'000), "Term(field=1, type=Date, 1970-01-01T00:00:01.5Z)"},
      {Term::from_field_facet(kField, "a\0b/c"s), "Term(field=1, type=Facet, Facet(/a/b\\/c))"},
      {Term::from_field_bytes(kField, "\x01\x02\xff"s), "Term(field=1, type=Bytes, [1, 2, 255])"},
      {Term::from_field_bytes(kField, ""), "Term(field=1, type=Bytes, [])"},
      {Term::from_field_ip_addr(kField, mapped), "Term(field=1, type=IpAddr, ::ffff:192.168.0.1)"},
      {Term::from_field_ip_addr(kField, v6), "Term(field=1, type=IpAddr, 2001:db8::1:0:0:1)"},
      {Term::from_field_ip_addr(kField, loopback), "Term(field=1, type=IpAddr, ::1)"},
      {Term::from_field_ip_addr(kField, IpV6Bytes{}), "Term(field=1, type=IpAddr, ::)"},
      // Malformed value parts are written as nothing.
      {Term::from_value_bytes(kField, "u\x01"s), "Term(field=1, type=U64, )"},
      {Term::from_value_bytes(kField, "s\xff"s), "Term(field=1, type=Str, )"},
      {Term::from_value_bytes(kField, "p\x01"s), "Term(field=1, type=IpAddr, )"},
      {Term::from_value_bytes(kField, "ja\0z"s), "Term(field=1, type=Json, path=a, )"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_term_debug(c.term), c.debug);
  EXPECT_EQ(format_term_value_debug("sreadme"), "type=Str, \"readme\"");
}

TEST(Term, FastValueIsTheMappedU64) {
  EXPECT_EQ(term_as_fast_value(Term::from_field_u64(kField, 5)), 5u);
  // Zero lands in the middle of the unsigned range, at 2^63, and -1 right below it, so range
  // checks on the mapped numbers keep signed order.
  EXPECT_EQ(term_as_fast_value(Term::from_field_i64(kField, 0)), 1ULL << 63);
  EXPECT_EQ(term_as_fast_value(Term::from_field_date(kField, -1)), (1ULL << 63) - 1);
  EXPECT_EQ(term_as_fast_value(Term::from_field_f64(kField, 1.0)), 0xBFF0000000000000ULL);

  auto refused = term_as_fast_value(make_text_term(kField, "a"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::IndexEngineErrorKind::kInvalidArgument);
  EXPECT_EQ(refused.error().text(),
            "Expected term with u64, i64, f64 or date, but got Term(field=1, type=Str, \"a\")");
  // A Bool also holds 8 value bytes but is refused by type; the U64 term after it has the right
  // type but just one value byte.
  EXPECT_FALSE(term_as_fast_value(Term::from_field_bool(kField, true)));
  EXPECT_FALSE(term_as_fast_value(Term::from_value_bytes(kField, "u\0"s)));
}

TEST(Term, FacetTextForm) {
  EXPECT_EQ(facet_text_form(""), "/");
  EXPECT_EQ(facet_text_form("a\0b"s), "/a/b");
  EXPECT_EQ(facet_text_form("x/y"), "/x\\/y");
  EXPECT_EQ(facet_text_form("x\\y"), "/x\\/y");
  // One separator splits two empty segments, and each still gets its slash.
  EXPECT_EQ(facet_text_form("\0"s), "//");
}

// EXPECT_DEATH runs the statement in a child process and matches the text against its error
// output. 'x' is no type code, and empty bytes have no code at all; both must stop the program
// before a Term exists.
TEST(TermDeathTest, AnInvalidTypeCodeStopsTheProgram) {
  EXPECT_DEATH(Term::from_value_bytes(kField, "x1"), "The term has an invalid type code");
  EXPECT_DEATH(Term::from_value_bytes(kField, ""), "The term has an invalid type code");
}

}  // namespace
}  // namespace obrinda::schema
