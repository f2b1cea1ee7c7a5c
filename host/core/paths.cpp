/*
 * Resolves an application folder in one of two layouts: everything under one configured folder, or
 * a sub-folder named by the identifier in the per-user base folders. It only computes the path and
 * creates nothing.
 */
#include "host/core/paths.hpp"

#include "platform/env.hpp"
#include "platform/path_policy.hpp"

namespace nolvo::host {

std::string_view app_dir_kind_name(AppDirKind kind) {
  switch (kind) {
    case AppDirKind::kData: return "Data";
    case AppDirKind::kConfig: return "Config";
    case AppDirKind::kLocalData: return "LocalData";
    case AppDirKind::kCache: return "Cache";
    case AppDirKind::kLog: return "Log";
  }
  return "";
}

Result<std::string> resolve_app_dir(const config::AppConfiguration& config, AppDirKind kind) {
  using platform::PathPolicy;
  const auto& data = config.data_directory;
  if (data.form == config::DataDirectory::Form::OneFolder) {
    // A relative folder would depend on the working directory, so it is refused before anything is
    // joined to it.
    if (!platform::is_absolute(PathPolicy::Posix, data.folder)) {
      return fail("path is not absolute: " + data.folder);
    }
    switch (kind) {
      case AppDirKind::kCache: return platform::join(PathPolicy::Posix, data.folder, "caches");
      case AppDirKind::kLog: return platform::join(PathPolicy::Posix, data.folder, "logs");
      // Data, Config and LocalData share the folder itself: with "/srv/app", Data gives "/srv/app"
      // and Cache "/srv/app/caches".
      default: return data.folder;
    }
  }
  std::optional<std::string> base;
  switch (kind) {
    case AppDirKind::kData:
    case AppDirKind::kLocalData: base = platform::user_data_dir(); break;
    case AppDirKind::kConfig: base = platform::user_config_dir(); break;
    case AppDirKind::kCache: base = platform::user_cache_dir(); break;
    case AppDirKind::kLog: base = platform::user_state_dir(); break;
  }
  // Still empty when the platform lookup found no base folder for this kind.
  if (!base) return fail("unknown path");
  std::string dir = platform::join(PathPolicy::Posix, *base, config.identifier);
  if (kind == AppDirKind::kLog) dir = platform::join(PathPolicy::Posix, dir, "logs");
  return dir;
}

}  // namespace nolvo::host
