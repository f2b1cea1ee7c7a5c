#pragma once
// A small glob-set matcher for normalised paths: '*' and '?' never match '/', '[...]' is a class
// ('!' or '^' negates, 'a-z' ranges), "**" as a whole component matches any number of components.
// No escape character; matching is byte-wise and case-sensitive.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvo::global_search {

// One compiled pattern. `compile` fails (nullopt) on an unclosed '[' or a reversed range.
class GlobPattern {
 public:
  static std::optional<GlobPattern> compile(std::string_view pattern);
  // True when the whole of `path` matches.
  bool matches(std::string_view path) const;

 private:
  std::string pattern_;
};

class GlobSet {
 public:
  void add(GlobPattern pattern) { patterns_.push_back(std::move(pattern)); }
  bool empty() const { return patterns_.empty(); }
  bool matches_any(std::string_view path) const;

 private:
  std::vector<GlobPattern> patterns_;
};

}  // namespace nolvo::global_search
