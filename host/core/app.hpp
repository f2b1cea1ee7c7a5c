#pragma once
// The application shell's core, shared by every host: windows, events, the state store, the
// event-loop thread and the IPC invoke path. Hosts supply a Frontend; src/ sees only AppHandle.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/mutex.hpp"
#include "base/result.hpp"
#include "config/app_context.hpp"
#include "host/core/ipc.hpp"
#include "host/core/open_work.hpp"
#include "host/core/windowing.hpp"

namespace nolvo::host {

// What a host does for the core. The event functions may be called from any thread; the window
// system (host/core/windowing.hpp) from the event-loop thread.
class Frontend : public WindowSystem {
 public:
  virtual ~Frontend() = default;
  // Delivers an event to one window's web view (`target` is its label) or to all ("*").
  virtual void send_event(std::string_view target, std::string_view event, const OrderedJson& payload) = 0;
  // Runs `task` on the event-loop thread.
  virtual void post(std::function<void()> task) = 0;
  // Ends the event loop with `code`.
  virtual void exit(int code) = 0;
  // Sends `message` on the channel `channel` (the id the page passed in a call's arguments) of
  // the window `target`. May be called from any thread. A host without channels drops it.
  virtual void send_channel(std::string_view target, const OrderedJson& channel, const OrderedJson& message);
};

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct WindowState {
  std::string label;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  Frame frame;
  std::string title;
  bool maximized = false;
  bool fullscreen = false;
};

class App;

// A cheap, copyable handle on the running application, usable from any thread.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<App> app) : app_(std::move(app)) {}

  // Sends `event` to every window.
  void emit(std::string_view event, const OrderedJson& payload) const;
  // Sends `event` to the window `label` only.
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) const;

  // The window `label`, nothing when it does not exist (auxiliary windows exist once created).
  std::optional<WindowState> window(std::string_view label) const;
  // Creates or replaces the record of a window.
  void set_window(WindowState state) const;
  // Forgets a window (it was destroyed).
  void remove_window(std::string_view label) const;
  std::vector<WindowState> windows() const;

  void post(std::function<void()> task) const;
  void exit(int code) const;
  // Sends `message` on the channel `channel` of the window `target`.
  void send_channel(std::string_view target, const OrderedJson& channel, const OrderedJson& message) const;

  // The host's windows, monitors and tray icon; use on the event-loop thread.
  WindowSystem& window_system() const;

  // Keeps the program from ending while work goes on after its call was answered (a job that
  // reports by events): a host that ends waits, bounded, for every token to go.
  OpenWork::Token hold_open_work() const;

  const config::AppContext& context() const;

  // The shell's state store: one shared value per type.
  template <class T>
  void manage(std::shared_ptr<T> value) const { manage_any(typeid(T), std::move(value)); }
  template <class T>
  std::shared_ptr<T> state() const { return std::static_pointer_cast<T>(state_any(typeid(T))); }

  explicit operator bool() const { return static_cast<bool>(app_); }

 private:
  void manage_any(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_any(std::type_index type) const;

  std::shared_ptr<App> app_;
};

enum class EventResponse { kProceed, kPrevent };

// The program's handlers, installed by start-up.
struct Handlers {
  // Gets every IPC call on the event-loop thread; returns the call back when it does not handle it.
  std::function<std::optional<IpcInvocation>(const AppHandle&, IpcInvocation)> invoke;
  // Runs once on the event-loop thread before the first window is shown; an error is fatal.
  std::function<Result<void>(const AppHandle&)> setup;
  // Events of a window by name ("close-requested", "destroyed", ...); answering Prevent on
  // "close-requested" keeps the window.
  std::function<EventResponse(const AppHandle&, std::string_view label, std::string_view event)> window_event;
  std::function<void(const AppHandle&, std::string_view menu_id)> menu_event;
  // The menu item that ends the program with 0 (empty: none). A host may end the program on it
  // without the event-loop thread, which a call into a hung file system can hold for good.
  std::string quit_menu_id;
  // Events of a tray icon: "left-down", "left-up", "right-down", "right-up", "double-click".
  std::function<void(const AppHandle&, std::string_view tray_id, std::string_view event)> tray_event;
};

class App : public std::enable_shared_from_this<App> {
 public:
  App(config::AppContext context, Handlers handlers, Frontend& frontend);

  AppHandle handle() { return AppHandle(shared_from_this()); }
  const config::AppContext& context() const { return context_; }
  const Handlers& handlers() const { return handlers_; }
  Frontend& frontend() { return frontend_; }

  // Handles one IPC call on the event-loop thread: refuses it with "Command {} not allowed by ACL"
  // unless the access tables admit it, hands "plugin:" names to the shell's services and every
  // other name to the invoke handler, answering "Command {} not found" when the handler leaves it.
  void invoke(IpcInvocation call);

  // Creates the windows configured for creation at start-up (hidden unless configured visible).
  void create_startup_windows();

  void put_state(std::type_index type, std::shared_ptr<void> value);

  // The work still running after its call was answered.
  OpenWork& open_work() { return open_work_; }

 private:
  friend class AppHandle;

  config::AppContext context_;
  Handlers handlers_;
  Frontend& frontend_;
  OpenWork open_work_;

  mutable Mutex mutex_;  // guards windows_ and state_
  std::vector<WindowState> windows_ NOLVO_GUARDED_BY(mutex_);
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_ NOLVO_GUARDED_BY(mutex_);
};

}  // namespace nolvo::host
