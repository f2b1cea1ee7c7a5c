// Arbitrary text through every default pipeline and the facet tokenizer: offsets lie inside the
// text and, for UTF-8 text, on character boundaries; positions only grow; tokenizers that keep
// the text give exactly the bytes between the offsets.

#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/common/utf8.hpp"
#include "obrinda/tokenizer/facet_tokenizer.hpp"
#include "obrinda/tokenizer/tokenizer_manager.hpp"

using namespace obrinda;
using tokenizer::Token;

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a character. The
// offset must not exceed the size, which check_pipeline tests first.
bool on_boundary(std::string_view text, std::size_t offset) {
  return offset == text.size() || (static_cast<std::uint8_t>(text[offset]) & 0xC0) != 0x80;
}

void check_pipeline(std::string_view name, tokenizer::TokenizerPipeline& pipeline,
                    std::string_view text, bool utf8) {
  // These two pass the source bytes on unchanged, so their text can be compared with the slice
  // between the offsets.
  const bool keeps_text = name == "raw" || name == "whitespace";
  std::size_t count = 0;
  std::size_t last_position = 0;
  std::size_t last_end = 0;
  pipeline.token_stream(text).process([&](const Token& token) {
    FUZZ_CHECK(token.offset_from <= token.offset_to && token.offset_to <= text.size());
    FUZZ_CHECK(token.position_length == 1);
    // Positions must rise strictly and tokens may not overlap, though they may touch.
    if (count > 0) FUZZ_CHECK(token.position > last_position && token.offset_from >= last_end);
    if (utf8) {
      FUZZ_CHECK(on_boundary(text, token.offset_from) && on_boundary(text, token.offset_to));
      FUZZ_CHECK(common::is_valid_utf8(token.text));
    }
    if (keeps_text) {
      FUZZ_CHECK(token.text == text.substr(token.offset_from, token.offset_to - token.offset_from));
    } else {
      // Empty tokens are refused only here, because "raw" yields one for empty text.
      FUZZ_CHECK(!token.text.empty() && token.offset_to > token.offset_from);
    }
    // The limit applies to the source bytes between the offsets, not to the token text, which
    // these pipelines may change.
    if (name == "default" || name == "en_stem") FUZZ_CHECK(token.offset_to - token.offset_from < 40);
    last_position = token.position;
    last_end = token.offset_to;
    ++count;
  });
  if (name == "raw") FUZZ_CHECK(count == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the pipelines are registered once and reused by every run in the process.
  static const tokenizer::TokenizerManager manager = tokenizer::register_default_tokenizers();
  const std::string raw(reinterpret_cast<const char*>(data), size);
  // Gives valid UTF-8 for any input, which the stricter checks require.
  const std::string text = common::utf8_lossy(raw);
  for (const char* name : {"raw", "default", "en_stem", "whitespace"}) {
    auto pipeline = manager.get(name);
    FUZZ_CHECK(pipeline);
    check_pipeline(name, *pipeline, text, true);
    check_pipeline(name, *pipeline, raw, false);  // outside the contract: must not break
  }

  tokenizer::TokenizerPipeline facet(std::make_unique<tokenizer::FacetTokenizer>());
  std::string previous;
  std::size_t count = 0;
  facet.token_stream(raw).process([&](const Token& token) {
    // The first token is the empty root, and each later one must be strictly longer.
    FUZZ_CHECK(count == 0 ? token.text.empty() : token.text.size() > previous.size());
    FUZZ_CHECK(raw.starts_with(token.text));
    previous = token.text;
    ++count;
  });
  // The last prefix is the whole input; for empty input the root already equals it.
  FUZZ_CHECK(previous == raw);
  return 0;
}

// The last seed puts a 41-byte and a 39-byte word on either side of the 40-byte limit checked
// above.
std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  return {
      bytes("Hello, World! don't stop_now"),
      bytes("ÉCOLE ΟΔΟΣ İstanbul Ⅻ ½ ٣ a\xC2\xA0" "b"),
      bytes("Running  runs\tran\nrunner\vx"),
      bytes(std::string(41, 'a') + " " + std::string(39, 'b')),
  };
}
