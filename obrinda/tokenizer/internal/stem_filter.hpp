#pragma once
// Replaces token texts by their Snowball stem (libstemmer); English is the only language the
// default pipelines use.

#include <cstdint>
#include <memory>
#include <string>

#include "obrinda/tokenizer/tokenizer.hpp"

struct sb_stemmer;

namespace obrinda::tokenizer {

enum class StemLanguage : std::uint8_t { kEnglish };

class StemFilter final : public TokenFilter {
 public:
  explicit StemFilter(StemLanguage language);
  std::unique_ptr<TokenFilter> clone() const override {
    return std::make_unique<StemFilter>(language_);
  }
  bool apply(Token& token) override;

 private:
  struct StemmerDeleter {
    void operator()(sb_stemmer* stemmer) const;
  };

  StemLanguage language_;
  std::unique_ptr<sb_stemmer, StemmerDeleter> stemmer_;  // made at the first token; one per filter (not thread-safe)
};

}  // namespace obrinda::tokenizer
