#include "host/headless/headless_host.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <chrono>
#include <string>
#include <thread>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "host/core/single_instance.hpp"
#include "host/headless/clipboard_simulation.hpp"

namespace nolvo::host::headless {
namespace {

constexpr std::string_view kTarget = "nolvo_file_manager_lib::headless";

void complain(std::string_view what) {
  std::fprintf(stderr, "headless: %.*s\n", static_cast<int>(what.size()), what.data());
}

Monitor default_monitor() {
  Monitor m;
  m.name = "headless-1";
  m.size = {1920, 1080};
  m.work_size = {1920, 1040};
  return m;
}

OrderedJson monitor_json(const Monitor& m) {
  return OrderedJson{{"name", m.name},
                     {"x", m.position.x},
                     {"y", m.position.y},
                     {"width", m.size.width},
                     {"height", m.size.height},
                     {"workArea",
                      {{"x", m.work_position.x},
                       {"y", m.work_position.y},
                       {"width", m.work_size.width},
                       {"height", m.work_size.height}}},
                     {"scaleFactor", m.scale_factor}};
}

OrderedJson window_json(const WindowState& w) {
  return OrderedJson{{"label", w.label},     {"visible", w.visible},       {"minimized", w.minimized},
                     {"focused", w.focused}, {"x", w.frame.x},             {"y", w.frame.y},
                     {"width", w.frame.width}, {"height", w.frame.height}};
}

OrderedJson menu_json(const std::vector<MenuItem>& menu) {
  OrderedJson items = OrderedJson::array();
  for (const auto& item : menu) {
    if (item.separator) {
      items.push_back(OrderedJson{{"separator", true}});
    } else {
      items.push_back(OrderedJson{{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
    }
  }
  return items;
}

template <class T>
T number_or(const OrderedJson& object, const char* key, T fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<T>() : fallback;
}

}  // namespace

HeadlessHost::HeadlessHost(Options options)
    : options_(options), drag_out_([this](const OrderedJson& line) { write_line(line); }), monitors_{default_monitor()} {}

int HeadlessHost::run(config::AppContext context, AppBuilder builder) {
  platform::Claim claim;
  if (options_.single_instance) claim = claim_single_instance(context, builder);
  if (claim.handed_off) {
    write_line(OrderedJson{{"op", "exit"}, {"code", 0}});
    return 0;
  }
  app_ = builder.build(std::move(context), *this);
  platform::install_drag_drop(&drag_out_);
  app_->create_startup_windows();
  single_instance_ = std::move(claim.server);
  if (single_instance_) serve_second_instances(*single_instance_, app_, builder);
  std::shared_ptr<App> app = app_;
  loop_.post([this, app] {
    if (!app->handlers().setup) return;
    if (auto result = app->handlers().setup(app->handle()); !result) {
      std::fprintf(stderr, "error while running the application: %s\n", result.error().message.c_str());
      loop_.quit(101);
    }
  });
  std::thread reader([this] { read_input(); });
  int code = loop_.run();
  platform::install_drag_drop(nullptr);
  if (options_.end_process) finish(code);  // never returns
  write_line(OrderedJson{{"op", "exit"}, {"code", code}});
  std::fflush(options_.out);
  // The reader may still be blocked on input; it never touches the host after EOF handling,
  // and the process ends right after this, so it is left behind rather than joined.
  reader.detach();
  return code;
}

void HeadlessHost::send_event(std::string_view target, std::string_view event, const OrderedJson& payload) {
  write_line(OrderedJson{{"op", "event"}, {"target", target}, {"event", event}, {"payload", payload}});
}

void HeadlessHost::send_channel(std::string_view, const OrderedJson& channel, const OrderedJson& message) {
  write_line(OrderedJson{{"op", "channel"}, {"id", channel}, {"message", message}});
}

void HeadlessHost::post(std::function<void()> task) { loop_.post(std::move(task)); }

void HeadlessHost::exit(int code) { finish(code); }

void HeadlessHost::finish(int code) {
  if (!options_.end_process) {
    loop_.quit(code);
    return;
  }
  // The first caller ends the process; any other waits for that.
  if (finishing_.exchange(true)) {
    for (;;) ::pause();
  }
  // First, so that a later start no longer hands its arguments to this process.
  if (single_instance_) single_instance_->release();
  write_line(OrderedJson{{"op", "exit"}, {"code", code}});
  std::fflush(options_.out);
  std::fflush(stderr);
  options_.end_process(code);
}

void HeadlessHost::write_line(const OrderedJson& line) {
  std::string text = dump_compact(line);
  write_line_parts({text});
}

void HeadlessHost::write_line_parts(std::initializer_list<std::string_view> parts) {
  std::lock_guard lock(write_mutex_);
  for (std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), options_.out);
  std::fputc('\n', options_.out);
  std::fflush(options_.out);
}

void HeadlessHost::read_input() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(options_.in_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      handle_line(std::string_view(buffer).substr(start, nl - start));
    }
    buffer.erase(0, start);
  }
  if (!buffer.empty()) handle_line(buffer);

  // End of input: wait (bounded) for the event loop to run what is queued and for the answers
  // still owed, then end with 0.
  // Shared: a loop that is held runs the marker after this function returned.
  auto caught_up = std::make_shared<bool>(false);
  loop_.post([this, caught_up] {
    std::lock_guard lock(pending_mutex_);
    *caught_up = true;
    pending_done_.notify_all();
  });
  std::unique_lock lock(pending_mutex_);
  bool drained = pending_done_.wait_for(lock, std::chrono::milliseconds(options_.drain_ms),
                                        [&] { return pending_ == 0 && *caught_up; });
  if (!drained && pending_ != 0) complain(std::to_string(pending_) + " calls unanswered at end of input");
  if (!drained && !*caught_up) complain("the event loop is held at end of input");
  lock.unlock();
  // A loop still held (by a call into a file system that hangs) is not waited for.
  if (!drained && options_.end_process) finish(0);
  loop_.post([this] { loop_.quit(0); });
}

void HeadlessHost::handle_line(std::string_view line) {
  if (line.empty() || line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  OrderedJson message = OrderedJson::parse(line, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) {
    complain("input line is not a JSON object");
    return;
  }
  std::string op = message.value("op", "");
  if (op == "invoke") {
    handle_invoke(std::move(message));
  } else if (op == "window") {
    loop_.post([this, message] { simulate_window(message); });
  } else if (op == "tray") {
    std::string id = message.value("id", "");
    std::string event = message.value("event", "");
    std::shared_ptr<App> app = app_;
    loop_.post([app, id, event] {
      if (app->handlers().tray_event) app->handlers().tray_event(app->handle(), id, event);
    });
  } else if (op == "monitor") {
    loop_.post([this, message] { simulate_monitors(message); });
  } else if (op == "state") {
    loop_.post([this] { write_state(); });
  } else if (op == "menu") {
    std::string id = message.value("id", "");
    const std::string& quit_id = app_->handlers().quit_menu_id;
    if (!quit_id.empty() && id == quit_id && options_.end_process) return finish(0);
    std::shared_ptr<App> app = app_;
    loop_.post([app, id] {
      if (app->handlers().menu_event) app->handlers().menu_event(app->handle(), id);
    });
  } else if (op == "drag") {
    handle_drag(std::move(message));
  } else if (op == "drag-out") {
    loop_.post([this, message] {
      if (std::string complaint = drag_out_.script(message); !complaint.empty()) complain(complaint);
    });
  } else if (op == "clipboard") {
    loop_.post([this, message] { simulate_clipboard_message(message); });
  } else if (op == "foreground") {
    simulate_foreground(message);
  } else {
    complain("unknown op \"" + op + "\"");
  }
}

void HeadlessHost::simulate_clipboard_message(const OrderedJson& message) {
  std::string complaint;
  auto line = simulate_clipboard(message, platform::in_process_clipboard(), complaint);
  if (!complaint.empty()) complain(complaint);
  if (line) write_line(*line);
}

void HeadlessHost::simulate_foreground(const OrderedJson& message) {
  std::optional<ForegroundWindow> window;
  auto title = message.find("title");
  auto pid = message.find("pid");
  if (title != message.end() || pid != message.end()) {
    window.emplace();
    if (title != message.end() && title->is_string()) window->title = title->get<std::string>();
    if (pid != message.end() && pid->is_number_unsigned() && pid->get<uint64_t>() <= UINT32_MAX) {
      window->pid = pid->get<uint32_t>();
    }
  }
  std::lock_guard lock(foreground_mutex_);
  foreground_ = std::move(window);
}

std::optional<ForegroundWindow> HeadlessHost::foreground() {
  std::lock_guard lock(foreground_mutex_);
  return foreground_;
}

void HeadlessHost::handle_drag(OrderedJson message) {
  std::string phase = message.value("phase", "");
  DropPosition position;
  if (auto it = message.find("position"); it != message.end() && it->is_object()) {
    position.x = it->value("x", 0.0);
    position.y = it->value("y", 0.0);
  }
  // A drag without "paths" and "text" has no data object.
  std::optional<DragData> data;
  if (auto it = message.find("paths"); it != message.end() && it->is_array()) {
    data.emplace();
    for (const auto& path : *it) {
      if (path.is_string()) data->paths.push_back(path.get<std::string>());
    }
  }
  if (auto it = message.find("text"); it != message.end() && it->is_string()) {
    if (!data) data.emplace();
    data->text = it->get<std::string>();
  }
  if (phase != "enter" && phase != "over" && phase != "leave" && phase != "drop") {
    complain("drag needs a phase: enter, over, leave or drop");
    return;
  }
  std::shared_ptr<App> app = app_;
  loop_.post([this, app, phase, data = std::move(data), position] {
    const DragData* d = data ? &*data : nullptr;
    std::vector<DropEvent> events;
    if (phase == "enter") drop_target_.drag_enter(d, position, events);
    if (phase == "over") drop_target_.drag_over(position, events);
    if (phase == "leave") drop_target_.drag_leave(events);
    if (phase == "drop") drop_target_.drop(d, position, events);
    for (const auto& e : events) app->handle().emit_to("main", e.event, e.payload);
  });
}

void HeadlessHost::handle_invoke(OrderedJson message) {
  if (!message.contains("id") || !message["cmd"].is_string()) {
    complain("invoke needs an id and a cmd");
    return;
  }
  IpcMessage ipc;
  ipc.command = message["cmd"].get<std::string>();
  if (auto it = message.find("window"); it != message.end() && it->is_string()) {
    ipc.window = it->get<std::string>();
  }
  if (auto it = message.find("origin"); it != message.end() && it->is_string()) ipc.origin = it->get<std::string>();
  OrderedJson id = message["id"];
  if (auto it = message.find("bytes"); it != message.end()) {
    auto bytes = it->is_string() ? base64_decode(it->get_ref<const std::string&>()) : std::nullopt;
    if (!bytes) {
      write_line(OrderedJson{{"op", "response"}, {"id", id}, {"ok", false}, {"error", "bytes is not valid base64"}});
      return;
    }
    ipc.body = RawBytes{std::move(*bytes)};
  } else if (auto payload = message.find("payload"); payload != message.end()) {
    ipc.body = std::move(*payload);
  }

  {
    std::lock_guard lock(pending_mutex_);
    ++pending_;
  }
  ReplyHandle reply([this, id](IpcReply result) {
    if (result) {
      // The same bytes as the line written from a tree; raw text goes in as is.
      std::string head = "{\"op\":\"response\",\"id\":" + dump_compact(id) + ",\"ok\":true,\"value\":";
      write_line_parts({head, std::move(*result).text(), "}"});
    } else {
      write_line(OrderedJson{{"op", "response"}, {"id", id}, {"ok", false}, {"error", result.error().message}});
    }
    std::lock_guard lock(pending_mutex_);
    if (--pending_ == 0) pending_done_.notify_all();
  });
  log::trace(kTarget, "invoke {}", ipc.command);
  auto call = std::make_shared<IpcInvocation>(IpcInvocation{std::move(ipc), std::move(reply)});
  std::shared_ptr<App> app = app_;
  loop_.post([app, call] { app->invoke(std::move(*call)); });
}

void HeadlessHost::simulate_window(const OrderedJson& message) {
  std::string label = message.value("label", "");
  if (auto set = message.find("set"); set != message.end() && set->is_object()) {
    AppHandle app = app_->handle();
    WindowState fresh;
    fresh.label = label;
    WindowState w = app.window(label).value_or(fresh);
    if (auto it = set->find("visible"); it != set->end() && it->is_boolean()) w.visible = it->get<bool>();
    if (auto it = set->find("minimized"); it != set->end() && it->is_boolean()) w.minimized = it->get<bool>();
    if (auto it = set->find("focused"); it != set->end() && it->is_boolean()) w.focused = it->get<bool>();
    w.frame.x = number_or(*set, "x", w.frame.x);
    w.frame.y = number_or(*set, "y", w.frame.y);
    w.frame.width = number_or(*set, "width", w.frame.width);
    w.frame.height = number_or(*set, "height", w.frame.height);
    app.set_window(std::move(w));
  }
  std::string event = message.value("event", "");
  if (event.empty()) return;
  auto response = EventResponse::Proceed;
  if (app_->handlers().window_event) response = app_->handlers().window_event(app_->handle(), label, event);
  if (event == "close-requested" && response == EventResponse::Proceed && app_->handle().window(label)) {
    app_->handle().remove_window(label);
    if (options_.window_lines) write_line(OrderedJson{{"op", "window"}, {"label", label}, {"action", "destroyed"}});
    if (app_->handlers().window_event) app_->handlers().window_event(app_->handle(), label, "destroyed");
  }
}

void HeadlessHost::simulate_monitors(const OrderedJson& message) {
  auto list = message.find("monitors");
  if (list == message.end() || !list->is_array()) {
    complain("monitor needs a monitors array");
    return;
  }
  monitors_.clear();
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    Monitor m;
    m.name = item.value("name", "");
    m.position = {number_or<int32_t>(item, "x", 0), number_or<int32_t>(item, "y", 0)};
    m.size = {number_or<uint32_t>(item, "width", 0), number_or<uint32_t>(item, "height", 0)};
    const OrderedJson work = item.value("workArea", OrderedJson::object());
    m.work_position = {number_or<int32_t>(work, "x", m.position.x), number_or<int32_t>(work, "y", m.position.y)};
    m.work_size = {number_or<uint32_t>(work, "width", m.size.width),
                   number_or<uint32_t>(work, "height", m.size.height)};
    m.scale_factor = number_or<double>(item, "scaleFactor", 1.0);
    monitors_.push_back(std::move(m));
  }
}

void HeadlessHost::write_state() {
  OrderedJson windows = OrderedJson::array();
  for (const auto& w : app_->handle().windows()) windows.push_back(window_json(w));
  OrderedJson trays = OrderedJson::array();
  for (const auto& t : trays_) trays.push_back(OrderedJson{{"id", t.id}, {"tooltip", t.tooltip}, {"menu", menu_json(t.menu)}});
  OrderedJson monitors = OrderedJson::array();
  for (const auto& m : monitors_) monitors.push_back(monitor_json(m));
  write_line(OrderedJson{{"op", "state"}, {"windows", windows}, {"trays", trays}, {"monitors", monitors}});
}

Result<WindowState> HeadlessHost::find_window(std::string_view label) {
  auto w = app_->handle().window(label);
  if (!w) return fail("window " + std::string(label) + " not found");
  return *w;
}

Result<void> HeadlessHost::change_window(std::string_view label, std::string_view action,
                                         const std::function<void(WindowState&)>& change) {
  auto w = find_window(label);
  if (!w) return std::unexpected(w.error());
  change(*w);
  OrderedJson line{{"op", "window"}, {"label", label}, {"action", action}};
  line.update(window_json(*w));
  app_->handle().set_window(std::move(*w));
  if (options_.window_lines) write_line(line);
  return {};
}

Result<void> HeadlessHost::show_window(std::string_view label) {
  return change_window(label, "show", [](WindowState& w) { w.visible = true; });
}

Result<void> HeadlessHost::hide_window(std::string_view label) {
  return change_window(label, "hide", [](WindowState& w) {
    w.visible = false;
    w.focused = false;
  });
}

Result<void> HeadlessHost::focus_window(std::string_view label) {
  if (!app_->handle().window(label)) return fail("window " + std::string(label) + " not found");
  for (auto w : app_->handle().windows()) {
    if (w.label != label && w.focused) {
      w.focused = false;
      app_->handle().set_window(std::move(w));
    }
  }
  return change_window(label, "focus", [](WindowState& w) { w.focused = true; });
}

Result<void> HeadlessHost::unminimize_window(std::string_view label) {
  return change_window(label, "unminimize", [](WindowState& w) { w.minimized = false; });
}

Result<bool> HeadlessHost::is_minimized(std::string_view label) {
  auto w = find_window(label);
  if (!w) return std::unexpected(w.error());
  return w->minimized;
}

Result<bool> HeadlessHost::is_focused(std::string_view label) {
  auto w = find_window(label);
  if (!w) return std::unexpected(w.error());
  return w->focused;
}

Result<void> HeadlessHost::reload_webview(std::string_view label) {
  return change_window(label, "reload", [](WindowState&) {});
}

// The headless windows have no decorations: the outer size is the inner size.
Result<PhysicalSize> HeadlessHost::inner_size(std::string_view label) {
  auto w = find_window(label);
  if (!w) return std::unexpected(w.error());
  return PhysicalSize{static_cast<uint32_t>(w->frame.width), static_cast<uint32_t>(w->frame.height)};
}

Result<PhysicalSize> HeadlessHost::outer_size(std::string_view label) { return inner_size(label); }

Result<void> HeadlessHost::set_inner_size(std::string_view label, PhysicalSize size) {
  return change_window(label, "resize", [&](WindowState& w) {
    w.frame.width = size.width;
    w.frame.height = size.height;
  });
}

Result<PhysicalPosition> HeadlessHost::outer_position(std::string_view label) {
  auto w = find_window(label);
  if (!w) return std::unexpected(w.error());
  return PhysicalPosition{static_cast<int32_t>(w->frame.x), static_cast<int32_t>(w->frame.y)};
}

Result<void> HeadlessHost::set_outer_position(std::string_view label, PhysicalPosition position) {
  return change_window(label, "move", [&](WindowState& w) {
    w.frame.x = position.x;
    w.frame.y = position.y;
  });
}

// The monitor that holds the window's top-left corner.
Result<std::optional<Monitor>> HeadlessHost::current_monitor(std::string_view label) {
  auto w = find_window(label);
  if (!w) return std::unexpected(w.error());
  for (const auto& m : monitors_) {
    double right = static_cast<double>(m.position.x) + m.size.width;
    double bottom = static_cast<double>(m.position.y) + m.size.height;
    if (w->frame.x >= m.position.x && w->frame.x < right && w->frame.y >= m.position.y && w->frame.y < bottom) {
      return std::optional<Monitor>(m);
    }
  }
  return std::optional<Monitor>();
}

Result<std::optional<Monitor>> HeadlessHost::primary_monitor() {
  if (monitors_.empty()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors_.front());
}

void HeadlessHost::write_tray(const TrayIcon& icon) {
  if (!options_.window_lines) return;
  write_line(OrderedJson{{"op", "tray"}, {"id", icon.id}, {"tooltip", icon.tooltip}, {"menu", menu_json(icon.menu)}});
}

Result<void> HeadlessHost::set_tray_icon(TrayIcon icon) {
  if (icon.icon.rgba.empty()) return fail("tray icon " + icon.id + " has no image");
  write_tray(icon);
  for (auto& t : trays_) {
    if (t.id == icon.id) {
      t = std::move(icon);
      return {};
    }
  }
  trays_.push_back(std::move(icon));
  return {};
}

Result<void> HeadlessHost::set_tray_menu(std::string_view id, std::vector<MenuItem> menu) {
  for (auto& t : trays_) {
    if (t.id == id) {
      t.menu = std::move(menu);
      write_tray(t);
      return {};
    }
  }
  return fail("tray icon " + std::string(id) + " not found");
}

bool HeadlessHost::has_tray_icon(std::string_view id) {
  for (const auto& t : trays_) {
    if (t.id == id) return true;
  }
  return false;
}

}  // namespace nolvo::host::headless
