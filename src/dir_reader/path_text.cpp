/*
 * Derives an entry's normalised path, name, extension and protected status from the path text
 * alone, without touching the disk. The name and the extension both start from final_component, so
 * they agree on which piece of a path is the last one; without such a piece entry_name falls back
 * to the normalised text and entry_ext gives no value. Extensions and protected names both go
 * through lower_text. No state is kept between calls, and the view final_component returns points
 * into the caller's path.
 */
#include "src/dir_reader/path_text.hpp"

#include <algorithm>
#include <array>

#include "base/unicode.hpp"

namespace nolvo::dir_reader {
namespace {

// Must stay in lower case: is_protected_system_item compares them with an already lower-cased
// name.
constexpr std::array<std::string_view, 10> kProtectedNames = {
    "recovery",     "config.msi",   "$recycle.bin",      "onedrivetemp",           "hiberfil.sys",
    "pagefile.sys", "swapfile.sys", "dumpstack.log.tmp", "documents and settings", "system volume information",
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string normalize_path_text(std::string_view path, PathPolicy policy) {
  std::string out(path);
  normalize_path_text_in_place(out, policy);
  return out;
}

void normalize_path_text_in_place(std::string& path, PathPolicy policy) {
  if (policy == PathPolicy::Windows) std::replace(path.begin(), path.end(), '\\', '/');
}

std::optional<std::string_view> final_component(std::string_view path, PathPolicy policy) {
  if (policy == PathPolicy::Posix) {
    // The common case without splitting the whole path: a last piece that is a plain name.
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    // For "/d/x.zip/" end is 8, the slash is found at 2 and the piece is [3, 8). For "/" end is 0
    // and the piece comes out empty.
    size_t begin = path.rfind('/', end == 0 ? 0 : end - 1);
    begin = begin == std::string_view::npos || begin >= end ? 0 : begin + 1;
    std::string_view last = path.substr(begin, end - begin);
    if (!last.empty() && last != "." && last != "..") return last;
  }
  // An empty, "." or ".." last piece needs the full split: "/d/x.Y/." still has the final
  // component "x.Y".
  platform::PathParts parts = platform::split_path(policy, path);
  if (parts.parts.empty()) return std::nullopt;
  std::string_view last = parts.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return last;
}

std::string entry_name(std::string_view path, PathPolicy policy) {
  if (auto name = final_component(path, policy)) return std::string(*name);
  // "C:\" becomes "C:/" and then "C:", while "//" is trimmed to nothing and gives "/".
  std::string text = normalize_path_text(path, policy);
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return "/";
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::optional<std::string> entry_ext(std::string_view path, PathPolicy policy) {
  auto name = final_component(path, policy);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return lower_text(name->substr(dot + 1));
}

std::string lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Starts again from the untouched input, because a full mapping can change the byte length and
    // so cannot be done in place.
    if (static_cast<unsigned char>(c) >= 0x80) return unicode::to_lower(text);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_protected_system_item(std::string_view path, PathPolicy policy) {
  if (policy != PathPolicy::Windows) return false;
  // The parent must be exactly a drive root: a letter, ':' and one separator.
  if (path.size() < 4 || !is_ascii_letter(path[0]) || path[1] != ':' || !platform::is_separator(policy, path[2])) {
    return false;
  }
  std::string_view rest = path.substr(3);
  while (!rest.empty() && platform::is_separator(policy, rest.back())) rest.remove_suffix(1);
  // A second separator after the root, or a name made only of separators, does not count as an
  // item of the root.
  if (rest.empty() || platform::is_separator(policy, rest.front())) return false;
  if (std::any_of(rest.begin(), rest.end(), [&](char c) { return platform::is_separator(policy, c); })) return false;
  if (!unicode::is_valid_utf8(rest)) return false;
  std::string name = lower_text(rest);
  return std::find(kProtectedNames.begin(), kProtectedNames.end(), name) != kProtectedNames.end();
}

}  // namespace nolvo::dir_reader
