/*
 * Runs the pipeline on demand: each advance of the stream has the tokenizer overwrite the
 * pipeline's one token, then passes it through the filters in order until a token survives. Since
 * that token is shared, a reference to it shows the next token after the next advance. The UTF-8
 * decoding and run cutting used by the tokenizers are here too.
 */
#include "obrinda/tokenizer/tokenizer.hpp"

#include "obrinda/common/utf8.hpp"

namespace obrinda::tokenizer {

TokenizerPipeline TokenizerPipeline::with_filter(std::unique_ptr<TokenFilter> filter) && {
  filters_.push_back(std::move(filter));
  return std::move(*this);
}

TokenizerPipeline TokenizerPipeline::clone() const {
  TokenizerPipeline copy(tokenizer_->clone());
  copy.filters_.reserve(filters_.size());
  for (const auto& filter : filters_) copy.filters_.push_back(filter->clone());
  copy.token_ = token_;
  return copy;
}

TokenizerPipeline::Stream TokenizerPipeline::token_stream(std::string_view text) {
  // Must come before start: the reset position is what makes the first +1 wrap to 0, and the raw
  // tokenizer writes its token in start.
  token_.reset();
  tokenizer_->start(text, token_);
  for (auto& filter : filters_) filter->start();
  return Stream(*this);
}

bool TokenizerPipeline::Stream::advance() {
  Token& token = pipeline_->token_;
  while (pipeline_->tokenizer_->advance(token)) {
    bool keep = true;
    for (auto& filter : pipeline_->filters_) {
      // Later filters do not see a dropped token.
      if (!filter->apply(token)) {
        keep = false;
        break;
      }
    }
    if (keep) return true;
  }
  return false;
}

std::size_t decode_utf8_char(std::string_view text, std::size_t pos, char32_t& cp) {
  const auto b0 = static_cast<std::uint8_t>(text[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  const std::size_t len = common::utf8_sequence_length(text, pos);
  // Stepping a single byte keeps callers moving and lets decoding resume at the next byte.
  if (len == 0) {
    cp = U'\uFFFD';
    return 1;
  }
  // Keeps the payload bits of the lead byte: C3 A9 gives 3, then 3 << 6 | 0x29 = U+00E9.
  cp = len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
  for (std::size_t i = 1; i < len; ++i) {
    cp = (cp << 6) | (static_cast<std::uint8_t>(text[pos + i]) & 0x3F);
  }
  return len;
}

bool cut_next_run(std::string_view text, std::size_t& pos, Token& token,
                  bool (*is_token_char)(char32_t)) {
  token.text.clear();
  char32_t cp = 0;
  while (pos < text.size()) {
    const std::size_t len = decode_utf8_char(text, pos, cp);
    // The character found is not stepped over, as it opens the run.
    if (is_token_char(cp)) break;
    pos += len;
  }
  if (pos >= text.size()) return false;
  const std::size_t start = pos;
  while (pos < text.size()) {
    const std::size_t len = decode_utf8_char(text, pos, cp);
    if (!is_token_char(cp)) break;
    pos += len;
  }
  token.offset_from = start;
  token.offset_to = pos;
  token.text.assign(text.substr(start, pos - start));
  return true;
}

}  // namespace obrinda::tokenizer
