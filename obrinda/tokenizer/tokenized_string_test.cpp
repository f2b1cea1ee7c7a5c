/*
 * Pins the JSON form and the two replaying streams: exact output, the accepted input forms, the
 * refusal messages word for word, and what a stream answers at and past its end. Values are mostly
 * compared whole through the defaulted equality operators, so a changed offset or position fails a
 * test just as a changed text does.
 */
#include "obrinda/tokenizer/tokenized_string.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace obrinda::tokenizer {
namespace {

Token make_token(std::size_t from, std::size_t to, std::size_t position, std::string text) {
  return Token{from, to, position, std::move(text), 1};
}

// A failed write is reported here, but the test goes on with whatever is in the string.
std::string to_json(const PreTokenizedString& value) {
  std::string out;
  EXPECT_TRUE(write_pre_tokenized_json(value, out));
  return out;
}

TEST(PreTokenizedJson, WritesCompactInMemberOrder) {
  EXPECT_EQ(to_json({"ab", {}}), R"({"text":"ab","tokens":[]})");
  EXPECT_EQ(to_json({"ab", {make_token(0, 2, 0, "ab")}}),
            R"({"text":"ab","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"ab","position_length":1}]})");
  // The byte 0xFF cannot occur in UTF-8, so the value has to be refused.
  std::string out;
  auto refused = write_pre_tokenized_json({"a\xff", {}}, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, common::IoErrorKind::kOther);
  EXPECT_EQ(refused.error().message, "Failed to dump PreTokenizedString to json.");
}

TEST(PreTokenizedJson, ReadsEveryAcceptedForm) {
  const PreTokenizedString expected{"ab", {make_token(0, 2, 0, "ab")}};
  // In turn: the written form, members swapped, tokens as arrays, the outer value as an array too,
  // unknown members at both levels, and two kinds of trailing blanks.
  const char* forms[] = {
      R"({"text":"ab","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"ab","position_length":1}]})",
      R"({"tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"ab","position_length":1}],"text":"ab"})",
      R"({"text":"ab","tokens":[[0,2,0,"ab",1]]})",
      R"(["ab",[[0,2,0,"ab",1]]])",
      R"({"text":"ab","extra":{"x":[1,2]},"tokens":[{"position_length":1,"text":"ab","more":null,"position":0,"offset_to":2,"offset_from":0}]})",
      "{\"text\":\"ab\",\"tokens\":[[0,2,0,\"ab\",1]]} \n",
      "{\"text\":\"ab\",\"tokens\":[[0,2,0,\"ab\",1]]}\t\r\n",
  };
  for (const char* form : forms) {
    auto read = read_pre_tokenized_json(form);
    ASSERT_TRUE(read) << form << ": " << read.error().message;
    EXPECT_EQ(*read, expected) << form;
  }
  // Writing and reading back must give an equal value.
  auto round = read_pre_tokenized_json(to_json(expected));
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, expected);
}

TEST(PreTokenizedJson, RefusesWithTheReadersTexts) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Array tokens are refused one element short and one too long, which pins the length at exactly
  // five. The last case ends in a vertical tab, which JSON does not count as white space, unlike
  // the tab, carriage return and line feed accepted above.
  const Case cases[] = {
      {R"({"text":"ab","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"ab"}]})",
       "missing field `position_length`"},
      {R"({"text":"ab"})", "missing field `tokens`"},
      {R"({"tokens":[]})", "missing field `text`"},
      {R"({"text":"ab","text":"ab","tokens":[]})", "duplicate field `text`"},
      {R"({"text":"ab","tokens":[[0,2,0,"ab"]]})", "invalid length 4, expected struct Token with 5 elements"},
      {R"({"text":"ab","tokens":[[0,2,0,"ab",1,9]]})", "invalid length 6, expected struct Token with 5 elements"},
      {R"({"text":"ab","tokens":[[-1,2,0,"ab",1]]})", "invalid value: integer `-1`, expected u64"},
      {R"({"text":"ab","tokens":[[0.5,2,0,"ab",1]]})", "invalid type: floating point `0.5`, expected u64"},
      {R"({"text":"ab","tokens":{}})", "invalid type: map, expected a sequence"},
      {R"({"text":1,"tokens":[]})", "invalid type: integer `1`, expected a string"},
      {R"("ab")", "invalid type: string \"ab\", expected struct PreTokenizedString"},
      {"{\"text\":\"ab\",\"tokens\":[]}x", "trailing characters"},
      {"{\"text\":\"ab\",\"tokens\":[]}\v", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto read = read_pre_tokenized_json(c.json);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().message, c.message) << c.json;
  }
}

TEST(PreTokenizedStream, ReplaysTheTokensThenStaysEnded) {
  PreTokenizedString value{"a b", {make_token(0, 1, 0, "a"), make_token(2, 3, 1, "b")}};
  // The stream takes its value by copy, so the original stays available for comparison and for the
  // further streams below.
  PreTokenizedStream stream(value);
  EXPECT_TRUE(stream.advance());
  EXPECT_EQ(stream.token(), value.tokens[0]);
  EXPECT_TRUE(stream.advance());
  EXPECT_EQ(stream.token().text, "b");
  EXPECT_FALSE(stream.advance());
  // Asked a second time on purpose: the end must be lasting.
  EXPECT_FALSE(stream.advance());

  PreTokenizedStream fresh(value);
  std::vector<Token> seen;
  fresh.process([&](const Token& t) { seen.push_back(t); });
  EXPECT_EQ(seen, value.tokens);
  // process has used up the stream, so next finds nothing.
  EXPECT_EQ(fresh.next(), nullptr);

  // An edit made through next must show in token, since both refer to the same stored token.
  PreTokenizedStream edited(value);
  edited.next()->text = "A";
  EXPECT_EQ(edited.token().text, "A");
}

TEST(PreTokenizedStreamDeathTest, TokenBeforeAdvanceStops) {
  PreTokenizedStream stream(PreTokenizedString{"a", {make_token(0, 1, 0, "a")}});
  // The expected text is a regular expression, so the parentheses are escaped.
  EXPECT_DEATH(stream.token(), "TokenStream not initialized. You should call advance\\(\\) at least once.");
}

TEST(SingleTokenStream, YieldsItsTokenOnce) {
  // An empty text still makes a token; it must not be taken for the end.
  Token token = make_token(0, 0, 0, "");
  SingleTokenStream stream(token);
  const Token* first = stream.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->offset_from, 0u);
  EXPECT_EQ(first->offset_to, 0u);
  EXPECT_EQ(stream.next(), nullptr);

  SingleTokenStream again(token);
  int calls = 0;
  again.process([&](const Token&) { ++calls; });
  // The second pass finds the token already handed out, so the count stays at 1.
  again.process([&](const Token&) { ++calls; });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace obrinda::tokenizer
