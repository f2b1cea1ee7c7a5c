#pragma once
// The whole text as one token, also for an empty text.

#include "obrinda/tokenizer/tokenizer.hpp"

namespace obrinda::tokenizer {

class RawTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<Tokenizer> clone() const override { return std::make_unique<RawTokenizer>(*this); }
  void start(std::string_view text, Token& token) override;
  bool advance(Token& token) override;

 private:
  bool pending_ = false;  // the one token is still to be handed out
};

}  // namespace obrinda::tokenizer
