#pragma once
// Tokens and the cursor over them that every tokenizer, filter chain and pre-tokenized value
// hands to the indexer.

#include <cstddef>
#include <limits>
#include <string>

namespace obrinda::tokenizer {

struct Token {
  std::size_t offset_from = 0;  // byte offset of the first byte in the input text
  std::size_t offset_to = 0;    // byte offset just past the last byte
  // n - 1 for the n-th token; a reset token holds the largest value so +1 wraps to 0.
  std::size_t position = std::numeric_limits<std::size_t>::max();
  std::string text;             // after the filters; may differ from the input bytes
  std::size_t position_length = 1;

  // Back to the reset state, keeping the text's room.
  void reset() {
    offset_from = 0;
    offset_to = 0;
    position = std::numeric_limits<std::size_t>::max();
    text.clear();
    position_length = 1;
  }

  friend bool operator==(const Token&, const Token&) = default;
};

class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token; false at the end (and from then on).
  virtual bool advance() = 0;
  // Requires: the last advance() answered true.
  virtual const Token& token() const = 0;
  virtual Token& token_mut() = 0;

  // advance(), then the current token, or null at the end.
  Token* next() { return advance() ? &token_mut() : nullptr; }
  // Calls `sink(const Token&)` with every remaining token in turn.
  template <class Sink>
  void process(Sink&& sink) {
    while (advance()) sink(token());
  }
};

// Hands out one token once: the raw value of a field as a single token.
class SingleTokenStream final : public TokenStream {
 public:
  // Requires: `token` outlives the stream.
  explicit SingleTokenStream(Token& token) : token_(token) {}

  bool advance() override {
    const bool pending = pending_;
    pending_ = false;
    return pending;
  }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  Token& token_;
  bool pending_ = true;
};

}  // namespace obrinda::tokenizer
