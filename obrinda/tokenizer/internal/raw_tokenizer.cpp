/*
 * The one token is filled in completely by start; advance leaves it untouched and only answers
 * true once per start.
 */
#include "obrinda/tokenizer/internal/raw_tokenizer.hpp"

namespace obrinda::tokenizer {

void RawTokenizer::start(std::string_view text, Token& token) {
  token.text.assign(text);
  token.offset_from = 0;
  token.offset_to = text.size();
  token.position = 0;
  token.position_length = 1;
  pending_ = true;
}

bool RawTokenizer::advance(Token&) {
  const bool pending = pending_;
  pending_ = false;
  return pending;
}

}  // namespace obrinda::tokenizer
