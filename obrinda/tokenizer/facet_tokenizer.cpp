/*
 * Walks an encoded facet from the root to the full path, one token per advance(). Each step
 * appends the next piece to the token's text, so the caller must start with empty text and leave
 * it alone between calls.
 */
#include "obrinda/tokenizer/facet_tokenizer.hpp"

namespace obrinda::tokenizer {

void FacetTokenizer::start(std::string_view encoded, Token& token) {
  text_ = encoded;
  state_ = State::kRootPending;
  emitted_ = 0;
  // Facet tokens carry no positions; 0 keeps the one they have in range.
  token.position = 0;
}

bool FacetTokenizer::advance(Token& token) {
  switch (state_) {
    case State::kRootPending:
      // The root is the untouched empty text; an empty facet has nothing beyond it.
      state_ = text_.empty() ? State::kFinished : State::kEmittedUpTo;
      emitted_ = 0;
      return true;
    case State::kEmittedUpTo: {
      // emitted_ is itself a separator after the first piece, so the search starts one byte later.
      // For 'a' 0 'b' it finds 1 and appends "a", then finds none and appends 0 'b'.
      const std::size_t next = text_.find('\0', emitted_ + 1);
      if (next == std::string_view::npos) {
        token.text.append(text_.substr(emitted_));
        state_ = State::kFinished;
      } else {
        token.text.append(text_.substr(emitted_, next - emitted_));
        emitted_ = next;
      }
      return true;
    }
    case State::kFinished:
      return false;
  }
  return false;
}

}  // namespace obrinda::tokenizer
