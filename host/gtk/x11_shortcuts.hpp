#pragma once
// Global shortcuts on an X11 desktop: key grabs on the root window, whatever the state of the
// lock keys (Caps Lock, Num Lock).

#include <gdk/gdk.h>

#include <functional>
#include <vector>

#include "base/result.hpp"
#include "host/core/windowing.hpp"

namespace nolvo::host::gtk {

class X11Shortcuts {
 public:
  // `on_key` hears each press and release of a grabbed shortcut, on the GTK thread.
  explicit X11Shortcuts(std::function<void(const Shortcut&, bool pressed)> on_key);
  ~X11Shortcuts();
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  // Fails when the key has no key code here or another program holds the grab.
  Result<void> grab(const Shortcut& shortcut);
  Result<void> ungrab(const Shortcut& shortcut);

 private:
  struct Grab {
    Shortcut shortcut;
    int keycode = 0;
    unsigned modifiers = 0;
  };
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);

  std::function<void(const Shortcut&, bool)> on_key_;
  std::vector<Grab> grabs_;
};

}  // namespace nolvo::host::gtk
