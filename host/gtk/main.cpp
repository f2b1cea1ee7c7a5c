// nolvo-gtk: the program in its windows.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "host/core/services/service.hpp"
#include "host/gtk/gtk_host.hpp"
#include "host/gtk/web_view_settings.hpp"
#include "platform/faulty_fs.hpp"
#include "platform/fs.hpp"
#include "src/lib.hpp"

#ifdef NOLVO_GTK_TEST_HOOKS
namespace {

// Serves the file named by NOLVO_GTK_TEST_PAGE at "/__test__.html", the embedded table otherwise.
class TestAssets final : public nolvo::host::gtk::AssetSource {
 public:
  TestAssets(std::string page, nolvo::config::EmbeddedAssetTable table) : page_(std::move(page)), embedded_(table) {}
  std::optional<nolvo::host::gtk::Asset> get(std::string_view path) const override {
    if (path != "/__test__.html") return embedded_.get(path);
    std::ifstream in(page_, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return nolvo::host::gtk::Asset{text.str(), "text/html"};
  }

 private:
  std::string page_;
  nolvo::host::gtk::EmbeddedAssetSource embedded_;
};

struct Shot {
  nolvo::host::gtk::GtkHost* host;
  std::string path;
  WebKitWebView* view;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* shot = static_cast<Shot*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  int code = 1;
  if (surface) {
    code = cairo_surface_write_to_png(surface, shot->path.c_str()) == CAIRO_STATUS_SUCCESS ? 0 : 1;
    cairo_surface_destroy(surface);
  } else {
    std::fprintf(stderr, "snapshot failed: %s\n", error ? error->message : "?");
    g_clear_error(&error);
  }
  shot->host->exit(code);
  delete shot;
}

gboolean take_screenshot(gpointer data) {
  auto* shot = static_cast<Shot*>(data);
  webkit_web_view_get_snapshot(shot->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, shot);
  return G_SOURCE_REMOVE;
}

// NOLVO_GTK_TEST_MOVE="x,y": once the main page has loaded, the window service's set_position
// moves the main window; the host prints where GDK then finds the window and exits 0 when it is
// there (1 after 5 s).
struct Move {
  nolvo::host::gtk::GtkHost* host;
  WebKitWebView* view;
  int x, y;
  int polls = 0;
};

gboolean check_move(gpointer data) {
  auto* move = static_cast<Move*>(data);
  GdkWindow* gdk = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(move->view)));
  int x = -1, y = -1;
  if (gdk) gdk_window_get_root_origin(gdk, &x, &y);
  bool there = x == move->x && y == move->y;
  if (!there && ++move->polls < 100) return G_SOURCE_CONTINUE;
  std::printf("{\"gdk\":{\"x\":%d,\"y\":%d}}\n", x, y);
  std::fflush(stdout);
  move->host->exit(there ? 0 : 1);
  delete move;
  return G_SOURCE_REMOVE;
}

void move_main_window(Move* move) {
  nolvo::host::IpcMessage message;
  message.command = "plugin:window|set_position";
  message.window = "main";
  message.body = nolvo::OrderedJson{{"x", move->x}, {"y", move->y}};
  nolvo::host::AppHandle app = move->host->app()->handle();
  nolvo::config::AccessTables tables;
  nolvo::host::services::Call call{app, tables, {}, message, "window", "set_position"};
  auto done = nolvo::host::services::find_command("window", "set_position")->run(call);
  if (!done) std::fprintf(stderr, "set_position: %s\n", done.error().message.c_str());
  g_timeout_add(50, check_move, move);
}

// NOLVO_GTK_TEST_FRAME=1: once the main page has loaded, the host prints the main window's size
// and position as GDK has them (after the window manager's answer) and whether it has a native
// frame, and exits 0.
gboolean print_frame(gpointer data) {
  auto* shot = static_cast<Shot*>(data);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(shot->view));
  GdkWindow* gdk = gtk_widget_get_window(top);
  int width = gdk ? gdk_window_get_width(gdk) : -1, height = gdk ? gdk_window_get_height(gdk) : -1;
  int x = -1, y = -1;
  if (gdk) gdk_window_get_root_origin(gdk, &x, &y);
  std::printf("{\"frame\":{\"width\":%d,\"height\":%d}}\n", width, height);
  std::printf("{\"position\":{\"x\":%d,\"y\":%d}}\n", x, y);
  std::printf("{\"decorated\":%s}\n", gtk_window_get_decorated(GTK_WINDOW(top)) ? "true" : "false");
  std::fflush(stdout);
  shot->host->exit(0);
  delete shot;
  return G_SOURCE_REMOVE;
}

// Test hooks, in the test build only: NOLVO_GTK_TEST_PAGE (a page that reports through the
// "nolvo_test" channel; the host prints the report and exits 0 when it says ok), NOLVO_GTK_TEST_ARG
// (handed to the page as ?arg=) and NOLVO_GTK_SCREENSHOT (a PNG of the main window's page once
// loaded, then exit 0).
void install_test_hooks(nolvo::host::gtk::Options& options, nolvo::host::gtk::GtkHost*& host) {
  if (const char* page = std::getenv("NOLVO_GTK_TEST_PAGE")) {
    options.assets = std::make_unique<TestAssets>(page, nolvo::config::embedded_assets());
    options.main_page = "/__test__.html";
    if (const char* arg = std::getenv("NOLVO_GTK_TEST_ARG")) {
      char* escaped = g_uri_escape_string(arg, nullptr, TRUE);
      options.main_page += std::string("?arg=") + escaped;
      g_free(escaped);
    }
    options.on_test_message = [&host](std::string_view text) {
      std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
      std::fflush(stdout);
      auto report = nolvo::parse_ordered_json(text).value_or(nolvo::OrderedJson());
      if (report.is_object() && report.value("done", false)) host->exit(report.value("ok", false) ? 0 : 1);
    };
  }
  if (const char* to = std::getenv("NOLVO_GTK_TEST_MOVE")) {
    int x = 0, y = 0;
    std::sscanf(to, "%d,%d", &x, &y);
    options.on_main_loaded = [&host, x, y](WebKitWebView* view) { move_main_window(new Move{host, view, x, y}); };
  }
  if (std::getenv("NOLVO_GTK_TEST_FRAME")) {
    options.on_main_loaded = [&host](WebKitWebView* view) { g_timeout_add(300, print_frame, new Shot{host, "", view}); };
  }
  if (const char* shot = std::getenv("NOLVO_GTK_SCREENSHOT")) {
    std::string path = shot;
    options.on_main_loaded = [&host, path](WebKitWebView* view) {
      // Give the page a moment to paint before taking the picture.
      g_timeout_add(500, take_screenshot, new Shot{host, path, view});
    };
  }
}

}  // namespace
#endif

int main(int argc, char** argv) {
  nolvo::host::gtk::prepare_web_process_environment();
  nolvo::log::install_stderr_sink_from_env();
  nolvo::host::gtk::Options options;
  // WebKitWebDriver starts the program with "--automation"; the program's own arguments never
  // see it.
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string_view(argv[i]) == "--automation") {
      options.automation = true;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  // For journeys that cancel a copy: started for automation only, a file copy to this path (or
  // below it) waits until it is cancelled, so the cancel always finds it half done.
  std::optional<nolvo::platform::FaultyFileSystem> held;
  std::optional<nolvo::platform::ScopedFileSystem> held_scope;
  // Likewise for journeys that act while a call is under way: every file-system call on
  // NOLVO_GTK_GATE_PATH or below it waits until the file NOLVO_GTK_GATE_FILE exists.
  const char* hold = std::getenv("NOLVO_GTK_HOLD_COPY_PATH");
  const char* gate = std::getenv("NOLVO_GTK_GATE_PATH");
  const char* gate_file = std::getenv("NOLVO_GTK_GATE_FILE");
  const bool holding = hold && *hold;
  const bool gated = gate && *gate && gate_file && *gate_file;
  if (options.automation && (holding || gated)) {
    held.emplace(nolvo::platform::real_fs());
    if (holding) held->hold_copies_below(hold);
    if (gated) held->gate_below(gate, gate_file);
    held_scope.emplace(*held);
  }
  nolvo::host::gtk::GtkHost* host_ptr = nullptr;
#ifdef NOLVO_GTK_TEST_HOOKS
  install_test_hooks(options, host_ptr);
#endif
  nolvo::host::gtk::GtkHost host(std::move(options));
  host_ptr = &host;
  (void)host_ptr;
  int code = nolvo::start_application(host, std::move(args));
  std::fflush(nullptr);
  // Threads of the runtime may still be parked; end without unwinding them.
  _exit(code);
}
