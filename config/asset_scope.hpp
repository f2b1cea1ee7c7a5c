#pragma once
// The asset protocol's scope: which local paths a web view may load by path.

#include <string_view>

#include "config/app_config.hpp"

namespace nolvo::config {

// True when the absolute path `path` matches a pattern of the security settings' asset scope,
// "$APPDATA" standing for `app_data` (the application data folder, without a trailing "/").
// Requires nothing of `path`; a relative path, or one with "." or ".." components, is never
// admitted, so no pattern can be left through a parent step.
bool asset_scope_allows(const SecuritySettings& security, std::string_view app_data, std::string_view path);

}  // namespace nolvo::config
