#include "base/json.hpp"

#include <gtest/gtest.h>

namespace nolvo {
namespace {

TEST(FloatText, ShortestFormThatReadsBackWithFractionOrExponent) {
  struct Case { double value; const char* text; };
  const Case cases[] = {
      {1.0, "1.0"},       {1.5, "1.5"},   {-2.0, "-2.0"},  {0.1, "0.1"},
      {70000.0, "70000.0"}, {-0.0, "-0.0"}, {1e23, "1e23"}, {-1e23, "-1e23"},
      {1e20, "1e20"},     {1.5e300, "1.5e300"}, {0.000001, "1e-6"}, {1.25e-7, "1.25e-7"},
      {123456.75, "123456.75"}, {5e-324, "5e-324"}, {0.0, "0.0"}, {100000.0, "100000.0"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e16, "1.5e16"}, {0.00001, "0.00001"},
      {1.5e-5, "0.000015"}, {0.000015, "0.000015"}, {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.3, "0.3"}, {2.0 / 3.0, "0.6666666666666666"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.value;
}

TEST(Json, BomMakesTextDamaged) {
  std::string error;
  EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF{}", &error).has_value());
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(parse_json_strict("{\"a\":1}").has_value());
  EXPECT_FALSE(parse_json_strict("{\"a\":", &error).has_value());
  EXPECT_FALSE(error.empty());
}

std::string nested(size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(Json, NestingPastTheLimitIsRefusedWithAClearText) {
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).has_value());
  EXPECT_TRUE(parse_ordered_json("{\"id\":" + nested(kMaxJsonDepth - 1) + "}").has_value());
  for (size_t depth : {kMaxJsonDepth + 1, size_t{100000}}) {
    std::string error;
    EXPECT_FALSE(parse_json(nested(depth), &error).has_value());
    EXPECT_EQ(error, "JSON nested deeper than 256 levels");
    std::string objects;
    for (size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(depth, '}');
    EXPECT_FALSE(parse_ordered_json(objects, &error).has_value());
    EXPECT_EQ(error, "JSON nested deeper than 256 levels");
    EXPECT_FALSE(parse_json_strict(nested(depth), &error).has_value());
  }
}

TEST(Json, ParsedValuesMatchTheLibraryAndErrorsCarryItsMessage) {
  const char* text = R"({"b":[1,-2,3.5,"x",true,null,{}],"a":{"c":[]},"e":18446744073709551615})";
  EXPECT_EQ(*parse_json(text), Json::parse(text));
  EXPECT_EQ(dump_compact(*parse_ordered_json(text)), dump_compact(OrderedJson::parse(text)));
  std::string error;
  EXPECT_FALSE(parse_json("{\"a\":1} x", &error).has_value());
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
  EXPECT_FALSE(parse_json("\"\xFF\"", &error).has_value());
  // The library alone stops at a NUL byte and would take what comes before for the whole text.
  EXPECT_FALSE(parse_json(std::string_view("{}\0junk", 7), &error).has_value());
  EXPECT_EQ(error, "invalid JSON: NUL byte at offset 2");
  EXPECT_FALSE(parse_ordered_json(std::string_view("{\"a\":\"\0\"}", 9)).has_value());
}

TEST(Json, RepeatedKeysLastWinsOrAreKept) {
  const char* text = R"({"a":1,"b":{"x":1,"x":2},"a":3})";
  EXPECT_EQ(dump_compact(*parse_ordered_json(text)), R"({"a":3,"b":{"x":2}})");
  EXPECT_EQ(dump_compact(*parse_json(text)), R"({"a":3,"b":{"x":2}})");
  auto kept = parse_ordered_json(text, nullptr, DuplicateKeys::Keep);
  EXPECT_EQ(dump_compact(*kept), R"({"a":1,"b":{"x":1,"x":2},"a":3})");
  EXPECT_EQ(kept->size(), 3u);
  EXPECT_EQ(*find_last(*kept, "a"), 3);
  EXPECT_EQ(find_last(*kept, "z"), nullptr);
  EXPECT_EQ(find_last(OrderedJson::array(), "a"), nullptr);
  EXPECT_EQ(dump_compact(last_wins(*kept)), R"({"a":3,"b":{"x":2}})");
  auto in_array = parse_ordered_json(R"([{"k":1,"k":[{"j":1,"j":2}]}])", nullptr, DuplicateKeys::Keep);
  EXPECT_EQ(dump_compact(last_wins(*in_array)), R"([{"k":[{"j":2}]}])");
}

TEST(Json, OrderedRecordsKeepKeyOrderAndInvalidUtf8IsReplaced) {
  OrderedJson record;
  record["zeta"] = 1;
  record["alpha"] = std::string("a\xFF");
  EXPECT_EQ(dump_compact(record), "{\"zeta\":1,\"alpha\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace nolvo
