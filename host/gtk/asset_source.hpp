#pragma once
// What the web views' own URI scheme serves: the embedded asset table through its fallback
// chain, with a content type from the key's extension.

#include <optional>
#include <string>
#include <string_view>

#include "config/embedded_assets.hpp"

namespace nolvo::host::gtk {

// The scheme and the address of the interface's entry page.
inline constexpr std::string_view kScheme = "nolvo";
inline constexpr std::string_view kOrigin = "nolvo://app";

struct Asset {
  std::string bytes;
  std::string mime_type;
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The asset for a request path ("/", "/quick-view", "/assets/x.js"); nothing when not found.
  virtual std::optional<Asset> get(std::string_view path) const = 0;
};

class EmbeddedAssetSource final : public AssetSource {
 public:
  explicit EmbeddedAssetSource(config::EmbeddedAssetTable table) : table_(table) {}
  std::optional<Asset> get(std::string_view path) const override;

 private:
  config::EmbeddedAssetTable table_;
};

// The content type for a file name's extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view name);

}  // namespace nolvo::host::gtk
