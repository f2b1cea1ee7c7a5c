#pragma once
// Cuts text into runs of letters and digits (ASCII, and from U+00AA on the Unicode Alphabetic
// property and the numeric categories Nd, Nl, No); everything else separates tokens.

#include "obrinda/tokenizer/tokenizer.hpp"

namespace obrinda::tokenizer {

bool is_simple_token_char(char32_t cp);

class SimpleTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<Tokenizer> clone() const override { return std::make_unique<SimpleTokenizer>(*this); }
  void start(std::string_view text, Token& token) override;
  bool advance(Token& token) override;

 private:
  std::string_view text_;
  std::size_t pos_ = 0;  // byte offset where the next search starts
};

}  // namespace obrinda::tokenizer
