#pragma once
// The headless host: the IPC as JSON lines on standard input and output. See host/README.md.

#include <atomic>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "host/core/app.hpp"
#include "host/core/builder.hpp"
#include "host/core/drop_target.hpp"
#include "host/core/event_loop.hpp"
#include "host/core/raw_body.hpp"
#include "host/headless/drag_out_simulation.hpp"
#include "platform/input_injector.hpp"
#include "platform/opener.hpp"
#include "platform/single_instance.hpp"
#include "platform/unique_fd.hpp"

namespace nolvo::host::headless {

struct Options {
  int in_fd = 0;
  std::FILE* out = stdout;
  // How long the host waits for outstanding answers once its input has ended.
  int drain_ms = 30000;
  // The longest input line, a raw body ("bytes") aside; a longer one is skipped with an error
  // line before it is parsed.
  size_t max_line_bytes = kMaxIpcJsonBytes;
  // The largest raw body: a line may be longer by its base64 text.
  size_t max_body_bytes = size_t{128} << 20;
  // Whether changes of the window and tray model are written as lines.
  bool window_lines = false;
  // Whether the single-instance service is honoured; off, test processes run side by side.
  bool single_instance = false;
  // Ends the process with the code and never returns (the program: _exit). When set, quitting
  // (exit(), the quit menu item, end of input) ends the process from the thread that asks,
  // without waiting for the event-loop thread or joining threads stuck in the kernel. Unset (hosts
  // inside a test process), the event loop ends and run() returns.
  std::function<void(int)> end_process;
};

// A window simulation line, read on the input thread and run on the event-loop thread.
struct WindowChange {
  std::optional<bool> visible, minimized, focused;
  std::optional<double> x, y, width, height;
};
struct WindowMessage {
  std::string label;
  std::optional<WindowChange> set;
  std::string event;
};

class HeadlessHost final : public Host, public Frontend {
 public:
  explicit HeadlessHost(Options options);

  int run(config::AppContext context, AppBuilder builder) override;

  void send_event(std::string_view target, std::string_view event, const OrderedJson& payload) override;
  // Writes {"op":"channel","id":channel,"message":message} (the window is not written).
  void send_channel(std::string_view target, const OrderedJson& channel, const OrderedJson& message) override;
  void post(std::function<void()> task) override;
  void exit(int code) override;

  // The window system as a model: every change is written as a line (see host/README.md).
  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> unminimize_window(std::string_view label) override;
  Result<bool> is_minimized(std::string_view label) override;
  Result<bool> is_focused(std::string_view label) override;
  Result<void> reload_webview(std::string_view label) override;
  Result<PhysicalSize> inner_size(std::string_view label) override;
  Result<PhysicalSize> outer_size(std::string_view label) override;
  Result<void> set_inner_size(std::string_view label, PhysicalSize size) override;
  Result<PhysicalPosition> outer_position(std::string_view label) override;
  Result<void> set_outer_position(std::string_view label, PhysicalPosition position) override;
  Result<std::optional<Monitor>> current_monitor(std::string_view label) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<void> set_tray_icon(TrayIcon icon) override;
  Result<void> set_tray_menu(std::string_view id, std::vector<MenuItem> menu) override;
  bool has_tray_icon(std::string_view id) override;
  // The foreground window last set by a "foreground" message.
  std::optional<ForegroundWindow> foreground() override;
  Result<void> minimize_window(std::string_view label) override;
  Result<void> set_maximized(std::string_view label, bool maximized) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<void> set_fullscreen(std::string_view label, bool fullscreen) override;
  Result<bool> is_fullscreen(std::string_view label) override;
  Result<void> set_title(std::string_view label, std::string_view title) override;
  Result<std::string> title(std::string_view label) override;
  Result<void> close_window(std::string_view label) override;
  Result<void> destroy_window(std::string_view label) override;
  Result<void> start_window_drag(std::string_view label) override;
  Result<PhysicalPosition> cursor_position() override;
  Result<std::vector<Monitor>> monitors() override;
  Result<void> open_window(const config::WindowConfig& config) override;
  Result<void> set_zoom(std::string_view label, double factor) override;
  Result<void> toggle_devtools(std::string_view label) override;
  Result<void> set_window_menu(std::string_view label, std::optional<std::vector<MenuItem>> menu) override;
  Result<void> popup_menu(std::string_view label, std::vector<MenuItem> menu, std::optional<PhysicalPosition> at) override;
  Result<void> remove_tray_icon(std::string_view id) override;
  Result<void> set_tray_visible(std::string_view id, bool visible) override;
  Result<void> set_tray_title(std::string_view id, std::string_view title) override;
  // Answers from the scripted queue ("dialog" lines); an empty queue answers cancelled.
  Result<FileDialogAnswer> file_dialog(const FileDialogRequest& request) override;
  Result<void> grab_shortcut(const Shortcut& shortcut) override;
  Result<void> ungrab_shortcut(const Shortcut& shortcut) override;

 private:
  // Ends the program with `code`: releases the single-instance socket, then writes the exit line
  // and ends the process (see Options::end_process); without end_process, ends the event loop.
  void finish(int code);
  void read_input();
  // Waits until the input or stop_ is readable; false when the reader is to stop.
  bool wait_for_input();
  void handle_line(std::string_view line);
  // Input lines; each malformed one gets an error line (report) and the host goes on. `raw` is
  // the body of the line's "bytes" member, decoded before the line was parsed.
  void handle_invoke(OrderedJson message, std::optional<RawBody> raw);
  void handle_drag(const OrderedJson& message);
  void handle_window(const OrderedJson& message);
  void handle_monitors(const OrderedJson& message);
  void simulate_clipboard_message(const OrderedJson& message);
  void simulate_foreground(const OrderedJson& message);
  // {"op":"input","accept":N}: later key sends insert at most N keys.
  void simulate_input(const OrderedJson& message);
  // {"op":"dialog","answer":...} and {"op":"shortcut","shortcut":"Ctrl+K","state":"Pressed"}.
  void simulate_dialog(const OrderedJson& message);
  void simulate_shortcut(const OrderedJson& message);
  // A window goes: removed from the model, a "destroyed" line, the handler's "destroyed".
  void destroy(std::string_view label);
  // As the close button: the handler may keep the window.
  void request_close(std::string_view label);
  // Writes {"op":"error","error":...} and says the same on standard error.
  void report(std::string_view error);
  void write_line(const OrderedJson& line);
  // Writes one line of the pieces that `write` hands its sink, in order, without joining them.
  void write_line_pieces(const std::function<void(const JsonSink&)>& write);
  // Simulation messages, run on the event-loop thread.
  void simulate_window(const WindowMessage& message);
  void write_state();
  // Changes the window `label` in the model and writes the action; fails when it does not exist.
  Result<void> change_window(std::string_view label, std::string_view action,
                             const std::function<void(WindowState&)>& change);
  Result<WindowState> find_window(std::string_view label);
  void write_tray(const TrayIcon& icon);

  Options options_;
  EventLoop loop_;
  std::shared_ptr<App> app_;
  std::unique_ptr<platform::SingleInstanceServer> single_instance_;
  DropTarget drop_target_;  // the main window's; used on the event-loop thread only
  ScriptedDragOut drag_out_;  // the drag layer, installed while run() runs

  // The model's monitors (the first primary) and tray icons; event-loop thread only.
  std::vector<Monitor> monitors_;
  std::vector<TrayIcon> trays_;
  std::vector<OrderedJson> dialog_answers_;  // the scripted dialog answers, oldest first
  std::vector<std::string> grabbed_;        // the grabbed shortcuts, as text

  Mutex foreground_mutex_;  // guards foreground_
  std::optional<ForegroundWindow> foreground_ NOLVO_GUARDED_BY(foreground_mutex_);

  // Synthesised key presses, each send written as an "input" line.
  std::unique_ptr<platform::RecordingInputInjector> input_;
  // Opened URLs and files, each written as an "open" line.
  std::unique_ptr<platform::RecordingOpener> opener_;

  Mutex write_mutex_;  // keeps each output line whole
  std::atomic<bool> finishing_ = false;
  bool output_closed_ NOLVO_GUARDED_BY(write_mutex_) = false;  // standard output failed

  Mutex pending_mutex_;  // guards pending_ and stopping_
  CondVar pending_done_;
  size_t pending_ NOLVO_GUARDED_BY(pending_mutex_) = 0;  // calls read but not answered yet
  bool stopping_ NOLVO_GUARDED_BY(pending_mutex_) = false;  // run() is ending and waits for the reader to return

  // An eventfd that run() signals once its loop ended, so that it can join the reader: a reader
  // left behind would touch the host after its owner destroyed it.
  platform::UniqueFd stop_;
};

}  // namespace nolvo::host::headless
