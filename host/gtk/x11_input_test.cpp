// Key presses through XTest under a virtual X display: the test runs its inner case again under
// xvfb-run, where a focused window of its own receives the paste shortcut.

#include "host/gtk/x11_input.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "src/system_clipboard/paste_shortcut.hpp"
#include "testing/inner_run.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace nolvo::host::gtk {
namespace {

constexpr const char* kInputInner = "NOLVO_X11_INPUT_INNER";

TEST(X11Input, UnderAVirtualDisplay) {
  if (std::getenv(kInputInner)) GTEST_SKIP() << "the inner run";
  testing::expect_inner_run_passes(kInputInner, "X11InputInner.*", "1 test");
}

TEST(X11InputInner, FocusedWindowReceivesThePasteShortcut) {
  if (!std::getenv(kInputInner)) GTEST_SKIP() << "runs under xvfb-run only";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
  XSelectInput(d, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(d, window);
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == MapNotify) break;
  }
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);

  X11InputInjector injector(std::getenv("DISPLAY"));
  ASSERT_TRUE(system_clipboard::send_paste_shortcut_input(injector));

  struct Seen {
    int type;
    KeySym symbol;
    bool control;
  };
  std::vector<Seen> seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (seen.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    if (!XPending(d)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != KeyPress && e.type != KeyRelease) continue;
    seen.push_back({e.type, XLookupKeysym(&e.xkey, 0), (e.xkey.state & ControlMask) != 0});
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].type, KeyPress);
  EXPECT_EQ(seen[0].symbol, static_cast<KeySym>(XK_Control_L));
  EXPECT_EQ(seen[1].type, KeyPress);
  EXPECT_EQ(seen[1].symbol, static_cast<KeySym>(XK_v));
  EXPECT_TRUE(seen[1].control);
  EXPECT_EQ(seen[2].type, KeyRelease);
  EXPECT_EQ(seen[2].symbol, static_cast<KeySym>(XK_v));
  EXPECT_EQ(seen[3].type, KeyRelease);
  EXPECT_EQ(seen[3].symbol, static_cast<KeySym>(XK_Control_L));

  // No display, no XTest: nothing inserted.
  EXPECT_EQ(X11InputInjector(":99999").send(system_clipboard::kPasteShortcut), 0u);
  XDestroyWindow(d, window);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace nolvo::host::gtk
