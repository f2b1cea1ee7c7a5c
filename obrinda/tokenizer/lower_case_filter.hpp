#pragma once
// Lower-cases token texts: ASCII in place; otherwise every character by its own full Unicode
// lower-case mapping (root locale, no context rules, so 'Σ' is always 'σ'). Offsets and
// positions keep the input's values even when the byte length changes.

#include <string>

#include "obrinda/tokenizer/tokenizer.hpp"

namespace obrinda::tokenizer {

class LowerCaseFilter final : public TokenFilter {
 public:
  std::unique_ptr<TokenFilter> clone() const override {
    return std::make_unique<LowerCaseFilter>(*this);
  }
  void start() override { buffer_.clear(); }
  bool apply(Token& token) override;

 private:
  std::string buffer_;  // the next token's lower-case text is built here, then swapped in
};

// Appends the lower-case form of `text` to `out`, each character mapped by itself.
void append_lower_case(std::string_view text, std::string& out);

}  // namespace obrinda::tokenizer
