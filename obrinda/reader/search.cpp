/*
 * Holds the small helpers around a search: the document total, the reading of stored unsigned
 * numbers and the splitting of query text into words. The three splitting functions share one
 * scanner, which fills a caller's vector with views; the others wrap it to return views or copies.
 * Views stay valid only as long as the text they were cut from.
 */
#include "obrinda/reader/search.hpp"

#include <algorithm>

#include "obrinda/common/utf8.hpp"
#include "obrinda/index/segment_reader.hpp"

namespace obrinda::reader {
namespace {

// The Unicode White_Space property, and the three word separators of file names.
bool is_separator(char32_t c) {
  switch (c) {
    case '-': case '.': case '_':
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range ends at U+200A, so the zero-width space U+200B stays inside words.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Needs a valid sequence of exactly `length` bytes at `i`, as nothing is checked here. The bytes
// C2 A0 give (02 << 6) | 20 = A0 in hex, the no-break space.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::uint64_t total_documents(const Searcher& searcher) {
  std::uint64_t total = 0;
  for (const auto& segment : searcher.segment_readers()) total += segment->max_doc();
  return total;
}

std::optional<std::uint64_t> value_as_u64(const schema::document::CompactDocument& document,
                                          schema::document::ValueRef value) {
  // Checked before decoding, so other node types cost no decode.
  if (value.type != schema::document::NodeType::kU64) return std::nullopt;
  auto decoded = document.decode(value);
  if (!decoded || decoded->type != schema::document::NodeType::kU64) return std::nullopt;
  return decoded->bits;
}

std::vector<std::string> split_query_words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view word : split_query_word_views(text)) words.emplace_back(word);
  return words;
}

std::vector<std::string_view> split_query_word_views(std::string_view text) {
  std::vector<std::string_view> words;
  split_query_word_views(text, words);
  return words;
}

void split_query_word_views(std::string_view text, std::vector<std::string_view>& words) {
  // Clearing keeps the vector's capacity, so a reused vector seldom allocates.
  words.clear();
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      // ASCII: the separators are '-', '.', '_', the space and tab to carriage return.
      if (byte == '-' || byte == '.' || byte == '_' || byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) {
        // In "a--b" the first '-' pushes "a" and moves start to 2; at the second, i equals start,
        // so no empty word is added.
        if (i > start) words.push_back(text.substr(start, i - start));
        start = i + 1;
      }
      ++i;
      continue;
    }
    // Bytes that are not valid UTF-8 stay inside words.
    const std::size_t length = std::max<std::size_t>(common::utf8_sequence_length(text, i), 1);
    // Length 0 means no valid sequence starts here; the step of 1 keeps the loop moving.
    const bool valid = common::utf8_sequence_length(text, i) != 0;
    if (valid && is_separator(decode_at(text, i, length))) {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + length;
    }
    i += length;
  }
  // The last word has no separator after it to push it.
  if (text.size() > start) words.push_back(text.substr(start));
}

}  // namespace obrinda::reader
