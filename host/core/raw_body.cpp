#include "host/core/raw_body.hpp"

#include <string_view>

#include "base/base64.hpp"

namespace nolvo::host {
namespace {

// A cursor over the text of one JSON object, reading just enough of it to step over values.
class RawBodyScanner {
 public:
  explicit RawBodyScanner(std::string_view text) : text_(text) {}

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) ++at_;
  }
  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool peek(char c) {
    skip_space();
    return at_ < text_.size() && text_[at_] == c;
  }
  // Steps over a string (at its opening quote); its content's bounds and whether it has escapes.
  bool string(size_t& begin, size_t& end, bool& escaped) {
    if (!take('"')) return false;
    begin = at_;
    escaped = false;
    for (; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') {
        escaped = true;
        ++at_;
      } else if (text_[at_] == '"') {
        end = at_++;
        return true;
      }
    }
    return false;
  }
  // Steps over any value, nested arrays and objects counted without recursion.
  bool value() {
    skip_space();
    size_t depth = 0;
    do {
      if (at_ >= text_.size()) return false;
      char c = text_[at_];
      if (c == '"') {
        size_t b, e;
        bool escaped;
        if (!string(b, e, escaped)) return false;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return false;
        --depth;
      } else if (depth == 0 && (c == ',')) {
        return false;
      }
      ++at_;
      // A scalar at the top ends at the next separator.
      if (depth == 0 && c != '}' && c != ']') {
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']') ++at_;
      }
    } while (depth > 0);
    return true;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<RawBody> find_raw_body(std::string_view text) {
  RawBodyScanner scan(text);
  if (!scan.take('{') || scan.peek('}')) return std::nullopt;
  for (;;) {
    size_t key_begin = 0, key_end = 0;
    bool key_escaped = false;
    if (!scan.string(key_begin, key_end, key_escaped) || !scan.take(':')) return std::nullopt;
    if (!key_escaped && text.substr(key_begin, key_end - key_begin) == "bytes") {
      RawBody body;
      bool escaped = false;
      if (!scan.peek('"') || !scan.string(body.begin, body.end, escaped) || escaped) return std::nullopt;
      std::optional<std::string> bytes = base64_decode(text.substr(body.begin, body.end - body.begin));
      if (!bytes) return std::nullopt;
      body.bytes = std::move(*bytes);
      return body;
    }
    if (!scan.value() || !scan.take(',')) return std::nullopt;
  }
}

std::string without_raw_body(std::string_view text, const RawBody& body) {
  std::string rest;
  rest.reserve(text.size() - (body.end - body.begin));
  rest.append(text.substr(0, body.begin));
  rest.append(text.substr(body.end));
  return rest;
}

}  // namespace nolvo::host
