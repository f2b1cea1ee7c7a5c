// Arbitrary bytes as the stored JSON form of a pre-tokenized text: either an error or a value
// that writes to JSON which reads back to the same value.

#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/tokenizer/tokenized_string.hpp"

using namespace obrinda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tokenizer::read_pre_tokenized_json(text);
  if (!value) {
    FUZZ_CHECK(!value.error().message.empty());
    return 0;
  }
  std::string json;
  FUZZ_CHECK(tokenizer::write_pre_tokenized_json(*value, json));
  auto again = tokenizer::read_pre_tokenized_json(json);
  FUZZ_CHECK(again && *again == *value);

  tokenizer::PreTokenizedStream stream(std::move(*value));
  std::size_t count = 0;
  stream.process([&](const tokenizer::Token& token) { FUZZ_CHECK(token == again->tokens[count++]); });
  FUZZ_CHECK(count == again->tokens.size());
  FUZZ_CHECK(!stream.advance());
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  return {
      bytes(R"({"text":"ab","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"ab","position_length":1}]})"),
      bytes(R"(["a b",[[0,1,0,"a",1],[2,3,1,"b",1]]])"),
      bytes(R"({"tokens":[],"x":[1,{"y":null}],"text":"\u00e9"})"),
  };
}
