/*
 * Turns virtual key codes into synthetic X key events, on a display connection opened and closed
 * within each send.
 */
#include "host/gtk/x11_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>

namespace nolvo::host::gtk {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// The key symbol of a Windows virtual key: the modifiers and letters the program sends.
KeySym keysym_of(uint16_t virtual_key) {
  if (virtual_key == platform::virtual_key::kControl) return XK_Control_L;
  // Letter keys carry the code of the capital, so 'V' is XK_a + 21, which is XK_v.
  if (virtual_key >= 'A' && virtual_key <= 'Z') return XK_a + (virtual_key - 'A');
  return NoSymbol;
}

}  // namespace

uint32_t X11InputInjector::send(std::span<const platform::KeyInput> keys) {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(display_.empty() ? nullptr : display_.c_str()));
  if (!display) return 0;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) return 0;
  uint32_t inserted = 0;
  for (const platform::KeyInput& key : keys) {
    KeySym symbol = keysym_of(key.virtual_key);
    KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display.get(), symbol);
    // Stopping instead of skipping makes the count the length of the prefix sent: if the third of
    // four keys has no mapping, the answer is 2.
    if (code == 0 || !XTestFakeKeyEvent(display.get(), code, key.key_up ? False : True, CurrentTime)) break;
    ++inserted;
  }
  // The events are queued in Xlib's buffer until this flush.
  XFlush(display.get());
  return inserted;
}

}  // namespace nolvo::host::gtk
