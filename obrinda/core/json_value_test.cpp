/*
 * Feeds short literal documents to parse_json and compares the outcome: kinds, numbers, decoded
 * text and positions on success, message, place and category on failure. A result kept in a
 * variable is asserted before it is dereferenced, so a failed parse ends the test instead of
 * reading an absent value. The last two tests cover the texts built from a value or an error.
 */
#include "obrinda/core/json_value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace obrinda::core {
namespace {

TEST(JsonValueTest, ParsesEveryKindWithPositions) {
  auto doc = parse_json(" {\"a\": [1, -2, 1.5, true, null],\n \"b\":\"x\\u00e9\\n\\ud83d\\ude00\"}\n");
  ASSERT_TRUE(doc) << json_error_text(doc.error());
  ASSERT_EQ(doc->kind, JsonValue::Kind::kObject);
  ASSERT_EQ(doc->members.size(), 2u);
  const JsonValue& a = doc->members[0].value;
  ASSERT_EQ(a.items.size(), 5u);
  EXPECT_EQ(a.items[0].unsigned_value, 1u);
  EXPECT_EQ(a.items[1].kind, JsonValue::Kind::kSigned);
  EXPECT_EQ(a.items[1].signed_value, -2);
  EXPECT_EQ(a.items[2].float_value, 1.5);
  EXPECT_TRUE(a.items[3].boolean);
  EXPECT_EQ(a.items[4].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(doc->members[1].value.text, "x\xC3\xA9\n\xF0\x9F\x98\x80");
  EXPECT_EQ(doc->start.line, 1u);
  EXPECT_EQ(doc->start.column, 2u);
  EXPECT_EQ(doc->end.line, 2u);
  EXPECT_EQ(doc->end.column, 29u);
  EXPECT_EQ(doc->members[1].key_end.column, 4u);
}

// Pins both edges of the integer kinds: 2^64 - 1 is still unsigned, one more falls over to a
// float, and -2^63 still fits the signed field.
TEST(JsonValueTest, IntegersBeyondSixtyFourBitsBecomeFloats) {
  auto max = parse_json("18446744073709551615");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->kind, JsonValue::Kind::kUnsigned);
  EXPECT_EQ(max->unsigned_value, 18446744073709551615u);
  auto over = parse_json("18446744073709551616");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->kind, JsonValue::Kind::kFloat);
  auto min = parse_json("-9223372036854775808");
  ASSERT_TRUE(min);
  EXPECT_EQ(min->signed_value, INT64_MIN);
}

TEST(JsonValueTest, FloatsBelowTheSmallestDoubleReadAsZero) {
  // The second text is -1e-337, which rounds to negative zero and still compares equal to 0.0. The
  // third has a zero mantissa, so its huge exponent must not count as overflow.
  for (const char* tiny : {"1e-400", "-0.0000001e-330", "0.0e99999999999"}) {
    auto doc = parse_json(tiny);
    ASSERT_TRUE(doc) << tiny;
    EXPECT_EQ(doc->float_value, 0.0) << tiny;
  }
  // The exponent alone does not decide: -123.5e307 is -1.235e309 and 0.01e311 is 1e309, both
  // beyond the largest double of about 1.8e308.
  for (const char* huge : {"1e400", "-123.5e307", "0.01e311"}) {
    auto doc = parse_json(huge);
    ASSERT_FALSE(doc) << huge;
    EXPECT_EQ(doc.error().message, "number out of range") << huge;
  }
}

TEST(JsonValueTest, ErrorsNameTheirPlace) {
  struct Case {
    std::string text;
    std::string error;
    JsonErrorCategory category;
  };
  // Running out of text reports the last character read, hence column 0 for empty input, and has
  // its own category. Other errors point at the offending character: in "[1,]" that is the bracket
  // at column 4, not the comma.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0", JsonErrorCategory::kEof},
      {"[", "EOF while parsing a list at line 1 column 1", JsonErrorCategory::kEof},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6", JsonErrorCategory::kEof},
      {"\"abc", "EOF while parsing a string at line 1 column 4", JsonErrorCategory::kEof},
      {"[] x", "trailing characters at line 1 column 4", JsonErrorCategory::kSyntax},
      {"[]\n\n  }", "trailing characters at line 3 column 3", JsonErrorCategory::kSyntax},
      {"x", "expected value at line 1 column 1", JsonErrorCategory::kSyntax},
      {"[1,]", "trailing comma at line 1 column 4", JsonErrorCategory::kSyntax},
      {"[1 2]", "expected `,` or `]` at line 1 column 4", JsonErrorCategory::kSyntax},
      {"{1:2}", "key must be a string at line 1 column 2", JsonErrorCategory::kSyntax},
      {"{\"a\" 2}", "expected `:` at line 1 column 6", JsonErrorCategory::kSyntax},
      {"01", "invalid number at line 1 column 2", JsonErrorCategory::kSyntax},
      {"\"a\\q\"", "invalid escape at line 1 column 4", JsonErrorCategory::kSyntax},
      {"\"\t\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2",
       JsonErrorCategory::kSyntax},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2", JsonErrorCategory::kSyntax},
      {"1e999", "number out of range at line 1 column 5", JsonErrorCategory::kSyntax},
      {"tru", "EOF while parsing a value at line 1 column 3", JsonErrorCategory::kEof},
  };
  for (const Case& c : cases) {
    auto doc = parse_json(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(json_error_text(doc.error()), c.error) << c.text;
    EXPECT_EQ(doc.error().category, c.category) << c.text;
  }
}

TEST(JsonValueTest, DeepNestingIsRefusedNotRecursedInto) {
  std::string ok(kJsonMaxDepth, '[');
  ok += std::string(kJsonMaxDepth, ']');
  EXPECT_TRUE(parse_json(ok));
  // These brackets are never closed, so getting the depth message rather than an end-of-text one
  // shows that parsing stops at the limit. Exactly kJsonMaxDepth levels, as above, still pass.
  std::string deep(100000, '[');
  auto doc = parse_json(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, "recursion limit exceeded");
}

TEST(JsonValueTest, DescribesValuesForTypeErrors) {
  EXPECT_EQ(describe_json_value(*parse_json("5")), "integer `5`");
  EXPECT_EQ(describe_json_value(*parse_json("-5")), "integer `-5`");
  EXPECT_EQ(describe_json_value(*parse_json("1.5")), "floating point `1.5`");
  // A float with a whole value keeps its ".0", so it cannot be mistaken for an integer in the
  // message.
  EXPECT_EQ(describe_json_value(*parse_json("2e0")), "floating point `2.0`");
  EXPECT_EQ(describe_json_value(*parse_json("\"a\\\"b\"")), "string \"a\\\"b\"");
  EXPECT_EQ(describe_json_value(*parse_json("false")), "boolean `false`");
  EXPECT_EQ(describe_json_value(*parse_json("null")), "null");
  EXPECT_EQ(describe_json_value(*parse_json("[]")), "sequence");
  EXPECT_EQ(describe_json_value(*parse_json("{}")), "map");
}

TEST(JsonValueTest, ErrorForms) {
  JsonError error{JsonErrorCategory::kSyntax, "expected value", 2, 7};
  EXPECT_EQ(json_error_text(error), "expected value at line 2 column 7");
  EXPECT_EQ(json_error_debug(error), "Error(\"expected value\", line: 2, column: 7)");
  EXPECT_EQ(json_error_to_io(error).kind, common::IoErrorKind::kInvalidData);
  // Changing just the category switches the I/O kind, so truncated input stays distinguishable
  // from malformed input.
  error.category = JsonErrorCategory::kEof;
  EXPECT_EQ(json_error_to_io(error).kind, common::IoErrorKind::kUnexpectedEof);
}

}  // namespace
}  // namespace obrinda::core
