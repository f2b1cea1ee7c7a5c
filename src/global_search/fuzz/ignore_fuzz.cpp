// The user's ignore entries over arbitrary bytes: lines before a NUL are entries, the rest is a
// path. Building never fails, matching never crashes, and every literal entry covers itself.

#include <string>
#include <string_view>
#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/global_search/internal/ignore.hpp"

namespace gs = nolvo::global_search;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bounds the work of one input, since both the entries and the path grow with it.
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\0');
  std::string_view entries_text = text.substr(0, split);
  // Without a NUL every byte belongs to the entries and the path is empty.
  std::string_view path = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  std::vector<std::string> entries;
  // The bound is inclusive so that an empty last line counts: "a\n" gives "a" and "", and empty
  // text gives one empty entry.
  for (size_t at = 0; at <= entries_text.size();) {
    size_t end = entries_text.find('\n', at);
    if (end == std::string_view::npos) end = entries_text.size();
    entries.emplace_back(entries_text.substr(at, end - at));
    at = end + 1;
  }
  // The policy is an argument, so both sets of path rules are tried on any host.
  for (auto policy : {nolvo::platform::PathPolicy::Posix, nolvo::platform::PathPolicy::Windows}) {
    gs::IgnoreMatcher m = gs::build_ignore_matcher(entries, policy);
    FUZZ_CHECK(m.literals.size() == m.first_component_sizes.size());
    (void)gs::matches_ignored_path(m, path);
    // Trailing slashes are cut from a path before it is compared, so a literal that still ends in
    // one is exempt.
    for (const std::string& literal : m.literals) FUZZ_CHECK(gs::matches_ignored_path(m, literal) || literal.ends_with('/'));
  }
  (void)gs::search_path_root(path);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  auto add = [&](std::string_view s) { seeds.emplace_back(s.begin(), s.end()); };
  // The length is passed because a plain literal would end at the NUL between entries and path.
  add(std::string_view("c:/temp/**\nd:/games\n*.iso\n[abc\n/node_modules\0c:/app/node_modules/x", 61));
  add(std::string_view("a/**/b\n[!a-c]?\n*a*a*a*b\0a/x/y/b", 30));
  return seeds;
}
