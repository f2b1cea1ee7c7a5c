// Global shortcuts through X11 key grabs under a virtual X display: the test runs its inner case
// again under xvfb-run, where XTest presses the grabbed keys.

#include "host/gtk/x11_shortcuts.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/services/global_shortcut.hpp"
#include "testing/inner_run.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace nolvo::host::gtk {
namespace {

constexpr const char* kShortcutsInner = "NOLVO_X11_SHORTCUTS_INNER";

TEST(X11Shortcuts, UnderAVirtualDisplay) {
  if (std::getenv(kShortcutsInner)) GTEST_SKIP() << "the inner run";
  testing::expect_inner_run_passes(kShortcutsInner, "X11ShortcutsInner.*", "1 test");
}

// Presses and releases `keys` in order, then releases them in reverse, from another client.
void press(Display* d, const std::vector<KeySym>& keys) {
  for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
  XSync(d, False);
}

TEST(X11ShortcutsInner, GrabbedKeysReachTheCallbackAndOthersDoNot) {
  if (!std::getenv(kShortcutsInner)) GTEST_SKIP() << "runs under xvfb-run only";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::vector<std::string> heard;
  X11Shortcuts shortcuts([&](const Shortcut& s, bool pressed) { heard.push_back(s.text() + (pressed ? " down" : " up")); });
  auto spin = [&](size_t want, std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (heard.size() < want && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  };
  auto shortcut = services::parse_shortcut("CmdOrCtrl+Shift+F12");
  ASSERT_TRUE(shortcut);
  ASSERT_TRUE(shortcuts.grab(*shortcut));

  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  press(d, {XK_Control_L, XK_Shift_L, XK_F12});
  spin(2, std::chrono::seconds(3));
  EXPECT_EQ(heard, (std::vector<std::string>{"Ctrl+Shift+F12 down", "Ctrl+Shift+F12 up"}));

  // Another combination of the key is not ours; after the ungrab neither is this one.
  press(d, {XK_Control_L, XK_F12});
  ASSERT_TRUE(shortcuts.ungrab(*shortcut));
  press(d, {XK_Control_L, XK_Shift_L, XK_F12});
  spin(3, std::chrono::milliseconds(300));  // nothing more may come
  EXPECT_EQ(heard.size(), 2u);

  // A key another program holds cannot be grabbed.
  XGrabKey(d, XKeysymToKeycode(d, XK_F11), ShiftMask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  auto taken = shortcuts.grab(*services::parse_shortcut("Shift+F11"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "shortcut Shift+F11 is taken by another program");
  XCloseDisplay(d);
}

}  // namespace
}  // namespace nolvo::host::gtk
