// Test helper: serves a share on 127.0.0.1, loads its "/" in a WebKitGTK view, runs a script
// (the body of an async function) once the page has loaded and prints its result as JSON.
//
//   share_page_probe ROOT MODE SCRIPT_FILE [HUB_FILE...]
//
// Exit 0 with the JSON on standard output; 2 when the page did not answer within 30 s. With
// SHARE_PAGE_SNAPSHOT set to a file name, a picture of the view after the script is written
// there as PNG (for looking at the page).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "src/http_server/server.hpp"
#include "src/lan_share/internal/routes.hpp"

namespace {

std::string g_script;
int g_exit = 2;

void on_snapshot(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface) {
    if (cairo_surface_write_to_png(surface, std::getenv("SHARE_PAGE_SNAPSHOT")) != CAIRO_STATUS_SUCCESS) g_exit = 1;
    cairo_surface_destroy(surface);
  } else {
    std::fprintf(stderr, "snapshot failed: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    g_exit = 1;
  }
  gtk_main_quit();
}

void on_result(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::fprintf(stderr, "script failed: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    g_exit = 1;
  } else {
    char* json = jsc_value_to_json(value, 0);
    std::printf("%s\n", json ? json : "null");
    g_free(json);
    g_object_unref(value);
    g_exit = 0;
  }
  if (std::getenv("SHARE_PAGE_SNAPSHOT") != nullptr) {
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_snapshot, nullptr);
    return;
  }
  gtk_main_quit();
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, g_script.c_str(), static_cast<gssize>(g_script.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_result, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: share_page_probe ROOT MODE SCRIPT_FILE [HUB_FILE...]\n");
    return 64;
  }
  std::stringstream script;
  script << std::ifstream(argv[3]).rdbuf();
  g_script = script.str();
  std::optional<std::vector<std::string>> hub;
  if (argc > 4) hub = std::vector<std::string>(argv + 4, argv + argc);

  nolvo::runtime::Runtime rt({.worker_threads = 2});
  auto built = nolvo::lan_share::build_share(argv[1], argv[2], hub);
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().message.c_str());
    return 1;
  }
  auto server = nolvo::http_server::Server::start(rt, "127.0.0.1", 0, built->router);
  if (!server) return 1;

  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_timeout_add_seconds(
      30,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string((*server)->port()) + "/";
  webkit_web_view_load_uri(view, url.c_str());
  gtk_main();
  std::fflush(stdout);
  (*server)->stop();
  return g_exit;
}
