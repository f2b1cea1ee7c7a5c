#pragma once
// Drops tokens whose text is `limit` bytes or longer. A dropped token keeps its position used,
// so the next kept token's position is more than one above the previous one.

#include <cstddef>

#include "obrinda/tokenizer/tokenizer.hpp"

namespace obrinda::tokenizer {

class TokenLengthFilter final : public TokenFilter {
 public:
  explicit TokenLengthFilter(std::size_t limit) : limit_(limit) {}
  std::unique_ptr<TokenFilter> clone() const override {
    return std::make_unique<TokenLengthFilter>(*this);
  }
  bool apply(Token& token) override { return token.text.size() < limit_; }

 private:
  std::size_t limit_;
};

}  // namespace obrinda::tokenizer
