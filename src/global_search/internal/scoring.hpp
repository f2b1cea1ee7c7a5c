#pragma once
// How well an entry's name matches a query: one 32-bit score from 0 to 1 that alone decides
// which hits pass and in which order they come. Pure; safe to call from many threads at once.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace nolvo::global_search {

// The words of `text`: the pieces between Unicode white space (25 code points), '-', '.' and '_',
// empty pieces dropped, in order. Other punctuation stays inside words ("c++" is one word).
std::vector<std::string_view> name_words(std::string_view text);

// Levenshtein distance with unit costs (a transposition is two edits) over code points.
// Requires: both non-empty.
uint32_t levenshtein_chars(std::span<const char32_t> a, std::span<const char32_t> b);

// The score of `name` against `query`; both are lower-cased here (full mapping), neither is
// trimmed. Arithmetic in float in a fixed evaluation order, so the last bit is reproducible.
float score_name_match(std::string_view query, std::string_view name);

}  // namespace nolvo::global_search
