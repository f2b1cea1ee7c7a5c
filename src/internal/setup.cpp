/*
 * Brings the program up once the host is ready, and answers a later start that is handed over to
 * the running one. Set-up creates the tray, moves old storage files before the storage state is
 * initialised, starts two background tasks and then decides whether the main window is shown. Both
 * entry points split their arguments with the same parser and pass the delegated paths on to
 * Explorer. Only a later start emits its arguments as an event.
 */
#include "src/internal/setup.hpp"

#include <algorithm>

#include <cstdio>

#include "host/core/paths.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/runtime.hpp"
#include "src/default_file_manager_app.hpp"
#include "src/extensions/binaries.hpp"
#include "src/launch/launch_args.hpp"
#include "src/startup_storage_bootstrap.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/tray.hpp"

namespace nolvo {
namespace {

// Work files of helper-program downloads whose process was killed, removed off the start-up path.
runtime::Task<void> clean_download_leftovers(Result<std::string> app_data_dir) {
  // The job owns the folder result, since it runs apart from this coroutine's caller. A failed
  // result is passed on as it is.
  auto job = [dir = std::move(app_data_dir)] {
    extensions::clean_binary_download_leftovers(dir);
    return true;
  };
  (void)co_await runtime::run_blocking(std::move(job));
}

}  // namespace

Result<void> setup_app(const host::AppHandle& app) {
  if (auto r = windows::create_tray_icon(app); !r) return r;

  namespace ssb = startup_storage_bootstrap;
  ssb::migrate_legacy_storage_files(app);
  auto state = app.state<ssb::StartupStorageBootstrapState>();
  if (!state) return fail("state not managed for field `state` on command `setup`");
  ssb::init_startup_storage_bootstrap_state(app, *state);
  runtime::spawn_detached(ssb::precompute_storage_bootstrap(*state, app));
  runtime::spawn_detached(
      clean_download_leftovers(host::resolve_app_dir(app.context().config, host::AppDirKind::kData)));

  // A failure here is only logged, so start-up goes on without the migration.
  if (auto migrated = migrate_legacy_default_file_manager(app); !migrated) {
    std::fprintf(stderr, "Failed to migrate legacy default file manager integration: %s\n",
                 migrated.error().message.c_str());
  }

  const auto& args = launch::process_args();
  launch::LaunchAnalysis analysis = launch::parse_launch_args(args);
  launch::delegate_shell_paths_to_explorer(analysis.delegated);

  // The program path counts as one kept argument, so fewer than two means nothing else is left to
  // open. A start with a single shell path gives one kept and one delegated entry, and the window
  // stays hidden.
  bool only_delegated = !analysis.absorbed && !analysis.delegated.empty() && analysis.kept.size() < 2;
  bool autostart = std::find(args.begin(), args.end(), launch::kAutostartFlag) != args.end();
  bool hidden = only_delegated || autostart;

  if (app.window(windows::kMainWindow)) {
    // The frame is restored even for a hidden start, and before showing, so the window does not
    // appear in one place and then jump.
    windows::restore_main_window_frame(app);
    if (!hidden) (void)app.window_system().show_window(windows::kMainWindow);
  }
  return {};
}

void handle_second_instance(const host::AppHandle& app, std::vector<std::string> args, std::string cwd) {
  launch::LaunchAnalysis analysis = launch::parse_launch_args(args);
  launch::delegate_shell_paths_to_explorer(analysis.delegated);
  bool more = analysis.kept.size() > 1;
  if (more || analysis.absorbed) {
    windows::bring_main_window_to_front(app);
    if (more) {
      auto context = launch::build_launch_context(std::move(analysis.kept), std::move(cwd), analysis.absorbed,
                                                  !analysis.delegated.empty());
      app.emit("app-launch-args", launch::to_json(context));
    }
  } else if (analysis.delegated.empty()) {
    windows::bring_main_window_to_front(app);
  }
}

}  // namespace nolvo
