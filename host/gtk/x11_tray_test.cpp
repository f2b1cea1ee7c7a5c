// The tray icon on a desktop with only a legacy XEmbed system tray, under a virtual X display:
// the test runs its inner cases again under xvfb-run, each in a process of its own, with a small
// tray manager of its own on the screen, and once with a StatusNotifierItem watcher that comes
// and goes on a private session bus.

#include "host/gtk/tray.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/inner_run.hpp"
#include "testing/temp_dir.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace nolvo::host::gtk {
namespace {

constexpr const char* kTrayInner = "NOLVO_X11_TRAY_INNER";

TEST(X11Tray, LegacyTrayWithoutASessionBus) {
  if (std::getenv(kTrayInner)) GTEST_SKIP() << "the inner run";
  testing::expect_inner_run_passes(kTrayInner, "X11TrayInner.WithoutASessionBus*", "1 test");
}

TEST(X11Tray, AClickOnTheIconBringsTheProgramsMainWindowBack) {
  if (std::getenv(kTrayInner)) GTEST_SKIP() << "the inner run";
  testing::expect_inner_run_passes(kTrayInner, "X11TrayInner.AClickOnTheIcon*", "1 test");
}

TEST(X11Tray, StatusNotifierHostTakesOverAndGivesBack) {
  if (std::getenv(kTrayInner)) GTEST_SKIP() << "the inner run";
  testing::expect_inner_run_passes(kTrayInner, "X11TrayInner.StatusNotifierHost*", "1 test");
}

// A system tray manager: owns "_NET_SYSTEM_TRAY_S0", says so with a MANAGER message, and embeds
// each window that asks to dock into its panel, mapped while the window's _XEMBED_INFO says so.
class TrayManager {
 public:
  static constexpr int kPanelX = 40, kPanelY = 30, kIconSize = 24;

  TrayManager() : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    Window root = DefaultRootWindow(d_);
    selection_ = XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False);
    opcode_ = XInternAtom(d_, "_NET_SYSTEM_TRAY_OPCODE", False);
    xembed_ = XInternAtom(d_, "_XEMBED", False);
    xembed_info_ = XInternAtom(d_, "_XEMBED_INFO", False);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = SubstructureNotifyMask;
    panel_ = XCreateWindow(d_, root, kPanelX, kPanelY, 2 * kIconSize, kIconSize, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(d_, panel_);
    XSetSelectionOwner(d_, selection_, panel_, CurrentTime);
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(d_, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection_);
    manager.xclient.data.l[2] = static_cast<long>(panel_);
    XSendEvent(d_, root, False, StructureNotifyMask, &manager);
    XSync(d_, False);
  }
  ~TrayManager() {
    if (d_) XCloseDisplay(d_);
  }
  TrayManager(const TrayManager&) = delete;
  TrayManager& operator=(const TrayManager&) = delete;

  Display* display() const { return d_; }
  bool owns_selection() const { return d_ && XGetSelectionOwner(d_, selection_) == panel_; }
  int dock_requests() const { return dock_requests_; }

  // Handles what has come in so far.
  void pump() {
    XSync(d_, False);
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == ClientMessage && e.xclient.window == panel_ && e.xclient.message_type == opcode_ &&
          e.xclient.data.l[1] == 0 /* SYSTEM_TRAY_REQUEST_DOCK */) {
        dock(static_cast<Window>(e.xclient.data.l[2]));
      } else if (e.type == PropertyNotify && e.xproperty.atom == xembed_info_ && e.xproperty.state == PropertyNewValue) {
        if (is_docked(e.xproperty.window)) apply_info(e.xproperty.window);
      } else if (e.type == DestroyNotify || (e.type == ReparentNotify && e.xreparent.parent != panel_)) {
        Window gone = e.type == DestroyNotify ? e.xdestroywindow.window : e.xreparent.window;
        std::erase(docked_, gone);
      }
    }
  }

  // The docked windows that are on screen now.
  int icons_shown() {
    pump();
    int shown = 0;
    for (Window w : docked_) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable) ++shown;
    }
    return shown;
  }

 private:
  bool is_docked(Window w) const { return std::find(docked_.begin(), docked_.end(), w) != docked_.end(); }

  void dock(Window w) {
    ++dock_requests_;
    XSelectInput(d_, w, StructureNotifyMask | PropertyChangeMask);
    XReparentWindow(d_, w, panel_, 0, 0);
    XResizeWindow(d_, w, kIconSize, kIconSize);
    docked_.push_back(w);
    XEvent notify{};
    notify.xclient.type = ClientMessage;
    notify.xclient.window = w;
    notify.xclient.message_type = xembed_;
    notify.xclient.format = 32;
    notify.xclient.data.l[0] = CurrentTime;
    notify.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
    notify.xclient.data.l[3] = static_cast<long>(panel_);
    XSendEvent(d_, w, False, NoEventMask, &notify);
    apply_info(w);
  }

  // Maps or unmaps `w` as its XEMBED_MAPPED flag says.
  void apply_info(Window w) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool mapped = true;  // no property: map it
    if (XGetWindowProperty(d_, w, xembed_info_, 0, 2, False, xembed_info_, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count >= 2) {
      mapped = (reinterpret_cast<long*>(data)[1] & 1) != 0;
    }
    if (data) XFree(data);
    if (mapped) XMapRaised(d_, w);
    else XUnmapWindow(d_, w);
    XSync(d_, False);
  }

  Display* d_;
  Atom selection_ = 0, opcode_ = 0, xembed_ = 0, xembed_info_ = 0;
  Window panel_ = 0;
  std::vector<Window> docked_;
  int dock_requests_ = 0;
};

// Runs GTK's loop and the manager until `done` holds or `wait` passes; whether it held.
bool spin_until(TrayManager& manager, const std::function<bool()>& done, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    manager.pump();
    if (done()) return true;
    g_usleep(2000);
  }
  return false;
}

void click(Display* d, int x, int y, unsigned button) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XSync(d, False);
}

// The menu item labelled `text` of the menu on screen, or nullptr.
GtkWidget* shown_menu_item(const char* text) {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t && !found; t = t->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
    if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next) {
      const char* label = GTK_IS_MENU_ITEM(i->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)) : nullptr;
      if (label && std::string(label) == text) found = GTK_WIDGET(i->data);
    }
    g_list_free(items);
  }
  g_list_free(toplevels);
  return found;
}

// Clicks the middle of `widget` with the first button.
void click_widget(Display* d, GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  click(d, ox + x + gtk_widget_get_allocated_width(widget) / 2, oy + y + gtk_widget_get_allocated_height(widget) / 2, 1);
}

const std::vector<MenuItem> kMenu = {
    {.id = "title", .text = "Nolvo", .enabled = false},
    {.id = "open", .text = "Open window"},
    {.id = "", .text = "", .separator = true},
    {.id = "quit", .text = "Quit"},
};

config::Icon test_icon() {
  config::Icon icon;
  icon.width = icon.height = 16;
  icon.rgba.assign(16 * 16 * 4, 0xc0);
  return icon;
}

TEST(X11TrayInner, WithoutASessionBusTheIconDocksIntoTheLegacyTray) {
  if (!std::getenv(kTrayInner)) GTEST_SKIP() << "runs under xvfb-run only";
  // A bus address that leads nowhere: no session bus, and none started on demand either.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nolvo-no-bus", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TrayManager manager;
  ASSERT_TRUE(manager.owns_selection());
  Display* d = manager.display();

  std::vector<std::string> items, events;
  auto tray = std::make_unique<Tray>(
      "main", "Nolvo tooltip", test_icon(), ::testing::TempDir() + "/tray-icons",
      [&](std::string_view id) { items.emplace_back(id); }, [&](std::string_view e) { events.emplace_back(e); });
  tray->set_menu(kMenu);
  ASSERT_TRUE(spin_until(manager, [&] { return manager.icons_shown() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(manager.dock_requests(), 1);

  // A left click is reported as the shell's click events.
  const int icon_x = TrayManager::kPanelX + TrayManager::kIconSize / 2;
  const int icon_y = TrayManager::kPanelY + TrayManager::kIconSize / 2;
  click(d, icon_x, icon_y, 1);
  EXPECT_TRUE(spin_until(manager, [&] { return events.size() >= 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(events, (std::vector<std::string>{"left-down", "left-up"}));
  EXPECT_TRUE(items.empty());

  // A right click opens the menu; clicking an item reaches `on_item`.
  click(d, icon_x, icon_y, 3);
  GtkWidget* open = nullptr;
  ASSERT_TRUE(spin_until(manager, [&] { return (open = shown_menu_item("Open window")) != nullptr; },
                         std::chrono::seconds(30)));
  EXPECT_EQ(events.at(2), "right-down");
  click_widget(d, open);
  EXPECT_TRUE(spin_until(manager, [&] { return !items.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(items, (std::vector<std::string>{"open"}));

  // Asked to, a left click opens the menu too.
  tray->set_menu_on_left_click(true);
  ASSERT_TRUE(spin_until(manager, [&] { return shown_menu_item("Quit") == nullptr; }, std::chrono::seconds(30)));
  click(d, icon_x, icon_y, 1);
  GtkWidget* quit = nullptr;
  ASSERT_TRUE(spin_until(manager, [&] { return (quit = shown_menu_item("Quit")) != nullptr; }, std::chrono::seconds(30)));
  click_widget(d, quit);
  EXPECT_TRUE(spin_until(manager, [&] { return items.size() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(items, (std::vector<std::string>{"open", "quit"}));

  // Hidden, the icon leaves the tray; shown again, it comes back once; gone with the tray.
  tray->set_visible(false);
  EXPECT_TRUE(spin_until(manager, [&] { return manager.icons_shown() == 0; }, std::chrono::seconds(30)));
  tray->set_menu(kMenu);  // a new menu does not show a hidden icon
  EXPECT_FALSE(spin_until(manager, [&] { return manager.icons_shown() != 0; }, std::chrono::milliseconds(300)));
  tray->set_visible(true);
  EXPECT_TRUE(spin_until(manager, [&] { return manager.icons_shown() == 1; }, std::chrono::seconds(30)));
  tray.reset();
  EXPECT_TRUE(spin_until(manager, [&] { return manager.icons_shown() == 0; }, std::chrono::seconds(30)));
}

// The program itself (its test build), with no session bus: its page hides the main window, and a
// click on the docked icon brings it back, which the page reports before the program ends.
TEST(X11TrayInner, AClickOnTheIconBringsTheMainWindowBack) {
  if (!std::getenv(kTrayInner)) GTEST_SKIP() << "runs under xvfb-run only";
  TrayManager manager;
  ASSERT_TRUE(manager.owns_selection());
  nolvo::testing::TempDir home;
  g_mkdir_with_parents((home / "run").c_str(), 0700);
  const std::string out = home / "stdout", err = home / "stderr";
  const std::string page = std::string(NOLVO_SOURCE_DIR) + "/host/gtk/testdata/tray.html";
  // The web process cannot build its sandbox as root in a container; this run does not need it.
  const std::string command =
      "cd '" + home.path() + "' && exec env HOME='" + home.path() + "' XDG_CONFIG_HOME='" + (home / "config") +
      "' XDG_DATA_HOME='" + (home / "data") + "' XDG_CACHE_HOME='" + (home / "cache") + "' XDG_STATE_HOME='" +
      (home / "state") + "' XDG_RUNTIME_DIR='" + (home / "run") + "' DBUS_SESSION_BUS_ADDRESS='unix:path=" +
      (home / "no-bus") + "' WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1" +
      " NOLVO_GTK_TEST_PAGE='" + page + "' timeout 50 '" + NOLVO_GTK_TEST_BIN + "' >'" + out + "' 2>'" + err + "'";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  GPid pid = 0;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                            &pid, nullptr));
  int status = -1;
  auto ended = [&] { return waitpid(pid, &status, WNOHANG) == pid; };

  // The icon docks, and the page has hidden the main window.
  bool hidden = spin_until(manager, [&] {
    return manager.icons_shown() == 1 && nolvo::testing::read_file(out).find("{\"hidden\":true}") != std::string::npos;
  }, std::chrono::seconds(20));
  if (hidden) {
    click(manager.display(), TrayManager::kPanelX + TrayManager::kIconSize / 2,
          TrayManager::kPanelY + TrayManager::kIconSize / 2, 1);
  }
  const bool done = spin_until(manager, ended, std::chrono::seconds(25));
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  const std::string said = nolvo::testing::read_file(out) + "\n" + nolvo::testing::read_file(err);
  ASSERT_TRUE(hidden) << said;
  ASSERT_TRUE(done) << said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  EXPECT_NE(said.find("\"done\":true,\"ok\":true"), std::string::npos) << said;
}

// A StatusNotifierWatcher with a host: takes every item that registers.
class Watcher {
 public:
  explicit Watcher(GDBusConnection* bus) : bus_(bus) {
    static const char* kXml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&Watcher::on_call, &Watcher::on_get, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          &Watcher::on_acquired, nullptr, this, nullptr);
  }
  ~Watcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(info_);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  int registered() const { return registered_; }
  // The name is taken asynchronously; a tray made before that finds no watcher.
  bool owns_name() const { return owns_name_; }

 private:
  static void on_acquired(GDBusConnection*, const char*, gpointer data) {
    static_cast<Watcher*>(data)->owns_name_ = true;
  }
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    if (std::string(method) == "RegisterStatusNotifierItem") ++static_cast<Watcher*>(data)->registered_;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                          gpointer) {
    std::string name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* bus_;
  GDBusNodeInfo* info_ = nullptr;
  unsigned object_ = 0, owner_ = 0;
  int registered_ = 0;
  bool owns_name_ = false;
};

TEST(X11TrayInner, StatusNotifierHostTakesTheIconFromTheLegacyTrayAndGivesItBack) {
  if (!std::getenv(kTrayInner)) GTEST_SKIP() << "runs under xvfb-run only";
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  GTestDBus* dbus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(dbus);  // sets DBUS_SESSION_BUS_ADDRESS, and unsets DISPLAY
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TrayManager manager;
  ASSERT_TRUE(manager.owns_selection());
  // The watcher has a connection of its own, as a panel would.
  GDBusConnection* watcher_bus = g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(dbus),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_TRUE(watcher_bus);

  {
    Tray tray("main", "Nolvo tooltip", test_icon(), ::testing::TempDir() + "/tray-icons", [](std::string_view) {},
              [](std::string_view) {});
    tray.set_menu(kMenu);
    // No watcher on the bus: the legacy tray shows the icon.
    ASSERT_TRUE(spin_until(manager, [&] { return manager.icons_shown() == 1; }, std::chrono::seconds(30)));

    // A watcher appears and takes the item: the legacy icon goes.
    auto watcher = std::make_unique<Watcher>(watcher_bus);
    EXPECT_TRUE(spin_until(manager, [&] { return watcher->registered() == 1 && manager.icons_shown() == 0; },
                           std::chrono::seconds(30)))
        << "registered " << watcher->registered() << ", shown " << manager.icons_shown();
    // Hiding and showing the tray meanwhile leaves the legacy tray alone.
    tray.set_visible(false);
    tray.set_visible(true);
    EXPECT_FALSE(spin_until(manager, [&] { return manager.icons_shown() != 0; }, std::chrono::milliseconds(300)));

    // The watcher goes away: the legacy tray shows the icon again, once.
    watcher.reset();
    EXPECT_TRUE(spin_until(manager, [&] { return manager.icons_shown() == 1; }, std::chrono::seconds(30)));
    EXPECT_FALSE(spin_until(manager, [&] { return manager.icons_shown() > 1; }, std::chrono::milliseconds(300)));
  }
  EXPECT_TRUE(spin_until(manager, [&] { return manager.icons_shown() == 0; }, std::chrono::seconds(30)));

  // With a watcher there from the start, the legacy tray never sees the icon.
  {
    Watcher watcher(watcher_bus);
    ASSERT_TRUE(spin_until(manager, [&] { return watcher.owns_name(); }, std::chrono::seconds(30)));
    const int requests = manager.dock_requests();
    Tray tray("main", "Nolvo tooltip", test_icon(), ::testing::TempDir() + "/tray-icons", [](std::string_view) {},
              [](std::string_view) {});
    tray.set_menu(kMenu);
    EXPECT_TRUE(spin_until(manager, [&] { return watcher.registered() == 1; }, std::chrono::seconds(30)));
    spin_until(manager, [] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(manager.dock_requests(), requests);
  }
  g_object_unref(watcher_bus);
  // Stopped, not taken down: the indicator library keeps the shared session connection.
  g_test_dbus_stop(dbus);
  g_object_unref(dbus);
}

}  // namespace
}  // namespace nolvo::host::gtk
