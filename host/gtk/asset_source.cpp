/*
 * Finds embedded assets by request path and derives content types from file names. get leaves the
 * choice of key to config::serve_asset and then types the bytes by the key that was found. The
 * asset protocol uses the same type lookup for local files.
 */
#include "host/gtk/asset_source.hpp"

#include <string>
#include <utility>

#include "config/asset_fallback.hpp"

namespace nolvo::host::gtk {

std::optional<Asset> EmbeddedAssetSource::get(std::string_view path) const {
  auto served = config::serve_asset(table_, path);
  if (!served) return std::nullopt;
  // The key decides the type, not the requested path: "/quick-view" has no extension, yet it is
  // answered with an HTML page.
  return Asset{std::move(served->bytes), std::string(mime_type_for(served->key))};
}

// The returned views point at string literals, so they stay valid after the call.
std::string_view mime_type_for(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},      {".ico", "image/x-icon"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},     {".ttf", "font/ttf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},        {".webm", "video/webm"},      {".md", "text/markdown"},
      {".avif", "image/avif"},      {".bmp", "image/bmp"},        {".tif", "image/tiff"},
      {".tiff", "image/tiff"},      {".m4v", "video/mp4"},        {".mov", "video/quicktime"},
      {".mkv", "video/x-matroska"}, {".ogv", "video/ogg"},        {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},        {".opus", "audio/ogg"},       {".wav", "audio/wav"},
      {".flac", "audio/flac"},      {".m4a", "audio/mp4"},        {".aac", "audio/aac"},
      {".pdf", "application/pdf"},
  };
  // Only the last path component counts; otherwise "/a.b/c" would yield the extension ".b/c".
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Local files come as "IMG_1.JPG" as often as "a.jpg".
  std::string ext(base.substr(dot));
  // Lowers ASCII letters alone, whatever the locale, because the table is matched exactly and in
  // lower case.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace nolvo::host::gtk
