#pragma once
// Cuts text at the five ASCII white-space characters (space, tab, line feed, form feed,
// carriage return) only; vertical tab and every non-ASCII character, non-ASCII spaces
// included, belong to tokens. The text is kept as it is.

#include "obrinda/tokenizer/tokenizer.hpp"

namespace obrinda::tokenizer {

class WhitespaceTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<Tokenizer> clone() const override {
    return std::make_unique<WhitespaceTokenizer>(*this);
  }
  void start(std::string_view text, Token& token) override;
  bool advance(Token& token) override;

 private:
  std::string_view text_;
  std::size_t pos_ = 0;  // byte offset where the next search starts
};

}  // namespace obrinda::tokenizer
