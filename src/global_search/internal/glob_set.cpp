/*
 * Matches whole paths against glob patterns by backtracking over the pattern text itself.
 * Compiling only checks the bracket classes and keeps the text, so the matcher can rely on each
 * class being closed. Matching walks pattern and path together and branches at stars, where
 * match_at and match_from call each other and may share a table of failed positions.
 */
#include "src/global_search/internal/glob_set.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nolvo::global_search {
namespace {

// Returns the index just past the class starting at `open` ('['), or npos when it is malformed.
size_t class_end(std::string_view p, size_t open) {
  size_t i = open + 1;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) ++i;
  size_t first = i;
  while (i < p.size()) {
    // A ']' in first place is an ordinary member: "[]a]" is one class of ']' and 'a', ending at
    // index 4.
    if (p[i] == ']' && i > first) return i + 1;
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      if (static_cast<unsigned char>(p[i]) > static_cast<unsigned char>(p[i + 2])) {
        return std::string_view::npos;
      }
      i += 3;
      continue;
    }
    ++i;
  }
  return std::string_view::npos;
}

// Matches one byte against the well-formed class p[open, end).
bool class_matches(std::string_view p, size_t open, size_t end, unsigned char c) {
  size_t i = open + 1;
  bool negate = false;
  if (p[i] == '!' || p[i] == '^') {
    negate = true;
    ++i;
  }
  bool hit = false;
  size_t last = end - 1;  // the closing ']'
  while (i < last) {
    unsigned char lo = static_cast<unsigned char>(p[i]);
    if (i + 2 < last && p[i + 1] == '-') {
      unsigned char hi = static_cast<unsigned char>(p[i + 2]);
      if (c >= lo && c <= hi) hit = true;
      i += 3;
    } else {
      if (c == lo) hit = true;
      ++i;
    }
  }
  // The '/' test stands outside the negation, so "[!a]" does not match a separator either.
  return hit != negate && c != '/';
}

bool is_double_star(std::string_view p, size_t i) {
  return p.compare(i, 2, "**") == 0 && (i == 0 || p[i - 1] == '/') &&
         (i + 2 == p.size() || p[i + 2] == '/');
}

// Backtracking match, recursing only at '*' and "**". `failed` (when given) remembers the
// (pattern, path) positions already known not to match, which bounds the work of patterns with
// several stars to |p| * |s| steps.
bool match_from(std::string_view p, size_t pi, std::string_view s, size_t si, std::vector<uint8_t>* failed);

bool match_at(std::string_view p, size_t pi, std::string_view s, size_t si, std::vector<uint8_t>* failed) {
  if (failed == nullptr) return match_from(p, pi, s, si, nullptr);
  // One row per pattern position, each s.size() + 1 wide because both positions may stand at the
  // end: 5 pattern bytes and 10 path bytes need 6 * 11 = 66 cells. Only failures are stored, as a
  // success ends the whole search.
  uint8_t& known = (*failed)[pi * (s.size() + 1) + si];
  if (known) return false;
  const bool matched = match_from(p, pi, s, si, failed);
  if (!matched) known = 1;
  return matched;
}

bool match_from(std::string_view p, size_t pi, std::string_view s, size_t si, std::vector<uint8_t>* failed) {
  while (pi < p.size()) {
    if (is_double_star(p, pi)) {
      bool trailing = pi + 2 == p.size();
      if (trailing) return true;  // "**" at the end: anything, including nothing
      // "**/" matches zero or more whole components.
      size_t rest = pi + 3;
      if (match_at(p, rest, s, si, failed)) return true;
      for (size_t k = si; k < s.size(); ++k) {
        if (s[k] == '/' && match_at(p, rest, s, k + 1, failed)) return true;
      }
      return false;
    }
    char c = p[pi];
    if (c == '*') {
      for (size_t k = si;; ++k) {
        if (match_at(p, pi + 1, s, k, failed)) return true;
        // Tested after the attempt, so the star can also end right before a '/' or at the end of
        // the path.
        if (k == s.size() || s[k] == '/') return false;
      }
    }
    if (si == s.size()) return false;
    if (c == '?') {
      if (s[si] == '/') return false;
      ++pi;
    } else if (c == '[') {
      size_t end = class_end(p, pi);
      if (!class_matches(p, pi, end, static_cast<unsigned char>(s[si]))) return false;
      pi = end;
    } else {
      if (s[si] != c) return false;
      ++pi;
    }
    ++si;
  }
  return si == s.size();
}

}  // namespace

std::optional<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    size_t end = class_end(pattern, i);
    if (end == std::string_view::npos) return std::nullopt;
    // Jumps to the closing ']', so a '[' inside a class, as in "[[]", is not taken for a new
    // opening.
    i = end - 1;
  }
  GlobPattern out;
  out.pattern_ = std::string(pattern);
  return out;
}

bool GlobPattern::matches(std::string_view path) const {
  // With one star at most there are no nested retries to remember, so the table is not allocated.
  // "**" counts as two stars.
  if (std::count(pattern_.begin(), pattern_.end(), '*') <= 1) return match_at(pattern_, 0, path, 0, nullptr);
  std::vector<uint8_t> failed((pattern_.size() + 1) * (path.size() + 1), 0);
  return match_at(pattern_, 0, path, 0, &failed);
}

bool GlobSet::matches_any(std::string_view path) const {
  for (const GlobPattern& p : patterns_) {
    if (p.matches(path)) return true;
  }
  return false;
}

}  // namespace nolvo::global_search
