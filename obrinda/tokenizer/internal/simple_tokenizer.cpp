/*
 * Supplies the character test and resets the cursor; cut_next_run does the search and the filling
 * of the token, moving pos_ on from call to call.
 */
#include "obrinda/tokenizer/internal/simple_tokenizer.hpp"

#include <unicode/uchar.h>

namespace obrinda::tokenizer {

bool is_simple_token_char(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  // U+0080 to U+00A9 hold no letters or numbers, so the ICU lookups are spared.
  if (cp < 0xAA) return false;
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

void SimpleTokenizer::start(std::string_view text, Token&) {
  text_ = text;
  pos_ = 0;
}

bool SimpleTokenizer::advance(Token& token) {
  token.position += 1;  // wraps from the reset value to 0
  return cut_next_run(text_, pos_, token, is_simple_token_char);
}

}  // namespace obrinda::tokenizer
