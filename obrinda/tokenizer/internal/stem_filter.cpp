#include "obrinda/tokenizer/internal/stem_filter.hpp"

#include <climits>

#include <libstemmer.h>

#include "obrinda/common/io_error.hpp"

namespace obrinda::tokenizer {

void StemFilter::StemmerDeleter::operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }

StemFilter::StemFilter(StemLanguage language) : language_(language) {}

bool StemFilter::apply(Token& token) {
  if (token.text.size() > INT_MAX) return true;
  // Made at the first token: the default pipelines are built for every index opened, and most
  // (the global search's among them) never stem, so the library is not even loaded for them.
  if (!stemmer_) {
    stemmer_.reset(sb_stemmer_new("english", "UTF_8"));
    // Fails only when memory runs out or the library lacks English, which Debian's always has.
    if (!stemmer_) common::fatal("Snowball English stemmer not available");
  }
  const sb_symbol* stem =
      sb_stemmer_stem(stemmer_.get(), reinterpret_cast<const sb_symbol*>(token.text.data()),
                      static_cast<int>(token.text.size()));
  if (stem == nullptr) common::fatal("Snowball stemmer out of memory");
  token.text.assign(reinterpret_cast<const char*>(stem),
                    static_cast<std::size_t>(sb_stemmer_length(stemmer_.get())));
  return true;
}

}  // namespace obrinda::tokenizer
