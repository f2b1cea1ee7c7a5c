#include "host/gtk/web_view_settings.hpp"

#include <glib.h>

#include <string_view>

namespace nolvo::host::gtk {
namespace {

// The engine's switch named `id`, set to `on` in `settings`; a name this engine does not know
// leaves it as it is.
void set_feature(WebKitSettings* settings, std::string_view id, bool on) {
  WebKitFeatureList* list = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(list); i++) {
    WebKitFeature* feature = webkit_feature_list_get(list, i);
    if (id == webkit_feature_get_identifier(feature)) webkit_settings_set_feature_enabled(settings, feature, on);
  }
  webkit_feature_list_unref(list);
}

}  // namespace

void prepare_web_process_environment() {
  // The script engine sizes its heap by the machine's memory: with gigabytes free it lets the heap
  // double before each collection, and a long listing's scrolled rows leave hundreds of megabytes
  // of spent strings that way. Sized as for a machine of 1 GiB, a collection comes when the heap
  // has grown by a half (beyond 256 MiB) or a quarter (beyond 512 MiB). Set before any web
  // process starts (they inherit it); one named by the user is kept.
  g_setenv("JSC_forceRAMSize", "1073741824", FALSE);
  // The page's layers are text, icons and flat colours, painted by the engine's CPU painter on
  // its own threads; the GL painter costs more than that on a software GL (llvmpipe: twice the
  // CPU per frame of a scrolled listing) and keeps glyph and path caches in GL memory. The layers
  // are still composited with GL.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data) {
  WebKitWebContext* context = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  // One page per window that never navigates away: no back-forward cache of whole pages and a
  // small memory cache, as for a local document viewer.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void apply_web_view_settings(WebKitSettings* settings) {
  // The page draws with the DOM and 2D canvases and plays media from blobs; each of these would
  // load and keep its own machinery in the web process.
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // A scrolled box of its own layer is moved by the compositor ahead of the page, and every tile
  // around its view is painted again when the listing's rows change under it: a long listing's
  // rows change at each step of a scroll, so the box is scrolled and painted with the page, in the
  // same frame as its rows, at half the painting and compositing cost.
  set_feature(settings, "AsyncOverflowScrolling", false);
  // The page is painted by the CPU into the window's buffer, with no GL compositor: on a software
  // GL (llvmpipe) compositing the page's layers cost more CPU per scrolled frame than painting
  // it (about 57 ms against 22 ms of a long listing's frame), and a GL context keeps some 40 MB
  // of buffers and compiled shaders in the web process.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace nolvo::host::gtk
