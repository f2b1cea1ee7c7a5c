#include "src/terminals/internal/jsonc.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nolvo::terminals {
namespace {

using nlohmann::json;

TEST(Jsonc, PlainJsonIsParsedOnceWithoutReduction) {
  bool reduced = true;
  auto value = parse_jsonc(" {\"a\": \"//x\", \"b\": [1, 2]}\r\n\t", &reduced);
  ASSERT_TRUE(value);
  EXPECT_FALSE(reduced);
  EXPECT_EQ(*value, json::parse(R"({"a":"//x","b":[1,2]})"));

  value = parse_jsonc("{\"a\": 1,}", &reduced);
  ASSERT_TRUE(value);
  EXPECT_TRUE(reduced);
}

TEST(Jsonc, ReductionKeepsStringsAndDropsCommentsAndTrailingCommas) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // An escaped quote does not end the string: the "//" after it stays text.
      {R"({"a": "say \"hi\" // not a comment", "b": 1,})", R"({"a": "say \"hi\" // not a comment", "b": 1})"},
      {R"(["back\\", "x",])", R"(["back\\", "x"])"},
      {"{\"u\": \"http://h/*p*/\"} // last line without a line feed", "{\"u\": \"http://h/*p*/\"} "},
      {"[1, // one\n2]", "[1, \n2]"},
      {"[1 /*/ still a comment */, 2]", "[1 , 2]"},
      {"[1 /* never closed", "[1 "},
      {"{\"a\": [1, \n\t],\n}", "{\"a\": [1 \n\t]\n}"},
      {"[1,\xC2\xA0\xE3\x80\x80]", "[1\xC2\xA0\xE3\x80\x80]"},  // Unicode white space before ']'
      {"[1, /* c */ ]", "[1,  ]"},                               // a comment keeps the comma
      {"[1,", "[1,"},
      {"a / b /", "a / b /"},
  };
  for (auto [text, reduced] : cases) EXPECT_EQ(reduce_jsonc(text), reduced) << text;
}

TEST(Jsonc, Values) {
  EXPECT_EQ(parse_jsonc("// settings\n{\"a\": \"/*x*/\", /* note */ \"b\": [1, 2,\n\t],\n} // end"),
            json::parse(R"({"a":"/*x*/","b":[1,2]})"));
  EXPECT_EQ(parse_jsonc("{\"a\": 1} // end"), json::parse(R"({"a":1})"));
  // A commented-out last element leaves a comma before ']': nothing.
  EXPECT_FALSE(parse_jsonc("[{\"name\": \"a\"}, // {\"name\": \"b\"}\n]"));
  EXPECT_FALSE(parse_jsonc("{\"a\": 1} x"));
  EXPECT_FALSE(parse_jsonc(""));
  // Only space, tab, LF and CR may stand around the value.
  EXPECT_FALSE(parse_jsonc("\v{}"));
  EXPECT_FALSE(parse_jsonc("\xEF\xBB\xBF{}"));
}

TEST(Jsonc, NestingIsBounded) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_jsonc(nested(kMaxJsoncDepth)));
  EXPECT_FALSE(parse_jsonc(nested(kMaxJsoncDepth + 1)));
  EXPECT_FALSE(parse_jsonc(nested(100'000)));
}

}  // namespace
}  // namespace nolvo::terminals
