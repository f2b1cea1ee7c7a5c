/*
 * Turns a requested path into a table key and answers with the first candidate record that
 * decodes.
 */
#include "config/asset_fallback.hpp"

#include "base/url.hpp"

namespace nolvo::config {

std::string asset_key(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  // Decoding comes before the split, so an encoded slash separates components too: "/a%2Fb" gives
  // "/a/b".
  std::string path = url::percent_decode(request_path);
  std::string key;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part = std::string_view(path).substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/index.html" : key;
}

std::optional<ServedAsset> serve_asset(const EmbeddedAssetTable& table, std::string_view request_path) {
  std::string key = asset_key(request_path);
  // "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto bytes = table.get(candidate)) return ServedAsset{candidate, std::move(*bytes)};
  }
  // Reached only when even the index page is absent or does not decode.
  return std::nullopt;
}

}  // namespace nolvo::config
