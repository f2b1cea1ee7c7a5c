/*
 * Keeps named pipelines as prototypes: registering stores one under its name, and a lookup hands
 * out a clone, so each user gets its own token buffer and filter state. A reader-writer lock lets
 * lookups run side by side while a registration has the map to itself. The default set is built
 * here from the tokenizers and filters.
 */
#include "obrinda/tokenizer/tokenizer_manager.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "obrinda/tokenizer/lower_case_filter.hpp"
#include "obrinda/tokenizer/internal/raw_tokenizer.hpp"
#include "obrinda/tokenizer/internal/simple_tokenizer.hpp"
#include "obrinda/tokenizer/internal/stem_filter.hpp"
#include "obrinda/tokenizer/internal/token_length_filter.hpp"
#include "obrinda/tokenizer/internal/whitespace_tokenizer.hpp"

namespace obrinda::tokenizer {
namespace {

// In bytes, and exclusive: a token of 39 bytes is kept, one of 40 is dropped.
constexpr std::size_t kDefaultTokenLengthLimit = 40;

// Marked transparent, together with std::equal_to<>, so that find takes a string_view without
// building a std::string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// The length filter comes first, so it measures the original bytes and spares dropped tokens the
// lower-casing.
TokenizerPipeline simple_lower_case_pipeline() {
  return TokenizerPipeline(std::make_unique<SimpleTokenizer>())
      .with_filter(std::make_unique<TokenLengthFilter>(kDefaultTokenLengthLimit))
      .with_filter(std::make_unique<LowerCaseFilter>());
}

}  // namespace

struct TokenizerManager::Registry {
  // Guards `pipelines`; held only for one insertion or one lookup and clone.
  mutable std::shared_mutex mutex;
  std::unordered_map<std::string, TokenizerPipeline, NameHash, std::equal_to<>> pipelines;
};

TokenizerManager::TokenizerManager() : registry_(std::make_shared<Registry>()) {}

void TokenizerManager::register_tokenizer(std::string_view name, TokenizerPipeline pipeline) {
  std::optional<TokenizerPipeline> replaced;  // destroyed after the lock is released
  std::unique_lock lock(registry_->mutex);
  auto it = registry_->pipelines.find(name);
  if (it == registry_->pipelines.end()) {
    registry_->pipelines.emplace(std::string(name), std::move(pipeline));
  } else {
    // Moves the old pipeline out, so that the assignment below has nothing costly to destroy under
    // the lock.
    replaced.emplace(std::move(it->second));
    it->second = std::move(pipeline);
  }
}

std::optional<TokenizerPipeline> TokenizerManager::get(std::string_view name) const {
  std::shared_lock lock(registry_->mutex);
  auto it = registry_->pipelines.find(name);
  if (it == registry_->pipelines.end()) return std::nullopt;
  // Cloned while the lock is held, since a registration under the same name would replace the
  // pipeline being copied.
  return it->second.clone();
}

// Turns an unknown tokenizer name into a schema error; the message names the field, not the
// tokenizer.
core::EngineResult<TokenizerPipeline> tokenizer_for_field(const TokenizerManager& manager,
                                                          std::string_view tokenizer_name,
                                                          std::string_view field_name) {
  auto pipeline = manager.get(tokenizer_name);
  if (!pipeline) {
    return std::unexpected(core::IndexEngineError::schema_error(
        "Error getting tokenizer for field: " + std::string(field_name)));
  }
  return std::move(*pipeline);
}

TokenizerManager register_default_tokenizers() {
  TokenizerManager manager;
  manager.register_tokenizer("raw", TokenizerPipeline(std::make_unique<RawTokenizer>()));
  manager.register_tokenizer("default", simple_lower_case_pipeline());
  // Stemming is added last because the Snowball stemmer expects lower-case input.
  manager.register_tokenizer(
      "en_stem",
      simple_lower_case_pipeline().with_filter(std::make_unique<StemFilter>(StemLanguage::kEnglish)));
  manager.register_tokenizer("whitespace", TokenizerPipeline(std::make_unique<WhitespaceTokenizer>()));
  return manager;
}

}  // namespace obrinda::tokenizer
