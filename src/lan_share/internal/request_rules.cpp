/*
 * Turns untrusted request text into values the share's handlers can act on: a canonical path or
 * refusing status, a byte range, a header value, a media type. The functions keep no state between
 * calls; path resolution asks platform::fs(), and the display name does so only as a fallback.
 * Range parsing builds on parse_number, while display names and media types both start from the
 * path's last component. Unusable range text yields no value instead of an error.
 */
#include "src/lan_share/internal/request_rules.hpp"

#include <charconv>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/path_policy.hpp"
#include "src/lan_share/internal/media_types.hpp"

namespace nolvo::lan_share {
namespace {

// The last component of `path` after dropping trailing '/'; empty for "/" or "".
std::string_view final_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<uint64_t> parse_number(std::string_view text) {
  // One sign is dropped because from_chars takes no '+'. A second one then fails, so "+5" gives 5
  // while "++1" and a lone "+" give nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow shows up in `ec`, trailing characters in `end`: "12x" stops at 'x' and is refused as
  // a whole, not read as 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ResolvedPath resolve_share_request_path(std::string_view root, std::optional<std::string_view> relative) {
  std::string candidate(root);
  if (relative && !relative->empty()) {
    if (!unicode::is_valid_utf8(*relative)) return std::unexpected(400);
    if (relative->starts_with('/')) {
      // An absolute request path replaces the root instead of being joined to it; the containment
      // check below then decides whether it is served.
      candidate = *relative;
    } else {
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += *relative;
    }
  }
  platform::FileSystem& fs = platform::fs();
  auto canonical_root = fs.canonical_path(root);
  if (!canonical_root) return std::unexpected(404);
  auto canonical = fs.canonical_path(candidate);
  if (!canonical) return std::unexpected(404);
  // Compared only after both sides are canonical, so ".." and symlinks are already resolved. A
  // target that doesn't exist has returned 404 by now, even when it would lie outside the root.
  if (!platform::is_at_or_below(*canonical, *canonical_root)) return std::unexpected(403);
  return std::move(*canonical);
}

std::string share_display_name(std::string_view root) {
  if (auto name = final_component(root); !name.empty()) return unicode::lossy_utf8(name);
  // Reached only when the path as given has no last component, as with "/". A root that is a
  // symlink is therefore shown under the link's own name.
  if (auto canonical = platform::fs().canonical_path(root)) {
    if (auto name = final_component(*canonical); !name.empty()) return unicode::lossy_utf8(name);
  }
  return "Shared";
}

std::optional<ByteRange> parse_byte_range(std::optional<std::string_view> header, uint64_t size) {
  if (!header || header->empty()) return std::nullopt;
  for (char c : *header) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  constexpr std::string_view kPrefix = "bytes=";
  if (!header->starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = header->substr(kPrefix.size());
  if (rest.find(',') != std::string_view::npos) return std::nullopt;
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view start_text = unicode::trim(rest.substr(0, dash));
  const std::string_view end_text = unicode::trim(rest.substr(dash + 1));
  // Must come before the arithmetic below, where size - 1 would wrap for an empty file.
  if (size == 0) return std::nullopt;

  if (!start_text.empty()) {
    auto start = parse_number(start_text);
    if (!start || *start >= size) return std::nullopt;
    uint64_t end = size - 1;
    if (!end_text.empty()) {
      auto asked = parse_number(end_text);
      if (!asked) return std::nullopt;
      end = std::min(*asked, size - 1);
    }
    // True only when the asked end lies before the start, as in "bytes=5-4"; clamping alone can't
    // cause it, since start is at most size - 1.
    if (end < *start) return std::nullopt;
    return ByteRange{*start, end};
  }
  auto suffix = parse_number(end_text);
  if (!suffix || *suffix == 0) return std::nullopt;
  // A suffix counts from the end: with size 100, "-20" gives 80 to 99. One of 200 starts at 0,
  // which also keeps the subtraction from wrapping.
  return ByteRange{*suffix >= size ? 0 : size - *suffix, size - 1};
}

std::string build_inline_content_disposition(std::string_view file_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string value = "inline; filename*=UTF-8''";
  for (char c : file_name) {
    // Unsigned, so that b >> 4 stays within 0 to 15 for bytes from 0x80 up: 0xC3 indexes 12 and 3
    // and gives "%C3".
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
    if (plain) {
      value += c;
    } else {
      value += '%';
      value += kHex[b >> 4];
      value += kHex[b & 0xF];
    }
  }
  return value;
}

std::string_view media_type_for_path(std::string_view path) {
  constexpr std::string_view kDefault = "application/octet-stream";
  const std::string_view name = final_component(path);
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension, so ".mp4" gets the default type.
  if (dot == std::string_view::npos || dot == 0) return kDefault;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || !unicode::is_valid_utf8(extension)) return kDefault;
  return lookup_media_type(unicode::ascii_lower(extension)).value_or(kDefault);
}

}  // namespace nolvo::lan_share
