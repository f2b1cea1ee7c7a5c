// nolvo-gtk: the program in its windows.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/gtk/gtk_host.hpp"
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
  nolvo::host::gtk::Options options;
  nolvo::host::gtk::GtkHost* host_ptr = nullptr;
#ifdef NOLVO_GTK_TEST_HOOKS
  install_test_hooks(options, host_ptr);
#endif
  nolvo::host::gtk::GtkHost host(std::move(options));
  host_ptr = &host;
  (void)host_ptr;
  int code = nolvo::start_application(host, std::vector<std::string>(argv, argv + argc));
  std::fflush(nullptr);
  // Threads of the runtime may still be parked; end without unwinding them.
  _exit(code);
}
