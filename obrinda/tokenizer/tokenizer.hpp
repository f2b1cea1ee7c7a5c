#pragma once
// A tokenizer pipeline: one tokenizer followed by token filters, turning a text into a token
// stream. Pipelines are values owned by one user at a time; concurrent users each take a clone.

#include <memory>
#include <string_view>
#include <vector>

#include "obrinda/tokenizer/token_stream.hpp"

namespace obrinda::tokenizer {

// Cuts a text into tokens, writing each into the pipeline's token.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  virtual std::unique_ptr<Tokenizer> clone() const = 0;
  // Starts over on `text`, which stays borrowed until the next start; `token` is reset.
  virtual void start(std::string_view text, Token& token) = 0;
  // Moves `token` to the next token; false at the end.
  virtual bool advance(Token& token) = 0;
};

// Changes or drops tokens as they pass.
class TokenFilter {
 public:
  virtual ~TokenFilter() = default;
  virtual std::unique_ptr<TokenFilter> clone() const = 0;
  // Called when the pipeline starts a new text.
  virtual void start() {}
  // Changes `token` in place; false drops it.
  virtual bool apply(Token& token) = 0;
};

class TokenizerPipeline {
 public:
  class Stream;

  explicit TokenizerPipeline(std::unique_ptr<Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}
  TokenizerPipeline(TokenizerPipeline&&) = default;
  TokenizerPipeline& operator=(TokenizerPipeline&&) = default;
  TokenizerPipeline(const TokenizerPipeline&) = delete;
  TokenizerPipeline& operator=(const TokenizerPipeline&) = delete;

  // The pipeline with `filter` appended after the existing ones.
  TokenizerPipeline with_filter(std::unique_ptr<TokenFilter> filter) &&;

  // An independent copy, token buffer included.
  TokenizerPipeline clone() const;

  // A stream over `text`. Requires: `text` and the pipeline outlive the stream, and the
  // pipeline serves no other stream meanwhile.
  Stream token_stream(std::string_view text);

 private:
  std::unique_ptr<Tokenizer> tokenizer_;
  std::vector<std::unique_ptr<TokenFilter>> filters_;
  Token token_;
};

class TokenizerPipeline::Stream final : public TokenStream {
 public:
  explicit Stream(TokenizerPipeline& pipeline) : pipeline_(&pipeline) {}

  bool advance() override;
  const Token& token() const override { return pipeline_->token_; }
  Token& token_mut() override { return pipeline_->token_; }

 private:
  TokenizerPipeline* pipeline_;
};

// Decodes the UTF-8 character at text[pos] and returns its byte length; a byte that does not
// start a valid sequence counts as one character, U+FFFD.
std::size_t decode_utf8_char(std::string_view text, std::size_t pos, char32_t& cp);

// The shared step of the character-class tokenizers: skips characters that are not token
// characters from `pos`, then sets `token` to the run of token characters there (offsets and a
// copy of the bytes) and moves `pos` past it. False when the text ends first. The caller has
// already stepped the position.
bool cut_next_run(std::string_view text, std::size_t& pos, Token& token,
                  bool (*is_token_char)(char32_t));

}  // namespace obrinda::tokenizer
