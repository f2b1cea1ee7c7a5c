#include "host/core/paths.hpp"

#include "platform/env.hpp"
#include "platform/path_policy.hpp"

namespace nolvo::host {

std::string_view app_dir_kind_name(AppDirKind kind) {
  switch (kind) {
    case AppDirKind::Data: return "Data";
    case AppDirKind::Config: return "Config";
    case AppDirKind::LocalData: return "LocalData";
    case AppDirKind::Cache: return "Cache";
    case AppDirKind::Log: return "Log";
  }
  return "";
}

Result<std::string> resolve_app_dir(const config::AppConfiguration& config, AppDirKind kind) {
  using platform::PathPolicy;
  const auto& data = config.data_directory;
  if (data.form == config::DataDirectory::Form::OneFolder) {
    if (!platform::is_absolute(PathPolicy::Posix, data.folder)) {
      return fail("path is not absolute: " + data.folder);
    }
    switch (kind) {
      case AppDirKind::Cache: return platform::join(PathPolicy::Posix, data.folder, "caches");
      case AppDirKind::Log: return platform::join(PathPolicy::Posix, data.folder, "logs");
      default: return data.folder;
    }
  }
  std::optional<std::string> base;
  switch (kind) {
    case AppDirKind::Data:
    case AppDirKind::LocalData: base = platform::user_data_dir(); break;
    case AppDirKind::Config: base = platform::user_config_dir(); break;
    case AppDirKind::Cache: base = platform::user_cache_dir(); break;
    case AppDirKind::Log: base = platform::user_state_dir(); break;
  }
  if (!base) return fail("unknown path");
  std::string dir = platform::join(PathPolicy::Posix, *base, config.identifier);
  if (kind == AppDirKind::Log) dir = platform::join(PathPolicy::Posix, dir, "logs");
  return dir;
}

}  // namespace nolvo::host
