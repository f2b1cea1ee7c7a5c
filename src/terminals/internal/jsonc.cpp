#include "src/terminals/internal/jsonc.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/unicode.hpp"

namespace nolvo::terminals {
namespace {

// Strict parse with the depth bound. nlohmann's parser itself does not recurse, but copies and
// comparisons of a value do, so a deep value is refused here.
// A byte-order mark is refused, as strict JSON has none.
std::optional<nlohmann::json> parse_strict(std::string_view text) {
  if (has_utf8_bom(text)) return std::nullopt;
  bool too_deep = false;
  auto guard = [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth >= kMaxJsoncDepth) too_deep = true;  // depth counts from 0
    return !too_deep;
  };
  nlohmann::json value = nlohmann::json::parse(text, guard, /*allow_exceptions=*/false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

std::string reduce_jsonc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  size_t i = 0;
  // Bytes rather than characters: every byte the rules look at is ASCII, and no byte of a
  // multi-byte UTF-8 sequence is, so the result is the same.
  while (i < text.size()) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '"') {
      in_string = true;
      out += c;
      ++i;
    } else if (c == ',') {
      std::string_view rest = unicode::trim_start(text.substr(i + 1));
      if (rest.empty() || (rest.front() != '}' && rest.front() != ']')) out += c;
      ++i;
    } else if (c == '/' && next == '/') {
      size_t feed = text.find('\n', i + 2);
      i = feed == std::string_view::npos ? text.size() : feed;
    } else if (c == '/' && next == '*') {
      size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::optional<nlohmann::json> parse_jsonc(std::string_view text, bool* reduced) {
  if (reduced) *reduced = false;
  if (auto value = parse_strict(text)) return value;
  if (reduced) *reduced = true;
  return parse_strict(reduce_jsonc(text));
}

}  // namespace nolvo::terminals
