#pragma once
// Cuts an encoded facet (segments joined by byte 0) into the root and every prefix:
// 'a' 0 'b' gives "", "a" and "a" 0 "b". Only the token text changes from token to token.

#include <cstdint>

#include "obrinda/tokenizer/tokenizer.hpp"

namespace obrinda::tokenizer {

class FacetTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<Tokenizer> clone() const override { return std::make_unique<FacetTokenizer>(*this); }
  void start(std::string_view encoded, Token& token) override;
  bool advance(Token& token) override;

 private:
  enum class State : std::uint8_t { kRootPending, kEmittedUpTo, kFinished };

  std::string_view text_;
  State state_ = State::kFinished;
  std::size_t emitted_ = 0;  // kEmittedUpTo: bytes of the text already in the token
};

}  // namespace obrinda::tokenizer
