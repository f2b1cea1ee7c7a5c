/*
 * Finds the active window over an XCB connection that lives for one call, then reads its title and
 * process id from its properties. The lookups go through one property reader, which turns an
 * absent property, an unexpected type or an X error into an empty optional. Without an active
 * window there is no result, whereas a missing title or process id merely leaves that field unset.
 */
#include "host/gtk/x11_foreground.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace nolvo::host::gtk {
namespace {

// XCB reports errors per request, so this connection never reaches the toolkit's error handler.
struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// Property values beyond this many 32-bit units are not read (a title of 64 KiB is plenty).
constexpr uint32_t kMaxPropertyUnits = 16384;

xcb_atom_t atom(xcb_connection_t* c, const char* name, bool only_if_exists) {
  auto cookie = xcb_intern_atom(c, only_if_exists ? 1 : 0, static_cast<uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                       &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The value of `name` on `window` when it has `type` and `format` bits per item.
std::optional<std::string> property(xcb_connection_t* c, xcb_window_t window, const char* name, xcb_atom_t type,
                                    uint8_t format) {
  // With only_if_exists set, the server creates no atom for a name that no client has used, and
  // answers NONE.
  xcb_atom_t key = atom(c, name, true);
  // A type of NONE must stop here, because GetProperty takes 0 as "any type".
  if (key == xcb_atom_t{XCB_ATOM_NONE} || type == xcb_atom_t{XCB_ATOM_NONE}) return std::nullopt;
  // The length counts 32-bit units, so 16384 of them are 65536 bytes; a longer value is cut there.
  auto cookie = xcb_get_property(c, 0, window, key, type, 0, kMaxPropertyUnits);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                        &std::free);
  if (!reply || reply->type != type || reply->format != format) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

std::optional<uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, const char* name, xcb_atom_t type) {
  auto raw = property(c, window, name, type, 32);
  if (!raw || raw->size() < 4) return std::nullopt;
  uint32_t value = 0;
  // XCB packs items of format 32 into four bytes each, and copying them out avoids an unaligned
  // read.
  std::memcpy(&value, raw->data(), 4);
  return value;
}

}  // namespace

std::optional<ForegroundWindow> x11_foreground(const std::string& display) {
  Connection c(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
  // xcb_connect reports failure through the connection's error state and not by a null pointer.
  if (!c || xcb_connection_has_error(c.get())) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  if (screens.rem == 0) return std::nullopt;
  // Just the first screen's root window is asked.
  auto active = cardinal(c.get(), screens.data->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
  if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
  ForegroundWindow result;
  // The window may close between these requests; the reads then come back empty and the result is
  // still returned.
  if (auto title = property(c.get(), *active, "_NET_WM_NAME", atom(c.get(), "UTF8_STRING", false), 8)) {
    result.title = std::move(*title);
  } else if (auto legacy = property(c.get(), *active, "WM_NAME", XCB_ATOM_STRING, 8)) {
    result.title = std::move(*legacy);
  }
  if (auto pid = cardinal(c.get(), *active, "_NET_WM_PID", XCB_ATOM_CARDINAL)) result.pid = *pid;
  return result;
}

}  // namespace nolvo::host::gtk
