#pragma once
// Pre-tokenized text: a text with the exact tokens to index, its JSON form (the form stored in
// documents) and the stream that replays its tokens.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/core/json_error.hpp"
#include "obrinda/tokenizer/token_stream.hpp"

namespace obrinda::tokenizer {

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  friend bool operator==(const PreTokenizedString&, const PreTokenizedString&) = default;
};

// Appends the compact JSON form {"text":...,"tokens":[{"offset_from":...,...}]}. Fails (kind
// Other, "Failed to dump PreTokenizedString to json.") when a text is not valid UTF-8.
common::IoResult<void> write_pre_tokenized_json(const PreTokenizedString& value, std::string& out);

// Reads exactly one JSON form (blanks may follow): the value as an object or as [text, tokens],
// each token as an object or as a five-element array; members in any order, unknown ones
// skipped, repeated or missing ones refused.
core::JsonResult<PreTokenizedString> read_pre_tokenized_json(std::string_view bytes);

// Replays the tokens of a pre-tokenized value unchanged.
class PreTokenizedStream final : public TokenStream {
 public:
  explicit PreTokenizedStream(PreTokenizedString value) : value_(std::move(value)) {}

  bool advance() override;
  // Stops the program when advance() has not been called yet.
  const Token& token() const override;
  Token& token_mut() override;

 private:
  PreTokenizedString value_;
  std::int64_t cursor_ = -1;  // index of the current token; -1 before the first advance
};

}  // namespace obrinda::tokenizer
