/*
 * Start-up in one pass: the application context is built on a helper thread, its identity is
 * settled, and a builder holding managed state, services and handlers is moved with it into the
 * host, whose result becomes the exit code. The order matters because register_services asks
 * portable_cell() which services to leave out, so the identity must be settled first. Each failure
 * before that returns its own exit code and never reaches the host.
 */
#include "src/lib.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "config/app_context.hpp"
#include "platform/descriptors.hpp"
#include "platform/thread.hpp"
#include "src/app_identity.hpp"
#include "src/drag_out/drag_plugin.hpp"
#include "src/ipc/router.hpp"
#include "src/launch/launch_args.hpp"
#include "src/internal/setup.hpp"
#include "src/startup_storage_bootstrap.hpp"
#include "src/windows/tray.hpp"
#include "src/windows/window_events.hpp"

namespace nolvo {
namespace {

// 8 * 1024 * 1024 is 8,388,608 bytes. The error text in start_application names this size in
// words, so change both together.
constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

// Pairs that start with a string become object members, while the inner lists of plain names stay
// arrays, even those with a single name. Member order is kept and shows in the dumped text.
OrderedJson window_state_settings() {
  return OrderedJson{
      {"tracked", {"size", "position", "maximized", "decorations", "fullscreen"}},
      {"denylist", {"quick-view"}},
      {"skipInitialRestore", {"main"}},
      {"file", ".window-state.json"},
  };
}

}  // namespace

void register_services(host::AppBuilder& builder) {
  using host::ServiceKind;
  builder.register_service({ServiceKind::kSingleInstance});
  builder.on_second_instance(handle_second_instance);
  // A null cell means the process is not portable. Leaving this entry out moves the later services
  // up by one: window state is at index 3 when installed and at index 2 when portable.
  if (!portable_cell()) builder.register_service({ServiceKind::kAutostart, OrderedJson{{"args", {kAutostartArg}}}});
  builder.register_service({ServiceKind::kStore});
  builder.register_service({ServiceKind::kWindowState, window_state_settings()});
  builder.register_service({ServiceKind::kOpener});
  builder.register_service({ServiceKind::kOsInfo});
  builder.register_service({ServiceKind::kDialog});
  builder.register_service({ServiceKind::kGlobalShortcut});
  builder.register_service({ServiceKind::kSystemFonts});
  builder.register_service({ServiceKind::kDrag});
  builder.register_service({ServiceKind::kClipboard});
}

void install_handlers(host::AppBuilder& builder) {
  // This must stay a reference, since the assignments below have to land in the builder's own
  // table.
  host::Handlers& h = builder.handlers();
  h.invoke = [](const host::AppHandle& app, host::IpcInvocation call) {
    return ipc::dispatch_ipc_command(app, std::move(call));
  };
  h.setup = setup_app;
  h.window_event = windows::handle_window_event;
  h.menu_event = windows::handle_tray_menu_event;
  h.quit_menu_id = windows::kQuitMenuId;
  h.tray_event = windows::handle_tray_icon_event;
}

int start_application(host::Host& host, std::vector<std::string> args) {
  // A share's connections and the watchers need more than the usual 1,024 descriptors.
  platform::raise_descriptor_limit();
  // This has to come before the builder takes the arguments, because they are moved from there.
  launch::set_process_args(args);
  // Both variables are written on the helper thread through reference captures and read right
  // after the call, which relies on the thread having finished by then.
  std::optional<config::AppContext> context;
  bool failed = false;
  auto started = platform::run_on_thread_with_stack(kContextStackBytes, [&] {
    try {
      context = config::build_app_context(config::embedded_assets());
    } catch (const std::exception&) {
      failed = true;
    }
  });
  // Checked first, because without a thread the context is empty too and would be reported as a
  // failed creation.
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return kExitFatal;
  }
  if (failed || !context) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    return kExitFatal;
  }
  // A refusal here ends with code 1, not 101, and happens before a builder exists.
  if (!resolve_portable_identity(*context)) return kExitPortableRefused;

  host::AppBuilder builder;
  builder.set_args(std::move(args));
  builder.manage(std::make_shared<startup_storage_bootstrap::StartupStorageBootstrapState>());
  builder.manage(std::make_shared<host::DragOutService>(drag_out::drag_out_service()));
  register_services(builder);
  install_handlers(builder);
  return host.run(std::move(*context), std::move(builder));
}

}  // namespace nolvo
