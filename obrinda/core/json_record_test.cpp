/*
 * Checks the record reader, the 32-bit bounds, the variant reader and the unknown-variant wording.
 * All tests but the last run the parser first, so the expected messages with a position also fix
 * the columns it records. Sample and read_sample show the calling pattern: parse the text, read
 * the record with a callback that fills a local by field index, and return the local once both
 * steps have succeeded.
 */
#include "obrinda/core/json_record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace obrinda::core {
namespace {

// A record {name: string (required), size: u64 (required), open: bool (default false)}.
struct Sample {
  std::string name;
  std::uint64_t size = 0;
  // Keeps this default when the text leaves the member out, because the callback is not called for
  // an absent field.
  bool open = false;
};

// The order matters twice: it gives the positions of the array form and the index that read_sample
// switches on, so moving an entry means moving its case label.
constexpr RecordField kFields[] = {{"name"}, {"size"}, {"open", false}};
constexpr RecordShape kShape{"Sample", kFields};

JsonResult<Sample> read_sample(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return std::unexpected(doc.error());
  Sample sample;
  // The callback writes into sample by reference. After a failure sample may hold some of the
  // fields, and returning the error below drops it.
  auto ok = read_record(*doc, kShape, [&](std::size_t i, const JsonValue& v) -> JsonResult<void> {
    switch (i) {
      case 0: {
        auto s = read_string(v);
        if (!s) return std::unexpected(s.error());
        sample.name = *s;
        return {};
      }
      case 1: {
        auto n = read_u64(v);
        if (!n) return std::unexpected(n.error());
        sample.size = *n;
        return {};
      }
      default: {
        auto b = read_bool(v);
        if (!b) return std::unexpected(b.error());
        sample.open = *b;
        return {};
      }
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return sample;
}

TEST(JsonRecordTest, ObjectMembersInAnyOrderUnknownSkipped) {
  // The unknown member stands between the known ones and holds nested containers, so skipping it
  // has to cover its entire value.
  auto s = read_sample(R"({"size": 3, "extra": {"deep": [1, {}]}, "name": "x"})");
  ASSERT_TRUE(s) << json_error_text(s.error());
  EXPECT_EQ(s->name, "x");
  EXPECT_EQ(s->size, 3u);
  EXPECT_FALSE(s->open);
}

TEST(JsonRecordTest, ArrayFormByPosition) {
  auto s = read_sample(R"(["x", 3, true])");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "x");
  EXPECT_TRUE(s->open);
  auto defaults = read_sample(R"(["x", 3])");
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->open);
}

TEST(JsonRecordTest, RecordErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Missing fields and wrong lengths point at the closing bracket, a duplicate at the closing
  // quote of its second key, a wrong type at the value's first character and a range error at its
  // last. In the duplicate row the second "name" fills columns 15 to 20, hence column 20.
  const Case cases[] = {
      {R"({"name": "x"})", "missing field `size` at line 1 column 13"},
      {R"({"size": 1})", "missing field `name` at line 1 column 11"},
      {R"({"name": "x", "name": "y", "size": 1})", "duplicate field `name` at line 1 column 20"},
      // A type error met first in the text wins over a later duplicate.
      {R"({"size": "1", "name": "x", "name": "y"})", "invalid type: string \"1\", expected u64 at line 1 column 10"},
      {R"(["x"])", "invalid length 1, expected struct Sample with 3 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Sample with 3 elements at line 1 column 2"},
      {R"(["x", 1, true, 4])", "invalid length 4, expected struct Sample with 3 elements at line 1 column 17"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 1"},
      {R"({"name": "x", "size": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 24"},
      {R"({"name": "x", "size": 1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 23"},
      {R"({"name": "x", "size": 1, "open": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 34"},
  };
  for (const Case& c : cases) {
    auto s = read_sample(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(json_error_text(s.error()), c.error) << c.text;
  }
}

TEST(JsonRecordTest, U32Bounds) {
  // The largest 32-bit value and its successor. The readers return by value, so the results
  // outlive the temporary tree.
  EXPECT_EQ(*read_u32(*parse_json("4294967295")), 4294967295u);
  auto over = read_u32(*parse_json("4294967296"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "invalid value: integer `4294967296`, expected u32");
}

TEST(JsonRecordTest, UnitVariants) {
  const std::string_view names[] = {"seconds", "milliseconds", "microseconds"};
  struct Case {
    const char* text;
    std::optional<std::size_t> index;
    const char* error;
  };
  // Rows with an index expect success and leave error empty; the rest give the full message. {}
  // and the two-member object fail the same check, as the member count has to be exactly one.
  const Case cases[] = {
      {R"("milliseconds")", 1, ""},
      {R"({"microseconds": null})", 2, ""},
      {R"({"seconds": {}})", 0, ""},
      {R"("hours")", std::nullopt,
       "unknown variant `hours`, expected one of `seconds`, `milliseconds`, `microseconds` at line 1 column 7"},
      {R"({"seconds": null, "x": null})", std::nullopt,
       "invalid value: map, expected map with a single key at line 1 column 28"},
      {R"({})", std::nullopt, "invalid value: map, expected map with a single key at line 1 column 2"},
      {R"(3)", std::nullopt, "invalid type: integer `3`, expected string or map at line 1 column 1"},
      {R"({"seconds": 1})", std::nullopt, "invalid type: integer `1`, expected unit variant at line 1 column 13"},
  };
  for (const Case& c : cases) {
    auto index = read_unit_variant(*parse_json(c.text), names);
    if (c.index) {
      ASSERT_TRUE(index) << c.text;
      EXPECT_EQ(*index, *c.index);
    } else {
      ASSERT_FALSE(index) << c.text;
      EXPECT_EQ(json_error_text(index.error()), c.error) << c.text;
    }
  }
}

TEST(JsonRecordTest, UnknownVariantTexts) {
  const std::string_view one[] = {"none"};
  const std::string_view two[] = {"none", "lz4"};
  const std::string_view three[] = {"a", "b", "c"};
  // The empty braces stand for an empty list of names and, as the last argument, a default
  // position; the comparison is on message alone, which carries no position.
  EXPECT_EQ(json_unknown_variant("x", {}, {}).message, "unknown variant `x`, there are no variants");
  EXPECT_EQ(json_unknown_variant("x", one, {}).message, "unknown variant `x`, expected `none`");
  EXPECT_EQ(json_unknown_variant("x", two, {}).message,
            "unknown variant `x`, expected `none` or `lz4`");
  EXPECT_EQ(json_unknown_variant("x", three, {}).message,
            "unknown variant `x`, expected one of `a`, `b`, `c`");
}

}  // namespace
}  // namespace obrinda::core
