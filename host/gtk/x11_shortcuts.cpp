/*
 * Global keyboard shortcuts through X key grabs on the root window. Grabbing turns a shortcut into
 * a keycode and modifier mask, asks the server for it, and records the pair in `grabs_`. A GDK
 * event filter, installed for the object's lifetime, compares incoming key events with those
 * records and passes matches to the callback. Lock keys are handled at both ends: each shortcut is
 * grabbed once per lock combination, and the filter strips the lock bits before it compares.
 */
#include "host/gtk/x11_shortcuts.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <string>

namespace nolvo::host::gtk {
namespace {

// The modifier bit the server gives the key of `sym` (Alt, Super and Num Lock vary between
// keymaps), `fallback` when no modifier holds it.
unsigned modifier_of(Display* display, KeySym sym, unsigned fallback) {
  KeyCode code = XKeysymToKeycode(display, sym);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  // The map has eight rows of `max_keypermod` keycodes, and the row number is the modifier bit: a
  // key in row 3 gives 1 << 3, which is Mod1Mask. Unused slots hold 0, so a symbol without a
  // keycode must not be searched for.
  if (map && code) {
    for (int m = 0; m < 8 && !mask; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[m * map->max_keypermod + k] == code) mask = 1u << m;
      }
    }
  }
  if (map) XFreeModifiermap(map);
  return mask ? mask : fallback;
}

struct Masks {
  unsigned alt, super, num_lock;
};

Masks masks(Display* display) {
  return {modifier_of(display, XK_Alt_L, Mod1Mask), modifier_of(display, XK_Super_L, Mod4Mask),
          modifier_of(display, XK_Num_Lock, Mod2Mask)};
}

unsigned modifier_mask(const Shortcut& s, const Masks& m) {
  return (s.ctrl ? ControlMask : 0) | (s.alt ? m.alt : 0) | (s.shift ? ShiftMask : 0) | (s.super ? m.super : 0);
}

// The lock-key combinations a grab must also cover: none, Caps Lock, Num Lock, both.
std::array<unsigned, 4> locks(const Masks& m) { return {0, LockMask, m.num_lock, LockMask | m.num_lock}; }

KeySym keysym_of(const std::string& key) {
  static constexpr std::array<std::pair<std::string_view, KeySym>, 15> kNamed{{
      {"Space", XK_space},   {"Enter", XK_Return},    {"Tab", XK_Tab},          {"Escape", XK_Escape},
      {"Backspace", XK_BackSpace}, {"Delete", XK_Delete}, {"Insert", XK_Insert}, {"Home", XK_Home},
      {"End", XK_End},       {"PageUp", XK_Page_Up},  {"PageDown", XK_Page_Down}, {"Up", XK_Up},
      {"Down", XK_Down},     {"Left", XK_Left},       {"Right", XK_Right},
  }};
  for (const auto& [name, sym] : kNamed) {
    if (key == name) return sym;
  }
  // Other names must be X's own, such as "F12"; an unknown one gives NoSymbol, which `grab` turns
  // into an error.
  return XStringToKeysym(key.c_str());
}

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

}  // namespace

X11Shortcuts::X11Shortcuts(std::function<void(const Shortcut&, bool)> on_key) : on_key_(std::move(on_key)) {
  gdk_window_add_filter(nullptr, filter, this);
}

X11Shortcuts::~X11Shortcuts() {
  // Iterates over a copy because `ungrab` erases from `grabs_`.
  for (const Grab& g : std::vector<Grab>(grabs_)) (void)ungrab(g.shortcut);
  gdk_window_remove_filter(nullptr, filter, this);
}

Result<void> X11Shortcuts::grab(const Shortcut& shortcut) {
  Display* display = x_display();
  if (!display) return fail("global shortcuts are not supported on this desktop");
  KeySym sym = keysym_of(shortcut.key);
  int keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (keycode == 0) return fail("shortcut " + shortcut.text() + " has no key on this keyboard");
  Window root = DefaultRootWindow(display);
  Masks m = masks(display);
  unsigned modifiers = modifier_mask(shortcut, m);
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  // With Num Lock on Mod2, Ctrl+Shift (4 | 1 = 5) is grabbed as 5, 7, 21 and 23, since the server
  // matches modifiers exactly.
  for (unsigned lock : locks(m)) XGrabKey(display, keycode, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
  // XGrabKey has no reply; a refusal comes later as an X error, so the sync brings it in while the
  // trap is still set.
  XSync(display, False);
  if (gdk_x11_display_error_trap_pop(gdk) != 0) {
    gdk_x11_display_error_trap_push(gdk);
    // Some of the four grabs may have succeeded, so all are released.
    for (unsigned lock : locks(m)) XUngrabKey(display, keycode, modifiers | lock, root);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return fail("shortcut " + shortcut.text() + " is taken by another program");
  }
  grabs_.push_back(Grab{shortcut, keycode, modifiers});
  return {};
}

Result<void> X11Shortcuts::ungrab(const Shortcut& shortcut) {
  Display* display = x_display();
  auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.shortcut == shortcut; });
  // Releasing a shortcut that isn't held counts as success.
  if (!display || it == grabs_.end()) return {};
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned lock : locks(masks(display))) XUngrabKey(display, it->keycode, it->modifiers | lock, DefaultRootWindow(display));
  gdk_x11_display_error_trap_pop_ignored(gdk);
  grabs_.erase(it);
  return {};
}

GdkFilterReturn X11Shortcuts::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<X11Shortcuts*>(data);
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  unsigned locks = LockMask | Mod2Mask;
  if (Display* display = x_display()) locks = LockMask | masks(display).num_lock;
  // 0xFF keeps the eight modifier bits and drops the mouse button bits above them. Ctrl+Shift with
  // Num Lock on Mod2 arrives as 21 and becomes 5, the recorded value.
  unsigned state = event->xkey.state & 0xFF & ~locks;
  for (const Grab& g : self->grabs_) {
    if (static_cast<int>(event->xkey.keycode) == g.keycode && state == g.modifiers) {
      // Copied because the callback may ungrab this shortcut and so erase `g`; returning straight
      // after it also keeps the loop off a changed vector.
      Shortcut shortcut = g.shortcut;
      self->on_key_(shortcut, event->type == KeyPress);
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace nolvo::host::gtk
