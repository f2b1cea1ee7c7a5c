/*
 * Connects the default-file-manager operations to the running process. Each public function passes
 * a small lambda to one helper, which opens the user's registry, builds the context and runs the
 * lambda on it. The context refers to objects owned elsewhere, so it must not be kept after the
 * call.
 */
#include "src/default_file_manager_app.hpp"

#include <cstdio>
#include <string>

#include "host/core/paths.hpp"
#include "platform/registry.hpp"
#include "src/app_identity.hpp"
#include "src/default_file_manager/commands.hpp"

namespace nolvo {
namespace {

namespace dfm = default_file_manager;

// Runs `operation` with this process's context; config is null where no application exists.
template <typename Operation>
auto with_context(const config::AppConfiguration* config, Operation&& operation)
    -> decltype(operation(std::declval<const dfm::DefaultFileManagerContext&>())) {
  // This shared pointer keeps the registry alive while the operation runs, because the context is
  // given the object itself and not the pointer.
  std::shared_ptr<platform::Registry> registry = platform::user_registry();
  if (!registry) return fail("Failed to open the registry: no per-user configuration folder");
  dfm::DefaultFileManagerContext context{
      *registry,
      [config]() -> Result<std::string> {
        // A null configuration is an error only when the data folder is asked for, so operations
        // that do not need the folder still work.
        if (!config) return fail("no application configuration");
        return host::resolve_app_dir(*config, host::AppDirKind::kData);
      },
      is_packaged_install(),
      portable_cell() != nullptr,
      [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); },
  };
  return operation(context);
}

}  // namespace

Result<bool> is_default_file_manager(const host::AppHandle& app) {
  return with_context(&app.context().config, [](const auto& c) { return dfm::is_default_file_manager(c); });
}

Result<bool> set_default_file_manager(const host::AppHandle& app, bool enabled) {
  return with_context(&app.context().config,
                      [enabled](const auto& c) { return dfm::set_default_file_manager(c, enabled); });
}

Result<void> migrate_legacy_default_file_manager(const host::AppHandle& app) {
  return with_context(&app.context().config,
                      [](const auto& c) { return dfm::migrate_legacy_default_file_manager(c); });
}

Result<bool> default_file_manager_launcher_active() {
  // There is no application handle here, so the operation must do without the data folder.
  return with_context(nullptr, [](const auto& c) { return dfm::default_file_manager_launcher_active(c); });
}

}  // namespace nolvo
