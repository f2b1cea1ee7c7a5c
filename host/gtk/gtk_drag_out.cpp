/*
 * Drags files from a widget of this program to other programs and makes the GTK drag look like one
 * blocking call. do_drag_drop() reads the paths from the data object, starts the drag and runs a
 * nested main loop until GTK reports its end. Meanwhile the signal handlers work on a DragState on
 * its stack, and the drop source decides whether the data is handed over and what result is
 * returned. cursor_pos() gives the pointer's position in device pixels.
 */
#include "host/gtk/gtk_drag_out.hpp"

#include <cstring>
#include <string>

#include "src/system_clipboard/file_list_formats.hpp"

namespace nolvo::host::gtk {
namespace {

// The handlers compare their context with the one stored here, so signals of another drag on the
// same widget change nothing.
struct DragState {
  GdkDragContext* context = nullptr;
  std::string uri_list;
  platform::DropSource* source = nullptr;
  GMainLoop* loop = nullptr;
  bool failed = false;
};

void on_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  if (context != state->context) return;
  // A source that would not let the drag drop hands over nothing.
  if (state->source->query_continue_drag(false, 0) != platform::drag_hresult::kDrop) return;
  gtk_selection_data_set(selection, gdk_atom_intern_static_string("text/uri-list"), 8,
                         reinterpret_cast<const guchar*>(state->uri_list.data()),
                         static_cast<gint>(state->uri_list.size()));
}

// GTK sends drag-failed before drag-end, so the flag is set by the time the loop stops. Returning
// FALSE keeps GTK's own handling of a failed drag.
gboolean on_failed(GtkWidget*, GdkDragContext* context, GtkDragResult, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  if (context == state->context) state->failed = true;
  return FALSE;
}

void on_end(GtkWidget*, GdkDragContext* context, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  if (context == state->context && g_main_loop_is_running(state->loop)) g_main_loop_quit(state->loop);
}

// Returns null when cairo cannot make the surface, and the drag then goes on without this icon.
// Otherwise the caller must destroy the surface.
cairo_surface_t* icon_surface(const platform::DragImage& image) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(image.width), static_cast<int>(image.height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards.
  cairo_surface_flush(surface);
  // Premultiplied BGRA is cairo's ARGB32 on a little-endian machine; rows are copied for the stride.
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  size_t row = static_cast<size_t>(image.width) * 4;
  // The image must hold at least width * height * 4 bytes, with no padding between its rows.
  for (uint32_t y = 0; y < image.height; ++y) std::memcpy(pixels + y * stride, image.bgra.data() + y * row, row);
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

uint32_t GtkDragOut::do_drag_drop(std::shared_ptr<platform::DataObject> data, platform::DropSource& source,
                                  uint32_t allowed, const std::optional<platform::DragImage>& image,
                                  uint32_t& effect) {
  // Cleared first, so that a failed or cancelled drag reports no effect.
  effect = 0;
  GtkWidget* widget = widget_ ? widget_() : nullptr;
  if (!widget) return platform::hresult::kFail;
  DragState state;
  state.source = &source;
  std::vector<std::string> paths;
  platform::FormatEtc file_list{platform::kCfHdrop, platform::kAspectContent, platform::kTymedHglobal};
  // Without a file list the paths stay empty and the drag still starts, with an empty URI list.
  if (auto medium = data->get_data(&file_list)) paths = system_clipboard::read_dropfiles(medium->bytes);
  state.uri_list = system_clipboard::build_uri_list(paths);

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, 0);
  // One action is offered: when both move and copy are allowed, it is move.
  GdkDragAction action = (allowed & platform::kDropEffectMove) ? GDK_ACTION_MOVE : GDK_ACTION_COPY;
  gulong get = g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_data_get), &state);
  gulong failed = g_signal_connect(widget, "drag-failed", G_CALLBACK(on_failed), &state);
  gulong end = g_signal_connect(widget, "drag-end", G_CALLBACK(on_end), &state);
  // With no event and coordinates of -1, GTK starts from the pointer's current position; 1 is the
  // mouse button held.
  state.context = gtk_drag_begin_with_coordinates(widget, targets, action, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  uint32_t result = platform::hresult::kFail;
  if (state.context) {
    if (image && image->width > 0 && image->height > 0) {
      if (cairo_surface_t* surface = icon_surface(*image)) {
        gtk_drag_set_icon_surface(state.context, surface);
        cairo_surface_destroy(surface);
      }
    }
    state.loop = g_main_loop_new(nullptr, FALSE);
    // Events are still dispatched while this call waits, so other code of the program can run
    // before it returns.
    g_main_loop_run(state.loop);
    g_main_loop_unref(state.loop);
    // A failed drag is passed as a pressed escape key, so the source answers it as a cancel;
    // otherwise it sees released buttons and can choose to drop.
    result = source.query_continue_drag(state.failed, 0);
    if (result == platform::drag_hresult::kDrop) effect = allowed;
  }
  // The handlers point to the local state, so they must be gone before this function returns.
  g_signal_handler_disconnect(widget, get);
  g_signal_handler_disconnect(widget, failed);
  g_signal_handler_disconnect(widget, end);
  return result;
}

platform::ComResult<platform::ScreenPoint> GtkDragOut::cursor_pos() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected(platform::ComError{platform::hresult::kFail, "No pointer device"});
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GtkWidget* widget = widget_ ? widget_() : nullptr;
  int scale = widget ? gtk_widget_get_scale_factor(widget) : 1;
  // GDK reports logical units: at scale 2 the point 100, 50 becomes 200, 100. Without a widget the
  // scale is taken as 1.
  return platform::ScreenPoint{x * scale, y * scale};
}

}  // namespace nolvo::host::gtk
