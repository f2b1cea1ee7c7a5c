#pragma once
// The application's own folders as command bodies reach them.

#include <string>

#include "base/result.hpp"
#include "host/core/app.hpp"
#include "host/core/paths.hpp"

namespace nolvo::ipc {

// The app's data folder (the portable folder in a portable build).
inline Result<std::string> app_data_dir(const host::AppHandle& app) {
  return host::resolve_app_dir(app.context().config, host::AppDirKind::kData);
}

}  // namespace nolvo::ipc
