/*
 * Runs texts through tokenizer pipelines and compares the tokens that come out: their byte
 * offsets, positions and texts. Small helpers collect a stream into a vector, either from a
 * pipeline at hand or from one looked up by name in a registry that the by-name calls share. Tests
 * that register pipelines do so on a registry of their own, so the shared one stays as built. The
 * last tests cover lookups, replacement through a copied handle, and two clones working on
 * separate threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "obrinda/tokenizer/facet_tokenizer.hpp"
#include "obrinda/tokenizer/lower_case_filter.hpp"
#include "obrinda/tokenizer/internal/raw_tokenizer.hpp"
#include "obrinda/tokenizer/tokenizer_manager.hpp"

namespace obrinda::tokenizer {
namespace {

using namespace std::string_literals;

// Copies each token as the stream hands it over, so the result stays valid after the stream has
// moved on or ended.
std::vector<Token> tokens_of(TokenizerPipeline& pipeline, std::string_view text) {
  std::vector<Token> out;
  pipeline.token_stream(text).process([&](const Token& t) { out.push_back(t); });
  return out;
}

std::vector<Token> tokens_of(std::string_view name, std::string_view text) {
  // Built on the first call and kept for the later ones. Each call still works on a fresh clone
  // from get(), so no stream state passes from one text to the next.
  static const TokenizerManager manager = register_default_tokenizers();
  auto pipeline = manager.get(name);
  EXPECT_TRUE(pipeline) << name;
  return tokens_of(*pipeline, text);
}

std::vector<std::string> texts_of(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) out.push_back(t.text);
  return out;
}

Token token(std::size_t from, std::size_t to, std::size_t position, std::string text) {
  return Token{from, to, position, std::move(text), 1};
}

TEST(DefaultPipelines, CutAndLowerCase) {
  // Offsets are byte ranges with the end left out: "Hello" fills 0 to 5, the comma and the space
  // take 5 and 6, and "World" fills 7 to 12. Positions count tokens.
  EXPECT_EQ(tokens_of("default", "Hello, World!"),
            (std::vector<Token>{token(0, 5, 0, "hello"), token(7, 12, 1, "world")}));
  EXPECT_EQ(texts_of(tokens_of("default", "don't stop_now")),
            (std::vector<std::string>{"don", "t", "stop", "now"}));
  // Non-ASCII letters and digits are token characters, other symbols separate.
  EXPECT_EQ(tokens_of("default", "ÉCOLE"), (std::vector<Token>{token(0, 6, 0, "école")}));
  // ½ and Ⅻ are Unicode numbers but not decimal digits, and they still form tokens. Ⅻ also has a
  // lower case form.
  EXPECT_EQ(texts_of(tokens_of("default", "ªx ½ ٣ Ⅻ a→b ©c")),
            (std::vector<std::string>{"ªx", "½", "٣", "ⅻ", "a", "b", "c"}));
  // The bytes are a no-break space and ©, two bytes each in UTF-8. Both must go whole, with no
  // stray byte left on the word.
  EXPECT_EQ(texts_of(tokens_of("default", "\xC2\xA0nbsp\xC2\xA9")), (std::vector<std::string>{"nbsp"}));
  EXPECT_EQ(texts_of(tokens_of("en_stem", "Running runs")), (std::vector<std::string>{"run", "run"}));
  EXPECT_TRUE(tokens_of("default", "").empty());
  EXPECT_TRUE(tokens_of("default", " ,.; ").empty());
}

TEST(DefaultPipelines, LowerCasingMapsEachCharacterAlone) {
  // No final-sigma rule; İ takes its full two-character mapping; offsets stay the input's.
  EXPECT_EQ(tokens_of("default", "ΟΔΟΣ"), (std::vector<Token>{token(0, 8, 0, "οδοσ")}));
  // İ takes two bytes and x one, hence the end offset 3, while the lower-cased text is four bytes
  // long. Offsets therefore cannot be worked out from a token's text.
  EXPECT_EQ(tokens_of("default", "İx"), (std::vector<Token>{token(0, 3, 0, "i\xCC\x87x")}));
  std::string out;
  append_lower_case("ABC ÄÖ ẞ", out);
  EXPECT_EQ(out, "abc äö ß");
}

TEST(DefaultPipelines, LongWordsAreDroppedButUseTheirPosition) {
  // Forty bytes is the first length that is dropped; thirty-nine still passes.
  const std::string forty(40, 'a');
  const std::string thirty_nine(39, 'B');
  for (const char* name : {"default", "en_stem"}) {
    auto tokens = tokens_of(name, "x " + forty + " y " + thirty_nine + " z");
    ASSERT_EQ(texts_of(tokens), (std::vector<std::string>{"x", "y", std::string(39, 'b'), "z"})) << name;
    EXPECT_EQ(tokens[0].position, 0u);
    EXPECT_EQ(tokens[1].position, 2u);  // two above the token before the dropped one
    EXPECT_EQ(tokens[2].position, 3u);
    EXPECT_EQ(tokens[3].position, 4u);
  }
  // The limit counts bytes: 20 two-byte letters are 40 bytes.
  EXPECT_TRUE(tokens_of("default", std::string(20 * 2, '\0').replace(0, 40, "éééééééééééééééééééé")).empty());
}

TEST(DefaultPipelines, RawAndWhitespace) {
  // The raw pipeline yields one token even for empty text, where "default" yields none.
  EXPECT_EQ(tokens_of("raw", ""), (std::vector<Token>{token(0, 0, 0, "")}));
  EXPECT_EQ(tokens_of("raw", "A b/C"), (std::vector<Token>{token(0, 5, 0, "A b/C")}));
  EXPECT_EQ(tokens_of("whitespace", "Foo-Bar  baz"),
            (std::vector<Token>{token(0, 7, 0, "Foo-Bar"), token(9, 12, 1, "baz")}));
  // A no-break space and a vertical tab stay inside the token; tab, newline, form feed and
  // carriage return split. The literal is broken after \xA0 because the b would otherwise be read
  // as another hex digit.
  EXPECT_EQ(texts_of(tokens_of("whitespace", "a\xC2\xA0" "b\vc\td\ne\ff\rg")),
            (std::vector<std::string>{"a\xC2\xA0" "b\vc", "d", "e", "f", "g"}));
  EXPECT_TRUE(tokens_of("whitespace", " \t\n").empty());
}

TEST(FacetTokenizer, YieldsTheRootAndEveryPrefix) {
  TokenizerPipeline facet(std::make_unique<FacetTokenizer>());
  // The s suffix keeps the zero bytes, which separate the facet's levels; as a plain C string the
  // text would end at the first one.
  EXPECT_EQ(texts_of(tokens_of(facet, "a\0b"s)), (std::vector<std::string>{"", "a", "a\0b"s}));
  EXPECT_EQ(texts_of(tokens_of(facet, "a\0b\0c"s)),
            (std::vector<std::string>{"", "a", "a\0b"s, "a\0b\0c"s}));
  EXPECT_EQ(texts_of(tokens_of(facet, "")), (std::vector<std::string>{""}));
}

TEST(TokenizerPipeline, EachStreamStartsOverAndClonesAreIndependent) {
  auto pipeline = register_default_tokenizers().get("default");
  ASSERT_TRUE(pipeline);
  auto first = pipeline->token_stream("One two");
  ASSERT_TRUE(first.advance());
  TokenizerPipeline copy = pipeline->clone();  // mid-stream: the token is copied
  EXPECT_EQ(texts_of(tokens_of(*pipeline, "Three")), (std::vector<std::string>{"three"}));
  // The copy was taken in the middle of a stream, yet a new stream on it begins at the first word
  // again.
  EXPECT_EQ(tokens_of(copy, "One two"), tokens_of(*pipeline, "One two"));
  // next() hands out the token for change.
  auto stream = pipeline->token_stream("ab");
  // The change shows through token() because next() points at the stream's current token, not at a
  // copy.
  stream.next()->text = "changed";
  EXPECT_EQ(stream.token().text, "changed");
  EXPECT_EQ(stream.next(), nullptr);
}

TEST(TokenizerManager, LooksNamesUpExactly) {
  TokenizerManager manager;
  manager.register_tokenizer("default", TokenizerPipeline(std::make_unique<RawTokenizer>()));
  EXPECT_TRUE(manager.get("default"));
  EXPECT_FALSE(manager.get("Default"));
  EXPECT_FALSE(manager.get("default "));
  EXPECT_FALSE(manager.get("never"));

  // The message names the field, not the tokenizer that was looked for.
  auto missing = tokenizer_for_field(manager, "en_stem", "title");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), core::IndexEngineErrorKind::kSchemaError);
  EXPECT_EQ(missing.error().text(), "Error getting tokenizer for field: title");
  EXPECT_TRUE(tokenizer_for_field(manager, "default", "title"));
}

TEST(TokenizerManager, ReplacementsAreSeenThroughEveryHandleCopy) {
  TokenizerManager manager = register_default_tokenizers();
  TokenizerManager other = manager;  // the same registry
  // Fetched before the replacement, so it must go on cutting and lower-casing afterwards.
  auto before = manager.get("default");
  ASSERT_TRUE(before);

  other.register_tokenizer("default", TokenizerPipeline(std::make_unique<RawTokenizer>()));
  auto after = manager.get("default");
  ASSERT_TRUE(after);
  EXPECT_EQ(texts_of(tokens_of(*after, "Foo Bar")), (std::vector<std::string>{"Foo Bar"}));
  EXPECT_EQ(texts_of(tokens_of(*before, "Foo Bar")), (std::vector<std::string>{"foo", "bar"}));

  other.register_tokenizer("mine", TokenizerPipeline(std::make_unique<RawTokenizer>()));
  EXPECT_TRUE(manager.get("mine"));
  EXPECT_FALSE(register_default_tokenizers().get("mine"));  // a new registry is its own
}

TEST(TokenizerManager, IndependentCopiesWorkOnTwoThreadsAtOnce) {
  TokenizerManager manager = register_default_tokenizers();
  std::string text;
  // Each round adds four words, so 2000 rounds give 8000 tokens; none comes near the length limit.
  for (int i = 0; i < 2000; ++i) text += "Wörter Running ÉCOLE " + std::to_string(i) + " ";
  for (const char* name : {"default", "en_stem"}) {
    auto a = manager.get(name);
    auto b = manager.get(name);
    ASSERT_TRUE(a && b);
    std::vector<Token> out_a, out_b;
    // Each thread touches only its own pipeline and its own vector, and the results are read after
    // both joins.
    std::thread ta([&] { out_a = tokens_of(*a, text); });
    std::thread tb([&] { out_b = tokens_of(*b, text); });
    ta.join();
    tb.join();
    EXPECT_EQ(out_a.size(), 8000u);
    EXPECT_EQ(out_a, out_b);
  }
}

}  // namespace
}  // namespace obrinda::tokenizer
