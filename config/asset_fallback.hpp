#pragma once
// How the shell answers a requested path from the embedded asset table.

#include <optional>
#include <string>
#include <string_view>

#include "config/embedded_assets.hpp"

namespace nolvo::config {

struct ServedAsset {
  std::string key;    // the record that answered
  std::string bytes;  // its decoded contents
};

// The key a request path names: one trailing "/" removed, percent-decoded, its non-empty
// components joined under a leading "/"; "/index.html" for an empty path.
std::string asset_key(std::string_view request_path);

// Tries the key, the key + ".html", the key + "/index.html", then "/index.html"; the first
// record that exists and decodes answers. Nothing means not found.
std::optional<ServedAsset> serve_asset(const EmbeddedAssetTable& table, std::string_view request_path);

}  // namespace nolvo::config
