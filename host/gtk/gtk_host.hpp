#pragma once
// The GUI host: one GTK window with a WebKit web view per label, the embedded interface served
// from the "nolvo" URI scheme, the IPC bridge, the tray icon and the main window's drop target.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/app.hpp"
#include "host/core/builder.hpp"
#include "host/core/drop_target.hpp"
#include "host/gtk/asset_scheme.hpp"
#include "host/gtk/asset_source.hpp"
#include "host/gtk/gtk_drag_out.hpp"
#include "host/gtk/menus.hpp"
#include "host/gtk/tray.hpp"
#include "host/gtk/window_state.hpp"
#include "host/gtk/x11_shortcuts.hpp"
#include "platform/single_instance.hpp"

namespace nolvo::host::gtk {

struct Options {
  // Replaces the asset table (tests); nullptr serves the embedded table.
  std::unique_ptr<AssetSource> assets;
  // The page the main window opens, relative to the scheme's origin.
  std::string main_page = "/";
  // Called once the main window's page has loaded (tests).
  std::function<void(WebKitWebView*)> on_main_loaded;
  // Gets script messages on the "nolvo_test" channel (tests); empty registers no channel. The
  // channel's {"close": label} closes that window as its close button does.
  std::function<void(std::string_view)> on_test_message;
  // Lets a WebDriver session drive the main window's web view (started with "--automation" by
  // WebKitWebDriver); never set in a normal start.
  bool automation = false;
};

class GtkHost final : public Host, public Frontend {
 public:
  explicit GtkHost(Options options);
  ~GtkHost() override;

  int run(config::AppContext context, AppBuilder builder) override;
  // The running application; null before run() built it.
  std::shared_ptr<App> app() const { return app_; }

  void send_event(std::string_view target, std::string_view event, const OrderedJson& payload) override;
  void send_channel(std::string_view target, const OrderedJson& channel, const OrderedJson& message) override;
  void post(std::function<void()> task) override;
  void exit(int code) override;

  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> unminimize_window(std::string_view label) override;
  Result<bool> is_minimized(std::string_view label) override;
  Result<bool> is_focused(std::string_view label) override;
  Result<void> reload_webview(std::string_view label) override;
  Result<PhysicalSize> inner_size(std::string_view label) override;
  Result<PhysicalSize> outer_size(std::string_view label) override;
  Result<void> set_inner_size(std::string_view label, PhysicalSize size) override;
  Result<PhysicalPosition> outer_position(std::string_view label) override;
  Result<void> set_outer_position(std::string_view label, PhysicalPosition position) override;
  Result<std::optional<Monitor>> current_monitor(std::string_view label) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<void> restore_window_state(std::string_view label, RestoreState what) override;
  Result<void> set_tray_icon(TrayIcon icon) override;
  Result<void> set_tray_menu(std::string_view id, std::vector<MenuItem> menu) override;
  bool has_tray_icon(std::string_view id) override;
  // The active window of an X11 desktop; nothing on Wayland, which does not tell.
  std::optional<ForegroundWindow> foreground() override;
  Result<void> minimize_window(std::string_view label) override;
  Result<void> set_maximized(std::string_view label, bool maximized) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<void> set_fullscreen(std::string_view label, bool fullscreen) override;
  Result<bool> is_fullscreen(std::string_view label) override;
  Result<void> set_title(std::string_view label, std::string_view title) override;
  Result<std::string> title(std::string_view label) override;
  Result<void> close_window(std::string_view label) override;
  Result<void> destroy_window(std::string_view label) override;
  Result<void> start_window_drag(std::string_view label) override;
  Result<PhysicalPosition> inner_position(std::string_view label) override;
  Result<PhysicalPosition> cursor_position() override;
  Result<std::vector<Monitor>> monitors() override;
  Result<std::optional<std::string>> theme(std::string_view label) override;
  Result<void> open_window(const config::WindowConfig& config) override;
  Result<void> set_zoom(std::string_view label, double factor) override;
  Result<void> toggle_devtools(std::string_view label) override;
  Result<void> set_window_menu(std::string_view label, std::optional<std::vector<MenuItem>> menu) override;
  Result<void> popup_menu(std::string_view label, std::vector<MenuItem> menu, std::optional<PhysicalPosition> at) override;
  Result<void> remove_tray_icon(std::string_view id) override;
  Result<void> set_tray_visible(std::string_view id, bool visible) override;
  Result<void> set_tray_title(std::string_view id, std::string_view title) override;
  Result<void> save_window_states() override;
  // GTK's native file chooser, run to its end.
  Result<FileDialogAnswer> file_dialog(const FileDialogRequest& request) override;
  // X11 key grabs; not supported on Wayland.
  Result<void> grab_shortcut(const Shortcut& shortcut) override;
  Result<void> ungrab_shortcut(const Shortcut& shortcut) override;

  struct WebWindow {
    GtkHost* host = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool shown = false;
    bool minimized = false, maximized = false, fullscreen = false;
    GtkWidget* box = nullptr;       // holds the menu bar above the view, once there is one
    GtkWidget* menu_bar = nullptr;
    bool edge_cursor = false;       // a resize cursor is shown over the frameless border
    bool automation_close = false;  // a WebDriver session's close ends the program
  };

 private:
  WebWindow* find(std::string_view label);
  Result<WebWindow*> get(std::string_view label);
  void set_visible(WebWindow& w, bool visible);
  void save_window_state(WebWindow& w);
  WebWindow& create_window(const config::WindowConfig& config);
  // Brings the GTK windows in line with the core's window records (creation and visibility).
  void sync_windows();

  void handle_script_message(WebWindow& w, std::string_view text);
  void handle_scheme_request(WebKitURISchemeRequest* request);
  bool decide_policy(WebWindow& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void handle_close_request(WebWindow& w);
  // The callback of menus the interface made.
  MenuCallback interface_menu_callback();
  void handle_drag(WebWindow& w, std::string_view phase, const DragData* data, DropPosition position);

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  std::optional<GdkWindowEdge> edge_under(WebWindow& w, double x, double y);
  static gboolean on_edge_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data);
  static gboolean on_edge_press(GtkWidget* widget, GdkEventButton* event, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer data);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data);
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                    GtkSelectionData* selection, guint info, guint time, gpointer data);

  Options options_;
  std::unique_ptr<AssetSource> assets_;
  std::shared_ptr<App> app_;
  std::unique_ptr<platform::SingleInstanceServer> single_instance_;
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::optional<AssetScheme> asset_scheme_;
  std::string token_;
  // Large answers waiting for their page to fetch them, by key; main thread only. Each piece is
  // fetched once; the answer goes when all of them went.
  struct PendingAnswer {
    std::string label;
    std::vector<std::string> pieces;  // compressed; emptied as fetched
    size_t left = 0;                  // pieces not fetched yet
  };
  std::map<std::string, PendingAnswer, std::less<>> answers_;
  // Hands a large answer's compressed pieces to the page (from any thread): it fetches them and
  // joins them into a listing frame (`binary`) or JSON text.
  void post_fetched_answer(std::string label, std::string id_json, std::vector<std::string> pieces, bool binary);
  uint64_t answer_serial_ = 0;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  std::atomic<bool> exiting_{false};
  std::atomic<int> exit_code_{0};
  std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays_;
  std::unique_ptr<X11Shortcuts> shortcuts_;
  std::optional<WindowStateFile> window_state_;
  // Drags out of the main window; installed as the drag layer while run() runs.
  GtkDragOut drag_out_{[this]() -> GtkWidget* {
    WebWindow* w = find("main");
    return w ? GTK_WIDGET(w->view) : nullptr;
  }};

  // The main window's drag: the drop target, and whether the current drag's data has arrived.
  DropTarget drop_target_;
  bool drag_entered_ = false;
  bool drop_pending_ = false;
  DropPosition drag_position_;
  DragData drag_data_;

  // The X display's name when the desktop is X11; set before the event loop starts.
  std::optional<std::string> x11_display_;
};

}  // namespace nolvo::host::gtk
