#pragma once
// The registry of tokenizer pipelines by name. A TokenizerManager is a shared handle: copies see
// the same map. Lookups hand out clones, so each user tokenizes with a pipeline of its own and a
// later registration never disturbs it.

#include <memory>
#include <optional>
#include <string_view>

#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/tokenizer/tokenizer.hpp"

namespace obrinda::tokenizer {

class TokenizerManager {
 public:
  // A new, empty registry.
  TokenizerManager();

  // Stores `pipeline` under `name`, replacing (and destroying) what was registered there.
  void register_tokenizer(std::string_view name, TokenizerPipeline pipeline);

  // A clone of the pipeline registered under exactly `name` (byte for byte), or nullopt.
  std::optional<TokenizerPipeline> get(std::string_view name) const;

 private:
  struct Registry;
  std::shared_ptr<Registry> registry_;
};

// The pipeline named `tokenizer_name` for indexing the field `field_name`; SchemaError
// "Error getting tokenizer for field: <field_name>" when no pipeline has that name.
core::EngineResult<TokenizerPipeline> tokenizer_for_field(const TokenizerManager& manager,
                                                          std::string_view tokenizer_name,
                                                          std::string_view field_name);

// The pipelines, in this order:
//   "raw"        RawTokenizer
//   "default"    SimpleTokenizer, TokenLengthFilter(40), LowerCaseFilter
//   "en_stem"    SimpleTokenizer, TokenLengthFilter(40), LowerCaseFilter, StemFilter(English)
//   "whitespace" WhitespaceTokenizer
TokenizerManager register_default_tokenizers();

}  // namespace obrinda::tokenizer
