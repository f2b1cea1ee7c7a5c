#pragma once
// Rules shared by the share's request handlers: which path a request reaches, the root's shown
// name, Range headers, Content-Disposition and media types.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nolvo::lan_share {

// A canonical path inside the share, or the HTTP status refusing it (400, 403 or 404).
using ResolvedPath = std::expected<std::string, int>;

// Resolves `relative` (already percent-decoded once by the server layer; never decoded again)
// against `root` through platform::fs(): 400 when it is not UTF-8, 404 when the root or the
// target cannot be made canonical, 403 when the canonical target lies outside the canonical
// root. Absent or empty `relative` means the root. Joins with '/'; '\' is an ordinary character.
ResolvedPath resolve_share_request_path(std::string_view root, std::optional<std::string_view> relative);

// The root's final component (lossy), else that of its canonical path, else "Shared".
std::string share_display_name(std::string_view root);

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // included; first <= last < size
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The single range `header` asks of a file of `size` bytes, or nothing for the whole file.
std::optional<ByteRange> parse_byte_range(std::optional<std::string_view> header, uint64_t size);

// An unsigned 64-bit decimal with an optional leading '+' and nothing else (ranges, hub file ids).
std::optional<uint64_t> parse_number(std::string_view text);

// "inline; filename*=UTF-8''" + the percent-encoded UTF-8 name.
std::string build_inline_content_disposition(std::string_view file_name);

// The media type of the file at `path` by its extension (ASCII case ignored), or
// "application/octet-stream".
std::string_view media_type_for_path(std::string_view path);

}  // namespace nolvo::lan_share
