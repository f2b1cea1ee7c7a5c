#pragma once
// The shell's path resolver for the application folders.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/app_config.hpp"

namespace nolvo::host {

enum class AppDirKind { kData, kConfig, kLocalData, kCache, kLog };

// "Data", "Config", "LocalData", "Cache" or "Log".
std::string_view app_dir_kind_name(AppDirKind kind);

// The application folder of `kind` for the configuration in force. With a one-folder data
// directory every kind lives there (Cache in "caches", Log in "logs"); otherwise the identifier's
// sub-folder of the per-user base folders: data and local data under $XDG_DATA_HOME, config under
// $XDG_CONFIG_HOME, cache under $XDG_CACHE_HOME and logs under $XDG_STATE_HOME/<id>/logs.
Result<std::string> resolve_app_dir(const config::AppConfiguration& config, AppDirKind kind);

}  // namespace nolvo::host
