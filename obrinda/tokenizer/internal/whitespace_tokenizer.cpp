/*
 * Splits on a negated test: whatever is not a separator extends the run, so punctuation stays
 * attached and "a,b c" gives "a,b" and "c".
 */
#include "obrinda/tokenizer/internal/whitespace_tokenizer.hpp"

namespace obrinda::tokenizer {
namespace {

bool is_whitespace_token_char(char32_t cp) {
  return !(cp == ' ' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r');
}

}  // namespace

void WhitespaceTokenizer::start(std::string_view text, Token&) {
  text_ = text;
  pos_ = 0;
}

bool WhitespaceTokenizer::advance(Token& token) {
  token.position += 1;  // wraps from the reset value to 0
  return cut_next_run(text_, pos_, token, is_whitespace_token_char);
}

}  // namespace obrinda::tokenizer
