/*
 * Runs the application on GTK and WebKitGTK, from opening the display to the exit code. The app
 * holds a record for each window, and sync_windows makes the GTK windows follow those records
 * after steps that may have changed them. A script message from a page is checked, turned into an
 * invocation and answered by a script run in that page; a large answer is stored in answers_ and
 * fetched by the page through our scheme. Replies and events reach the web views through post, so
 * widgets and answers_ are touched on the main loop. run has to set app_, token_ and web_context_
 * before a window can be created.
 */
#include "host/gtk/gtk_host.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "base/base64.hpp"
#include "base/no_destructor.hpp"
#include "host/core/paths.hpp"
#include "host/core/raw_body.hpp"
#include "host/core/services/menu.hpp"
#include "host/core/single_instance.hpp"
#include "host/gtk/answer_pieces.hpp"
#include "host/gtk/bridge_script.hpp"
#include "host/gtk/gtk_clipboard.hpp"
#include "host/gtk/open_with_dialog.hpp"
#include "host/gtk/web_view_settings.hpp"
#include "host/gtk/window_edges.hpp"
#include "host/gtk/x11_foreground.hpp"
#include "host/gtk/x11_input.hpp"
#include "platform/shell_namespace.hpp"

namespace nolvo::host::gtk {
namespace {

// Makes the desktop's clipboard the system clipboard; it lives as long as the process, since
// blocking-pool threads may still use it while the program ends.
void use_desktop_clipboard() {
  static NoDestructor<DesktopClipboard> clipboard;
  platform::install_system_clipboard(clipboard.get());
}

// Key presses go to the X11 desktop through XTest; on Wayland none can be synthesised, so the
// default injector (which inserts nothing) stays. Lives as long as the process, as above.
void use_desktop_input(const std::string& x11_display) {
  // Built on the first call and kept from then on, so a later call with another display name would
  // install this same injector again.
  static X11InputInjector* injector = new X11InputInjector(x11_display);
  platform::install_input_injector(*injector);
}

// The signal detail in create_window spells this name out a second time, so the two have to change
// together.
constexpr const char* kTestChannel = "nolvo_test";

void complain(const std::string& what) { std::fprintf(stderr, "gtk: %s\n", what.c_str()); }

// A value that is not a string gives an empty text, which the callers then treat like any other
// text that does not parse. The engine hands out a fresh copy of the string, hence the g_free.
std::string js_string(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Our own pages: "nolvo://app" followed by a path, a query or nothing.
bool is_own_page(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// Answers at least this long are fetched by the page from our scheme and parsed there once: an
// engine compiles a script literal of tens of megabytes many times slower than JSON.parse reads
// it, and a string handed over as a function's argument holds this process for as long.
constexpr size_t kFetchedAnswerBytes = 16 * 1024;
// Pieces a large answer is cut into: compressed side by side, fetched at once.
constexpr size_t kAnswerParts = 8;
// The most first rows a page may ask for ahead of a listing (a tall screen's worth and more).
constexpr size_t kMaxFirstRows = 1000;

// Starts the script and returns at once. With no callback given, the script's result and any error
// it throws are dropped, so code that needs an answer has to have the page send a message back.
void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Carries a std::function through GLib's untyped data pointer. post allocates it, run_posted calls
// it and free_posted deletes it.
struct PostedTask {
  std::function<void()> task;
};

// Returning G_SOURCE_REMOVE makes the task run once. The deletion is left to the source's destroy
// notify, which also runs when the source is removed before its turn.
gboolean run_posted(gpointer data) {
  static_cast<PostedTask*>(data)->task();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

// GDK reports logical pixels while the record holds physical ones, so positions and sizes are
// multiplied by the scale: 1920 x 1080 at scale 2 becomes 3840 x 2160. A monitor without a model
// keeps the default name.
Monitor monitor_record(GdkMonitor* monitor) {
  Monitor m;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  m.position = {geometry.x * scale, geometry.y * scale};
  m.size = {static_cast<uint32_t>(geometry.width * scale), static_cast<uint32_t>(geometry.height * scale)};
  m.work_position = {work.x * scale, work.y * scale};
  m.work_size = {static_cast<uint32_t>(work.width * scale), static_cast<uint32_t>(work.height * scale)};
  m.scale_factor = scale;
  return m;
}

// The window-event handler's answer; a handler that answers nothing lets the default happen.
template <class Handler>
bool prevents(const Handler& handler, const AppHandle& app, std::string_view label, std::string_view event) {
  // The branch is chosen at compile time because the comparison in the other one would not compile
  // for a handler that returns void.
  if constexpr (std::is_void_v<std::invoke_result_t<Handler, const AppHandle&, std::string_view, std::string_view>>) {
    handler(app, label, event);
    return false;
  } else {
    return handler(app, label, event) == EventResponse::kPrevent;
  }
}

// What a drag carries, from its selection: file URIs become paths, other URIs and text the text.
DragData drag_data_from(GtkSelectionData* selection) {
  DragData data;
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (uris) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        data.paths.emplace_back(path);
        g_free(path);
      } else {
        if (!data.text.empty()) data.text += '\n';
        data.text += *u;
      }
    }
    g_strfreev(uris);
    return data;
  }
  if (guchar* text = gtk_selection_data_get_text(selection)) {
    data.text = reinterpret_cast<const char*>(text);
    g_free(text);
  }
  return data;
}

// The best target the drag offers: a URI list, then text.
GdkAtom drag_target(GdkDragContext* context) {
  // A URI list is returned as soon as it is met, even after a text target was noted. Among text
  // targets the first in the source's own order wins, and GDK_NONE means there is nothing we can
  // read.
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  GdkAtom best = GDK_NONE;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    GdkAtom atom = GDK_POINTER_TO_ATOM(t->data);
    if (atom == uri_list) return atom;
    gchar* name = gdk_atom_name(atom);
    std::string_view n = name;
    if (best == GDK_NONE && (n == "UTF8_STRING" || n == "text/plain;charset=utf-8" || n == "text/plain" || n == "STRING")) {
      best = atom;
    }
    g_free(name);
  }
  return best;
}

}  // namespace

// assets_ is moved out of options_, so options_ has to be declared, and thereby initialised,
// before assets_. It may be null here; run then falls back to the embedded assets.
GtkHost::GtkHost(Options options) : options_(std::move(options)), assets_(std::move(options_.assets)) {}

// The shortcuts and trays go first, because their callbacks reach into this host. The windows are
// destroyed before the reference to the web context their views were made with is dropped.
GtkHost::~GtkHost() {
  shortcuts_.reset();
  trays_.clear();
  for (auto& w : windows_) {
    if (w->window) gtk_widget_destroy(w->window);
  }
  if (web_context_) g_object_unref(web_context_);
  if (loop_) g_main_loop_unref(loop_);
}

// Returns 101 when the display cannot be opened, 0 when the launch was handed off, and otherwise
// the code stored by exit. Much of the order below matters: the steps that read context come
// before it is moved into the builder, and the window state and the web context are ready before
// the first window is created.
int GtkHost::run(config::AppContext context, AppBuilder builder) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    return 101;
  }
  // Claimed before anything is installed or created, so a launch that was handed off ends here
  // without showing a window.
  platform::Claim claim = claim_single_instance(context, builder);
  if (claim.handed_off) return 0;
  use_desktop_clipboard();
  // Under another backend x11_display_ stays empty, and foreground then answers nothing.
  if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
    x11_display_ = gdk_display_get_name(display);
    use_desktop_input(*x11_display_);
  }
  // Has to precede builder.build, which takes the context by move. Assets given in the options win
  // over the embedded ones.
  if (!assets_) assets_ = std::make_unique<EmbeddedAssetSource>(context.assets);
  token_ = new_bridge_token();
  loop_ = g_main_loop_new(nullptr, FALSE);
  app_ = builder.build(std::move(context), *this);
  platform::install_drag_drop(&drag_out_);
  // The main window does not exist yet, so it is looked up when the dialog is asked for; without
  // one the dialog has no parent.
  platform::install_open_with_dialog([this](const std::string& file) {
    WebWindow* main = find("main");
    return show_open_with_dialog(main ? GTK_WINDOW(main->window) : nullptr, file);
  });
  // Kept in a member so that the server lives on while the loop runs. Serving starts only now
  // because it needs app_.
  single_instance_ = std::move(claim.server);
  if (single_instance_) serve_second_instances(*single_instance_, app_, builder);

  // Loaded before the first create_window, which restores frames from it. Without a data folder
  // window_state_ stays empty, and saving and restoring then do nothing.
  for (const auto& service : builder.services()) {
    if (service.kind != ServiceKind::kWindowState) continue;
    auto settings = parse_window_state_settings(service.settings);
    if (auto dir = resolve_app_dir(app_->context().config, AppDirKind::kData)) {
      g_mkdir_with_parents(dir->c_str(), 0700);
      window_state_.emplace(settings, *dir + "/" + settings.file);
      window_state_->load();
    } else {
      complain("no data folder for the window state: " + dir.error().message);
    }
  }

  // The web views' storage lives in the application's folders.
  auto local = resolve_app_dir(app_->context().config, AppDirKind::kLocalData);
  auto cache = resolve_app_dir(app_->context().config, AppDirKind::kCache);
  // Both folders are needed for a data manager of our own; if either cannot be resolved, the
  // context is made without one.
  if (local && cache) {
    std::string data_dir = *local + "/webview", cache_dir = *cache + "/webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                     "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context_ = new_web_context(data);
    g_object_unref(data);
  } else {
    web_context_ = new_web_context(nullptr);
  }
  // Registered before create_window, which starts loading a page at once. The callback gets this
  // host as plain data with no destroy notify, so the host has to outlive the context's use of it.
  // The same scheme serves the pages and the pieces of large answers.
  webkit_web_context_register_uri_scheme(web_context_, std::string(kScheme).c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  auto app_data = resolve_app_dir(app_->context().config, AppDirKind::kData);
  asset_scheme_.emplace(app_->context().config.security, app_data ? *app_data : std::string());
  asset_scheme_->register_on(web_context_);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // This step works on the app's window records; sync_windows then builds a GTK window for each
  // record that has a configuration and shows those marked visible.
  app_->create_startup_windows();
  sync_windows();

  std::shared_ptr<App> app = app_;
  // Posted so that setup runs inside the loop. g_main_loop_run marks the loop as running when it
  // starts, so a quit requested before that would be lost, whereas an exit called from setup ends
  // the loop.
  post([this, app] {
    if (app->handlers().setup) {
      if (auto result = app->handlers().setup(app->handle()); !result) {
        std::fprintf(stderr, "error while running the application: %s\n", result.error().message.c_str());
        // This is GtkHost::exit and not the C function: it stores the code and quits the loop, so
        // the clean-up after g_main_loop_run still takes place.
        exit(101);
        return;
      }
    }
    sync_windows();
  });
  g_main_loop_run(loop_);
  // Both hooks refer to this host, so they are taken back before run returns and the host can go
  // away.
  platform::install_drag_drop(nullptr);
  platform::install_open_with_dialog(nullptr);
  // Windows that are still open when the program ends have not gone through a hide, which is the
  // other place where their state is stored.
  for (auto& w : windows_) save_window_state(*w);
  return exit_code_.load();
}

std::optional<ForegroundWindow> GtkHost::foreground() {
  if (!x11_display_) return std::nullopt;
  return x11_foreground(*x11_display_);
}

void GtkHost::post(std::function<void()> task) {
  // g_idle_add_full may be called from any thread, and the reply handler in handle_script_message
  // relies on that. Default priority puts the tasks level with ordinary events instead of behind
  // redraws, and tasks of one priority run in the order they were added.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)}, free_posted);
}

void GtkHost::exit(int code) {
  bool expected = false;
  // The first code wins: exit(101) followed by exit(0) still ends with 101. Later calls only
  // repeat the quit.
  if (exiting_.compare_exchange_strong(expected, true)) exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

void GtkHost::send_event(std::string_view target, std::string_view event, const OrderedJson& payload) {
  // The script is built on the caller's thread and the target is copied, because both views may be
  // gone by the time the task runs. "*" reaches every window; a label that matches none drops the
  // event silently.
  std::string script = event_script(event, dump_compact(payload));
  post([this, target = std::string(target), script = std::move(script)] {
    for (auto& w : windows_) {
      if (target == "*" || w->label == target) evaluate(w->view, script);
    }
  });
}

void GtkHost::send_channel(std::string_view target, const OrderedJson& channel, const OrderedJson& message) {
  std::string script = channel_script(dump_compact(channel), dump_compact(message));
  // Goes to exactly one window, found when the task runs; if there is none with that label by
  // then, the message is dropped.
  post([this, target = std::string(target), script = std::move(script)] {
    if (WebWindow* w = find(target)) evaluate(w->view, script);
  });
}

GtkHost::WebWindow* GtkHost::find(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

// The form for calls that come with a label from outside: a missing window becomes an error the
// caller can pass on, where find gives a null pointer.
Result<GtkHost::WebWindow*> GtkHost::get(std::string_view label) {
  if (WebWindow* w = find(label)) return w;
  return fail("window " + std::string(label) + " not found");
}

// Builds the web view, then the window around it, restores the saved state and starts loading the
// page. The window is left hidden; sync_windows shows it through set_visible if its record says
// so.
GtkHost::WebWindow& GtkHost::create_window(const config::WindowConfig& config) {
  // Each WebWindow sits in its own heap block, so the address handed to the signal handlers below
  // stays valid when windows_ grows and moves its pointers.
  auto owned = std::make_unique<WebWindow>();
  WebWindow& w = *owned;
  windows_.push_back(std::move(owned));
  w.host = this;
  w.label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script(token_, w.label);
  const gchar* allow[] = {"nolvo://*/*", nullptr};
  // The script carries the token that handle_script_message later compares, so it goes to the top
  // frame of pages under our scheme and to no others. Injected at document start, it is in place
  // before the page's own scripts run.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // Connected before the handler is registered, so that no early message is missed. The part after
  // the two colons has to equal the name in kMessageHandler, or the signal does not arrive.
  g_signal_connect(content, "script-message-received::nolvo", G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
  if (options_.on_test_message) {
    g_signal_connect(content, "script-message-received::nolvo_test", G_CALLBACK(on_test_message), &w);
    webkit_user_content_manager_register_script_message_handler(content, kTestChannel);
  }

  // Only a view made for automation can be driven by a WebDriver session.
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                        content, "is-controlled-by-automation", options_.automation, nullptr));
  // The view holds its own reference to the content manager by now, so ours can be dropped.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  apply_web_view_settings(settings);
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  // The drag state lives in the host and not in the window, and its events are emitted to "main",
  // so a second window must not be connected here as things stand.
  if (w.label == "main" && config.drag_drop_enabled) {
    g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
    g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
    g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
    g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &w);
  }

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK owns top-level windows itself. This extra reference keeps the pointer in w.window valid
  // even after GTK has let go of the widget.
  g_object_ref_sink(w.window);
  gtk_window_set_title(GTK_WINDOW(w.window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.min_width > 0 || config.min_height > 0) {
    // On a top-level window the size request acts as a minimum: the user cannot shrink the window
    // below it.
    gtk_widget_set_size_request(w.window, static_cast<int>(config.min_width), static_cast<int>(config.min_height));
  }
  gtk_window_set_resizable(GTK_WINDOW(w.window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(w.window), config.decorations);
  if (config.center) gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
  if (config.x && config.y) gtk_window_move(GTK_WINDOW(w.window), static_cast<int>(*config.x), static_cast<int>(*config.y));
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(w.window));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w.window));
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  if (config.background_color) {
    const auto& c = *config.background_color;
    // Channels from 0 to 255 become fractions from 0 to 1, so 128 gives about 0.502. The divisor
    // has to be a floating-point number, since integer division would turn everything below 255
    // into 0.
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(w.view, &rgba);
  }
  if (!config.decorations && config.resizable) {
    // Without a frame the page runs to the window's edge; its outer pixels resize the window.
    gtk_widget_add_events(GTK_WIDGET(w.view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    // Handlers connected here run before the web view's own, so by returning TRUE they can keep an
    // event on the border from the page.
    g_signal_connect(w.view, "motion-notify-event", G_CALLBACK(on_edge_motion), &w);
    g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_edge_press), &w);
  }
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);

  // Done before the window is first shown, so it does not jump. The frame comes first, which gives
  // a maximized or fullscreen window a normal size to return to.
  if (window_state_ && !window_state_->settings().skips_initial_restore(w.label)) {
    (void)restore_window_state(w.label, RestoreState::kFrame);
    (void)restore_window_state(w.label, RestoreState::kMaximizedAndFullscreen);
  }

  std::string page = w.label == "main" ? options_.main_page : (config.url.empty() ? "/" : config.url);
  if (page.empty() || page[0] != '/') page.insert(page.begin(), '/');
  webkit_web_view_load_uri(w.view, (std::string(kOrigin) + page).c_str());
  return w;
}

void GtkHost::sync_windows() {
  // Works in one direction, from the records to the GTK windows. A record without a window
  // configuration is skipped. Calling this when nothing has changed does nothing, so it can follow
  // any step that might have touched a record.
  for (const WindowState& record : app_->handle().windows()) {
    WebWindow* w = find(record.label);
    if (!w) {
      const config::WindowConfig* config = app_->context().config.window(record.label);
      if (!config) continue;
      w = &create_window(*config);
    }
    if (record.visible != w->shown) set_visible(*w, record.visible);
  }
}

// Changes the widget, w.shown and the app's record together. If one of them were left behind, the
// next sync_windows would see a difference and undo the change.
void GtkHost::set_visible(WebWindow& w, bool visible) {
  if (visible) {
    gtk_widget_show_all(w.window);
    gtk_window_present(GTK_WINDOW(w.window));
  } else {
    // Saved while the window is still on screen, because GTK's answer for the position is not
    // dependable once it is hidden.
    save_window_state(w);
    gtk_widget_hide(w.window);
  }
  w.shown = visible;
  if (auto record = app_->handle().window(w.label); record && record->visible != visible) {
    record->visible = visible;
    app_->handle().set_window(std::move(*record));
  }
}

void GtkHost::save_window_state(WebWindow& w) {
  // A window that was never realized has no real frame yet; saving it would overwrite the stored
  // one with defaults.
  if (!window_state_ || !w.window || !gtk_widget_get_realized(w.window)) return;
  SavedWindow saved;
  GtkWindow* window = GTK_WINDOW(w.window);
  // Frames are stored in GTK's logical pixels, the same unit restore_window_state hands back to
  // GTK. If a maximized window has no earlier entry, only its flags and decorations are saved, and
  // the restore skips the fields that are empty.
  if (!w.maximized && !w.fullscreen) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    saved = SavedWindow{width, height, x, y, {}, {}, {}};
  } else if (auto previous = window_state_->get(w.label)) {
    saved = *previous;  // keep the normal frame under a maximized or fullscreen window
  }
  saved.maximized = w.maximized;
  saved.fullscreen = w.fullscreen;
  saved.decorations = gtk_window_get_decorated(window) != FALSE;
  window_state_->put(w.label, saved);
  if (auto written = window_state_->save(); !written) complain(written.error().message);
}

// ---- window system ----

Result<void> GtkHost::show_window(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  set_visible(**w, true);
  return {};
}

Result<void> GtkHost::hide_window(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  set_visible(**w, false);
  return {};
}

Result<void> GtkHost::focus_window(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  // Raising the window does not by itself put the keyboard into the page, so the web view is given
  // the focus as well.
  gtk_window_present(GTK_WINDOW((*w)->window));
  gtk_widget_grab_focus(GTK_WIDGET((*w)->view));
  return {};
}

Result<void> GtkHost::unminimize_window(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  gtk_window_deiconify(GTK_WINDOW((*w)->window));
  return {};
}

Result<bool> GtkHost::is_minimized(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  // The flag comes from the last window-state event, so it changes a moment after a minimize or
  // restore is requested.
  return (*w)->minimized;
}

Result<bool> GtkHost::is_focused(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  return gtk_window_is_active(GTK_WINDOW((*w)->window)) != FALSE;
}

Result<void> GtkHost::reload_webview(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  webkit_web_view_reload((*w)->view);
  return {};
}

Result<PhysicalSize> GtkHost::inner_size(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  int width = 0, height = 0;
  // GTK measures in logical pixels and callers expect physical ones: 800 x 600 at scale 2 is
  // answered as 1600 x 1200.
  gtk_window_get_size(GTK_WINDOW((*w)->window), &width, &height);
  int scale = gtk_widget_get_scale_factor((*w)->window);
  return PhysicalSize{static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
}

Result<PhysicalSize> GtkHost::outer_size(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  GdkWindow* gdk = gtk_widget_get_window((*w)->window);
  // A window that is not yet realized has no frame to measure, so its inner size stands in for the
  // outer one.
  if (!gdk) return inner_size(label);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  int scale = gtk_widget_get_scale_factor((*w)->window);
  return PhysicalSize{static_cast<uint32_t>(frame.width * scale), static_cast<uint32_t>(frame.height * scale)};
}

Result<void> GtkHost::set_inner_size(std::string_view label, PhysicalSize size) {
  auto w = get(label);
  if (!w) return forward_error(w);
  int scale = gtk_widget_get_scale_factor((*w)->window);
  // The division drops remainders: 1001 at scale 2 becomes 500 and reads back as 1000. GTK refuses
  // a size of zero, so a result such as 1 / 2 = 0 is raised to 1.
  gtk_window_resize(GTK_WINDOW((*w)->window), std::max(1, static_cast<int>(size.width) / scale),
                    std::max(1, static_cast<int>(size.height) / scale));
  return {};
}

Result<PhysicalPosition> GtkHost::outer_position(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW((*w)->window), &x, &y);
  int scale = gtk_widget_get_scale_factor((*w)->window);
  return PhysicalPosition{x * scale, y * scale};
}

Result<void> GtkHost::set_outer_position(std::string_view label, PhysicalPosition position) {
  auto w = get(label);
  if (!w) return forward_error(w);
  int scale = gtk_widget_get_scale_factor((*w)->window);
  // The division rounds towards zero, also for a monitor left of the origin: -5 at scale 2 becomes
  // -2 and reads back as -4.
  gtk_window_move(GTK_WINDOW((*w)->window), position.x / scale, position.y / scale);
  return {};
}

Result<std::optional<Monitor>> GtkHost::current_monitor(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  GdkWindow* gdk = gtk_widget_get_window((*w)->window);
  GdkMonitor* monitor = nullptr;
  // Before the window is realized there is no GDK window to ask about, so the monitor is found
  // from the position. Finding none is a valid empty answer, while a missing display is an error.
  if (gdk) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW((*w)->window), &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_record(monitor));
}

Result<std::optional<Monitor>> GtkHost::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A desktop need not name a primary monitor; the first one is then used.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_record(monitor));
}

Result<std::vector<Monitor>> GtkHost::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  std::vector<Monitor> all;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) all.push_back(monitor_record(monitor));
  }
  return all;
}

Result<void> GtkHost::restore_window_state(std::string_view label, RestoreState what) {
  auto w = get(label);
  if (!w) return forward_error(w);
  // Having no state service or no entry for this window counts as success, because there is simply
  // nothing to restore. Only an unknown label is an error.
  if (!window_state_) return {};
  auto saved = window_state_->get(label);
  if (!saved) return {};
  GtkWindow* window = GTK_WINDOW((*w)->window);
  if (what == RestoreState::kFrame) {
    // Width and height are applied as a pair and only when positive, as gtk_window_resize
    // requires. Position and decorations are independent of them.
    if (saved->width && saved->height && *saved->width > 0 && *saved->height > 0) {
      gtk_window_resize(window, *saved->width, *saved->height);
    }
    if (saved->x && saved->y) gtk_window_move(window, *saved->x, *saved->y);
    if (saved->decorations) gtk_window_set_decorated(window, *saved->decorations);
  } else {
    if (saved->maximized && *saved->maximized) gtk_window_maximize(window);
    if (saved->fullscreen && *saved->fullscreen) gtk_window_fullscreen(window);
  }
  return {};
}

Result<void> GtkHost::set_tray_icon(TrayIcon icon) {
  std::string dir;
  if (auto cache = resolve_app_dir(app_->context().config, AppDirKind::kCache)) dir = *cache + "/tray";
  else return forward_error(cache);
  // One icon file per tray icon, in a folder named after its id.
  std::string folder = icon.id;
  // Keeps the id to one plain folder name, since a slash or a dot could lead out of the tray
  // folder: "my icon/2" becomes "my_icon_2" and ".." becomes "__". The icon named "main" uses the
  // tray folder itself.
  for (char& c : folder) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '_') c = '_';
  }
  if (icon.id != "main") dir += "/" + folder;
  std::shared_ptr<App> app = app_;
  // An icon with the same id is removed before its successor is built, since both would use the
  // same id and folder. emplace below would also leave an existing entry in place.
  trays_.erase(icon.id);
  // The app's own handler runs before the menu service's. Either may change window records, so the
  // windows are brought in line afterwards. The captured pointer keeps the app alive as long as
  // the tray can call back.
  auto on_item = [this, app](std::string_view id) {
    if (app->handlers().menu_event) app->handlers().menu_event(app->handle(), id);
    services::menu_activated(app->handle(), id);
    sync_windows();
  };
  auto on_event = [this, app, tray_id = icon.id](std::string_view event) {
    if (app->handlers().tray_event) app->handlers().tray_event(app->handle(), tray_id, event);
    sync_windows();
  };
  auto tray = std::make_unique<Tray>(icon.id, icon.tooltip, icon.icon, dir, std::move(on_item), std::move(on_event));
  tray->set_menu_on_left_click(icon.menu_on_left_click);
  tray->set_menu(icon.menu);
  trays_.emplace(icon.id, std::move(tray));
  return {};
}

Result<void> GtkHost::set_tray_menu(std::string_view id, std::vector<MenuItem> menu) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return fail("tray icon " + std::string(id) + " not found");
  it->second->set_menu(menu);
  return {};
}

bool GtkHost::has_tray_icon(std::string_view id) { return trays_.contains(id); }

// ---- signals ----

void GtkHost::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->host->handle_script_message(*w, js_string(result));
}

void GtkHost::on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri || !is_own_page(uri)) return;
  std::string text = js_string(result);
  // {"close": label} asks the window to close, as its close button does.
  OrderedJson message = parse_ordered_json(text).value_or(OrderedJson());
  if (message.is_object() && message.contains("close") && message["close"].is_string()) {
    // gtk_window_close raises "delete-event", so the request takes the usual way through
    // handle_close_request and may be prevented there.
    if (WebWindow* target = w->host->find(message["close"].get<std::string>())) gtk_window_close(GTK_WINDOW(target->window));
    return;
  }
  w->host->options_.on_test_message(text);
}

// The checks run in order: the page's address, the length, the token, then the id and command. A
// message that fails one of them is logged and gets no answer; from there on, failures are
// answered under the message's id.
void GtkHost::handle_script_message(WebWindow& w, std::string_view text) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri || !is_own_page(uri)) {
    complain("refused a script message from a page that is not ours: " + std::string(uri ? uri : ""));
    return;
  }
  // A raw body is decoded from the text as it is; only the JSON around it becomes a tree, and
  // not when it is too long for one.
  std::optional<RawBody> raw = find_raw_body(text);
  std::string rest;
  std::string_view json = text;
  // rest owns the shortened text and json only looks into it, so rest has to live as long as json
  // is read. The length limit therefore applies to the JSON without its raw body.
  if (raw) json = rest = without_raw_body(text, *raw);
  if (json.size() > kMaxIpcJsonBytes) {
    complain("refused a script message longer than " + std::to_string(kMaxIpcJsonBytes) + " bytes");
    return;
  }
  OrderedJson message = parse_ordered_json(json, nullptr, DuplicateKeys::Keep).value_or(OrderedJson());
  if (!message.is_object() || !message.contains("token") || message["token"] != token_) {
    complain("refused a script message without the page's token");
    return;
  }
  if (!message["cmd"].is_string() || !message.contains("id")) {
    complain("refused a script message without an id and a cmd");
    return;
  }
  // The id may be of any JSON type. It is turned back into text once and repeated in the answer,
  // where the page uses it to match its call.
  std::string id_json = dump_compact(message["id"]);
  std::string label = w.label;
  IpcMessage ipc;
  ipc.command = message["cmd"].get<std::string>();
  ipc.window = label;
  ipc.origin = "";  // our own scheme
  // A raw body found in the text is used as it is. Otherwise "bytes" has to be a base64 string,
  // and anything else is answered with an error. "payload" counts only when there is no "bytes",
  // and with neither the body keeps its default.
  if (auto bytes = message.find("bytes"); bytes != message.end() && raw) {
    ipc.body = RawBytes{std::move(raw->bytes)};
  } else if (bytes != message.end()) {
    auto decoded = bytes->is_string() ? base64_decode(bytes->get_ref<const std::string&>()) : std::nullopt;
    if (!decoded) {
      evaluate(w.view, answer_script(id_json, false, dump_compact(OrderedJson("bytes is not valid base64"))));
      return;
    }
    ipc.body = RawBytes{std::move(*decoded)};
  } else if (auto payload = message.find("payload"); payload != message.end()) {
    ipc.body = std::move(*payload);
  }
  // A page that reads binary listings asks for them; others get the JSON text.
  auto binary_asked = message.find("binary");
  // Only the JSON value true counts; a number or a string in "binary" leaves the page with the
  // text form.
  const bool binary = binary_asked != message.end() && *binary_asked == true;
  // It may also ask for the first rows of a long listing ahead of the rest, to show them sooner.
  size_t first = 0;
  // Asking for 5000 rows gives 1000. A negative or fractional number is ignored, as is any request
  // that did not also ask for binary, and first then stays 0.
  if (auto asked = message.find("first"); binary && asked != message.end() && asked->is_number_unsigned()) {
    first = std::min<size_t>(asked->get<uint64_t>(), kMaxFirstRows);
  }
  // This may run on another thread and long after the message, so it captures the window's label
  // rather than the window and looks it up again in the posted task. A window that is gone by then
  // gets no answer.
  ReplyHandle reply([this, label, id_json, binary, first](IpcReply result) {
    if (result && binary && first > 0) {
      if (std::optional<std::string> rows = result->binary_first(first)) {
        // Posted before the full answer is prepared, so the page receives these rows first. The
        // complete answer still follows by one of the ways below.
        post([this, label, script = first_rows_script(id_json, base64_encode(*rows))] {
          if (WebWindow* target = find(label)) evaluate(target->view, script);
        });
      }
    }
    if (result && binary) {
      // At 16384 bytes a frame is fetched by the page; at 16383, or when there is no binary form,
      // the answer goes on as text like any other.
      if (std::optional<std::string> frame = result->binary(); frame && frame->size() >= kFetchedAnswerBytes) {
        std::vector<std::string> pieces =
            compressed_answer_pieces(*frame, answer_part_ends(*frame, kAnswerParts, kFetchedAnswerBytes));
        post_fetched_answer(label, id_json, std::move(pieces), true);
        return;
      }
    }
    if (result) {
      std::string text = std::move(*result).text();
      // Text that is not valid UTF-8 is not cut up for fetching and goes the inline way whatever
      // its length.
      if (text.size() >= kFetchedAnswerBytes && g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        // Compressed here, off the main thread.
        std::vector<std::string> pieces =
            compressed_answer_pieces(text, answer_part_ends(text, kAnswerParts, kFetchedAnswerBytes));
        // Swapping with an empty string gives the memory back now, where clear would keep it. The
        // pieces already hold everything that is still needed.
        std::string().swap(text);
        post_fetched_answer(label, id_json, std::move(pieces), false);
        return;
      }
      // text() consumed the result above, so the text is put back for the shared path below.
      result = IpcValue(RawJson{std::move(text)});
    }
    std::string script = result ? answer_script(id_json, true, std::move(*result).text())
                                : answer_script(id_json, false, dump_compact(OrderedJson(result.error().message)));
    post([this, label, script = std::move(script)] {
      if (WebWindow* target = find(label)) evaluate(target->view, script);
    });
  });
  // The reply may come during this call or later. The command may also have changed window records
  // before returning, hence the sync that follows.
  app_->invoke(IpcInvocation{std::move(ipc), std::move(reply)});
  sync_windows();
}

// Everything happens in the posted task, so answers_ and answer_serial_ stay on the main loop and
// need no lock. The third answer is stored as the token followed by "-3". If the window is gone by
// then, the pieces are dropped.
void GtkHost::post_fetched_answer(std::string label, std::string id_json, std::vector<std::string> pieces,
                                  bool binary) {
  post([this, label = std::move(label), id_json = std::move(id_json), pieces = std::move(pieces), binary]() mutable {
    if (WebWindow* target = find(label)) {
      std::string key = token_ + "-" + std::to_string(++answer_serial_);
      // Read before pieces is moved into the table. The entry has to be stored before the script
      // runs, because the script makes the page ask for it.
      size_t parts = pieces.size();
      answers_[key] = PendingAnswer{label, std::move(pieces), parts};
      evaluate(target->view, fetch_answer_script(id_json, key, parts, binary));
    }
  });
}

void GtkHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkHost*>(data)->handle_scheme_request(request);
}

void GtkHost::handle_scheme_request(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (is_own_page(uri) && path.starts_with(kAnswerPath)) {
    // Each piece of an answer is fetched once, by the page it was meant for.
    std::string_view name = path.substr(kAnswerPath.size());
    // The last slash parts the key from the piece's number: a name ending in "-3/0" is piece 0 of
    // the third answer. If there is no slash or no number, the iterator stays at the end and the
    // request is treated as one for an asset.
    size_t slash = name.rfind('/');
    size_t part = 0;
    auto it = answers_.end();
    if (slash != std::string_view::npos &&
        std::from_chars(name.data() + slash + 1, name.data() + name.size(), part).ec == std::errc()) {
      it = answers_.find(name.substr(0, slash));
    }
    // An empty piece marks one that was already fetched. That case, an unknown key and a number
    // out of range all go on to the asset lookup below.
    if (it != answers_.end() && part < it->second.pieces.size() && !it->second.pieces[part].empty()) {
      // The piece moves into a heap string that the GBytes takes over and deletes when the engine
      // has finished, so a large answer is not copied again.
      auto* owned = new std::string(std::move(it->second.pieces[part]));
      // A moved-from string has no guaranteed content, so it is emptied by hand to serve as the
      // mark for a piece that is gone.
      it->second.pieces[part] = std::string();
      // The last piece removes the whole entry, after which the iterator must not be used.
      if (--it->second.left == 0) answers_.erase(it);
      GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
      webkit_uri_scheme_response_set_content_type(response, "application/json");
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      return;
    }
  }
  std::optional<Asset> asset;
  // An address outside our own origin is not looked up at all and ends in the same not-found error
  // as a missing asset.
  if (is_own_page(uri)) asset = assets_->get(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", std::string(uri).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = asset->bytes.size();
  // g_bytes_new copies the data, which is needed because the asset ends with this function while
  // the engine may still be reading.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  const config::AppConfiguration& config = host->app_->context().config;
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that cannot be read stay 0: "2.10.3" gives 2, 10 and 3, while "1.4-beta" gives 1, 4 and
  // 0.
  std::sscanf(config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "nolvo-gtk");
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), host);
}

// The session drives the main window's page as it is, shown; it never gets a window of its own.
WebKitWebView* GtkHost::on_automation_web_view(WebKitAutomationSession*, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  WebWindow* main = host->find("main");
  if (!main) return nullptr;
  if (!main->shown) host->set_visible(*main, true);
  // A second session may ask for the view again; the flag keeps the close handler from being
  // connected twice.
  if (!main->automation_close) {
    // The session's end closes its browsing context: the program ends as a browser would.
    main->automation_close = true;
    // The plus turns the lambda, which captures nothing, into a plain function pointer that
    // G_CALLBACK can cast.
    g_signal_connect(main->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       static_cast<GtkHost*>(data)->exit(0);
                     }),
                     host);
  }
  return main->view;
}

gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  return w->host->decide_policy(*w, decision, type);
}

bool GtkHost::decide_policy(WebWindow&, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Returning false leaves the decision to WebKit, so responses are judged by its own rules.
  // Returning true says that it was settled here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool local = is_own_page(uri) || uri.starts_with("about:") || uri.starts_with("data:") || uri.starts_with("blob:");
  // A request for a new window is refused even for our own pages, because windows come only from
  // the app's records.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && local) return false;
  // Other origins never open in our web views; external links are for the system's opener.
  complain("refused navigation to " + std::string(uri));
  webkit_policy_decision_ignore(decision);
  return true;
}

gboolean GtkHost::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->host->handle_close_request(*w);
  // TRUE stops GTK from destroying the window, which would leave WebWindow pointing at a dead
  // widget.
  return TRUE;
}

void GtkHost::handle_close_request(WebWindow& w) {
  // Windows are never destroyed by a close: the handler decides, and by default the window hides.
  bool prevented = false;
  if (const auto& handler = app_->handlers().window_event) {
    prevented = prevents(handler, app_->handle(), w.label, "close-requested");
  }
  // Going through set_visible also stores the window's frame and updates its record. The program
  // keeps running with the window hidden.
  if (!prevented) set_visible(w, false);
  sync_windows();
}

// The edge under the pointer of a frameless window in its normal state.
std::optional<GdkWindowEdge> GtkHost::edge_under(WebWindow& w, double x, double y) {
  // A window that fills the screen has no edge to pull, so its border pixels belong to the page.
  if (w.maximized || w.fullscreen) return std::nullopt;
  GtkAllocation size;
  gtk_widget_get_allocation(GTK_WIDGET(w.view), &size);
  return resize_edge_at(size.width, size.height, x, y);
}

gboolean GtkHost::on_edge_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  auto edge = w->host->edge_under(*w, event->x, event->y);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!edge) {
    // edge_cursor remembers that the cursor was ours, so it is reset once on leaving the border
    // and the page's own cursor is left alone on every other motion.
    if (w->edge_cursor && gdk) gdk_window_set_cursor(gdk, nullptr);
    w->edge_cursor = false;
    return FALSE;  // the page's own pointer
  }
  if (gdk) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), resize_cursor_name(*edge));
    gdk_window_set_cursor(gdk, cursor);
    if (cursor) g_object_unref(cursor);
  }
  w->edge_cursor = true;
  return TRUE;  // the page does not see the pointer on the border, so it keeps our cursor
}

gboolean GtkHost::on_edge_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // GDK reports a double click as further events of another type; only a plain press of the left
  // button starts a resize.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  auto edge = w->host->edge_under(*w, event->x, event->y);
  if (!edge) return FALSE;
  // From here the window manager does the resizing, which is why it is given the pointer's
  // position on the screen and the time of the press.
  gtk_window_begin_resize_drag(GTK_WINDOW(w->window), *edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

gboolean GtkHost::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // This is the complete new state and not a change to it, so each flag can be set directly from
  // its bit. Maximized and fullscreen are kept in the WebWindow alone, where saving and edge_under
  // read them.
  GdkWindowState s = event->new_window_state;
  w->minimized = (s & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->maximized = (s & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->fullscreen = (s & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (auto record = w->host->app_->handle().window(w->label)) {
    record->minimized = w->minimized;
    record->focused = (s & GDK_WINDOW_STATE_FOCUSED) != 0;
    w->host->app_->handle().set_window(std::move(*record));
  }
  return FALSE;
}

void GtkHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // A page that goes never fetches its answers.
    std::erase_if(w->host->answers_, [&](const auto& a) { return a.second.label == w->label; });
  }
  // Called after every finished load of the main page, reloads included, so the callback has to
  // cope with being run again.
  if (event == WEBKIT_LOAD_FINISHED && w->label == "main" && w->host->options_.on_main_loaded) {
    w->host->options_.on_main_loaded(view);
  }
}

// ---- the main window's drop target ----
// GTK sends "drag-motion" until the data is asked for and "drag-leave" just before "drag-drop";
// the data of a drag arrives in "drag-data-received", after both.

gboolean GtkHost::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  GtkHost* host = w->host;
  int scale = gtk_widget_get_scale_factor(widget);
  host->drag_position_ = {static_cast<double>(x * scale), static_cast<double>(y * scale)};
  // The first motion only asks for the data; the "enter" phase is reported once the data arrives.
  // With no readable target there is nothing to wait for, so it is reported at once without data
  // and the drag is refused.
  if (!host->drag_entered_) {
    host->drag_entered_ = true;
    // Cleared here so that the data asked for below is taken as an "enter" and not as a drop.
    host->drop_pending_ = false;
    GdkAtom target = drag_target(context);
    if (target == GDK_NONE) {
      host->handle_drag(*w, "enter", nullptr, host->drag_position_);
      gdk_drag_status(context, GdkDragAction(0), time);
    } else {
      gtk_drag_get_data(widget, context, target, time);
    }
    return TRUE;
  }
  host->handle_drag(*w, "over", nullptr, host->drag_position_);
  gdk_drag_status(context, host->drop_target_.accepted() ? GDK_ACTION_COPY : GdkDragAction(0), time);
  return TRUE;
}

void GtkHost::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // A drop follows a leave at once; the leave counts only when no drop came.
  w->host->post([w] {
    GtkHost* host = w->host;
    if (host->drop_pending_ || !host->drag_entered_) return;
    host->drag_entered_ = false;
    host->handle_drag(*w, "leave", nullptr, host->drag_position_);
  });
}

gboolean GtkHost::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  GtkHost* host = w->host;
  int scale = gtk_widget_get_scale_factor(widget);
  host->drag_position_ = {static_cast<double>(x * scale), static_cast<double>(y * scale)};
  GdkAtom target = drag_target(context);
  if (target == GDK_NONE || !host->drop_target_.accepted()) {
    host->drag_entered_ = false;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  // Set before the request, because on_drag_data_received reads it to tell a drop's data from that
  // of an entering drag.
  host->drop_pending_ = true;
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void GtkHost::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  GtkHost* host = w->host;
  DragData dragged = drag_data_from(selection);
  if (host->drop_pending_) {
    host->drop_pending_ = false;
    host->drag_entered_ = false;
    host->handle_drag(*w, "drop", &dragged, host->drag_position_);
    // The first flag reports success; the second says that the source is not to delete its data,
    // since a drop here is a copy.
    gtk_drag_finish(context, TRUE, FALSE, time);
    return;
  }
  host->handle_drag(*w, "enter", &dragged, host->drag_position_);
  // The first motion was left without a status while the data was on its way, so the source gets
  // its answer here.
  gdk_drag_status(context, host->drop_target_.accepted() ? GDK_ACTION_COPY : GdkDragAction(0), time);
}

// Passes one phase to the drop target, which appends the events it wants sent, and then emits them
// in that order. data may be null except for "drop"; the "over" and "leave" phases do not use it.
void GtkHost::handle_drag(WebWindow& w, std::string_view phase, const DragData* data, DropPosition position) {
  std::vector<DropEvent> events;
  if (phase == "enter") drop_target_.drag_enter(data, position, events);
  if (phase == "over") drop_target_.drag_over(position, events);
  if (phase == "leave") drop_target_.drag_leave(events);
  if (phase == "drop") drop_target_.drop(data, position, events);
  (void)w;
  for (const auto& e : events) app_->handle().emit_to("main", e.event, e.payload);
}

}  // namespace nolvo::host::gtk
