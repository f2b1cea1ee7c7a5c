/*
 * Runs the application with no window system: JSON lines from a file descriptor stand for the user
 * and the page, and what the application does is written back as JSON lines. A reader thread
 * parses and checks each line, and most effects are posted to the event loop, so they happen there
 * in the order of the lines. Windows live in the application's model; monitors, trays, dialog
 * answers and grabbed shortcuts are kept in the host. Output from different threads meets in
 * write_line_pieces(), which writes one line at a time. Invokes are counted until they are
 * answered, which lets the end of input wait for outstanding work before the loop is told to quit.
 */
#include "host/headless/headless_host.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <chrono>
#include <string>
#include <thread>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/mutex.hpp"
#include "host/core/services/global_shortcut.hpp"
#include "host/core/services/menu.hpp"
#include "host/core/services/shapes.hpp"
#include "host/core/single_instance.hpp"
#include "host/headless/clipboard_simulation.hpp"
#include "host/headless/line_splitter.hpp"

namespace nolvo::host::headless {
namespace {

using services::menu_json;
using services::monitor_json;

constexpr std::string_view kTarget = "nolvo_file_manager_lib::headless";

void complain(std::string_view what) {
  // The length is passed explicitly because a string view need not end in a zero byte.
  std::fprintf(stderr, "headless: %.*s\n", static_cast<int>(what.size()), what.data());
}

// The work area is 40 pixels shorter than the monitor (1040 against 1080), so the two can be told
// apart in the output.
Monitor default_monitor() {
  Monitor m;
  m.name = "headless-1";
  m.size = {1920, 1080};
  m.work_size = {1920, 1040};
  return m;
}

// Used for the "state" answer and for the line of each window change. The frame is written as the
// stored doubles, without the clamping that inner_size() and outer_position() apply.
OrderedJson window_json(const WindowState& w) {
  return OrderedJson{{"label", w.label},     {"visible", w.visible},       {"minimized", w.minimized},
                     {"focused", w.focused}, {"x", w.frame.x},             {"y", w.frame.y},
                     {"width", w.frame.width}, {"height", w.frame.height},
                     {"title", w.title},     {"maximized", w.maximized},   {"fullscreen", w.fullscreen}};
}

// Reads the members of one input object; a member of the wrong type leaves a value of its kind's
// default and makes error() the line's complaint (the first such member).
class Fields {
 public:
  // Keeps a reference, so the object has to outlive its reader.
  explicit Fields(const OrderedJson& object) : object_(object) {}

  // "" when absent or null.
  std::string text(const char* key) {
    const OrderedJson* v = find(key);
    if (!v) return {};
    // The comma records the complaint and then returns the default, so callers can read several
    // members in a row and check error() once at the end.
    if (!v->is_string()) return mistyped(key, "a string"), std::string();
    return v->get<std::string>();
  }
  std::optional<double> number(const char* key) {
    const OrderedJson* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) return mistyped(key, "a number"), std::nullopt;
    return v->get<double>();
  }
  std::optional<bool> boolean(const char* key) {
    const OrderedJson* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) return mistyped(key, "a boolean"), std::nullopt;
    return v->get<bool>();
  }
  // nullptr when absent or null.
  const OrderedJson* object(const char* key) { return typed(key, &OrderedJson::is_object, "an object"); }
  const OrderedJson* array(const char* key) { return typed(key, &OrderedJson::is_array, "an array"); }

  // Reads a nested object's members into the same error.
  Fields nested(const OrderedJson& object) {
    Fields inner(object);
    // Starts from the outer error, so a mistake found earlier stays the one reported.
    inner.error_ = error_;
    return inner;
  }
  // Brings a nested reader's complaint back to the outer one. nested() answers a separate object,
  // so without this call a mistake inside it would go unreported.
  void adopt(const Fields& inner) {
    if (error_.empty()) error_ = inner.error_;
  }
  // Also called from outside for values of the right type but outside their range.
  void mistyped(std::string_view key, std::string_view expected) {
    if (error_.empty()) error_ = "\"" + std::string(key) + "\" must be " + std::string(expected);
  }
  const std::string& error() const { return error_; }

 private:
  const OrderedJson* find(const char* key) const {
    // A member set to null is treated as if it were absent.
    auto it = object_.find(key);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }
  const OrderedJson* typed(const char* key, bool (OrderedJson::*is)() const noexcept, std::string_view expected) {
    const OrderedJson* v = find(key);
    if (v && !(v->*is)()) {
      mistyped(key, expected);
      return nullptr;
    }
    return v;
  }

  const OrderedJson& object_;
  std::string error_;
};

// `value` clamped to the range of T: the model keeps doubles, the windowing types integers.
template <class T>
T saturate(double value) {
  // Written as a negation so that NaN, for which every ordering comparison is false, gives the
  // minimum and does not reach the cast, where it would be undefined. For uint32_t, -5 and NaN
  // give 0, 800.7 gives 800 and 5e9 gives 4294967295.
  if (!(value > static_cast<double>(std::numeric_limits<T>::min()))) return std::numeric_limits<T>::min();
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// A member that must fit T: absent gives nothing; out of T's range (or NaN) is a mistyped member.
template <class T>
std::optional<T> ranged(Fields& fields, const char* key) {
  std::optional<double> v = fields.number(key);
  if (!v) return std::nullopt;
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  // Negated for NaN as well. A fraction inside the range is cut off by the cast below: 10.9
  // becomes 10, while -0.5 is refused for an unsigned type.
  if (!(*v >= static_cast<double>(lo) && *v <= static_cast<double>(hi))) {
    fields.mistyped(key, "a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return std::nullopt;
  }
  return static_cast<T>(*v);
}

// Closed standard output (the reader went away) must not kill the process. A handler rather than
// SIG_IGN, so programs the file manager starts get the default disposition back at exec.
void survive_broken_pipe() {
  // With the signal caught, writing to a closed pipe fails with an error instead, which
  // write_line_pieces() notices. No restart flag is set, so system calls can return EINTR; the
  // reading loop allows for that.
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

// If the eventfd cannot be created, stop_ holds a negative descriptor: wait_for_input() then
// watches the input alone, and run() does not try to join the reader.
HeadlessHost::HeadlessHost(Options options)
    : options_(options),
      drag_out_([this](const OrderedJson& line) { write_line(line); }),
      monitors_{default_monitor()},
      stop_(::eventfd(0, EFD_CLOEXEC)) {}

// Blocks until the loop is told to quit. With end_process set, the process ends inside finish()
// and the clean-up after it is not reached; without it, the reader is stopped, the exit line is
// written and the code goes back to the caller.
int HeadlessHost::run(config::AppContext context, AppBuilder builder) {
  survive_broken_pipe();
  platform::Claim claim;
  if (options_.single_instance) claim = claim_single_instance(context, builder);
  // The running instance took over the arguments, so this start ends before an application is
  // built, still with its exit line.
  if (claim.handed_off) {
    write_line(OrderedJson{{"op", "exit"}, {"code", 0}});
    return 0;
  }
  // The injector and the opener are installed before the application is built; key presses and
  // open requests become output lines.
  input_ = std::make_unique<platform::RecordingInputInjector>([this](std::span<const platform::KeyInput> keys) {
    OrderedJson list = OrderedJson::array();
    for (const auto& key : keys) list.push_back(OrderedJson{{"vk", key.virtual_key}, {"up", key.key_up}});
    write_line(OrderedJson{{"op", "input"}, {"keys", std::move(list)}});
  });
  platform::install_input_injector(*input_);
  opener_ = std::make_unique<platform::RecordingOpener>([this](const platform::RecordingOpener::Request& r) {
    write_line(OrderedJson{{"op", "open"}, {r.url ? "url" : "path", r.target}});
  });
  platform::install_opener(opener_.get());
  app_ = builder.build(std::move(context), *this);
  // The end-of-input wait hears when the last job is over.
  app_->open_work().set_on_idle([this] {
    // No guarded member changes here. Taking the mutex keeps the wake-up from falling between the
    // waiter's look at count() and the start of its wait, where it would be lost.
    MutexLock lock(&pending_mutex_);
    pending_done_.notify_all();
  });
  platform::install_drag_drop(&drag_out_);
  app_->create_startup_windows();
  // Kept in the host, since finish() releases it; serving starts only now because it needs the
  // built application.
  single_instance_ = std::move(claim.server);
  if (single_instance_) serve_second_instances(*single_instance_, app_, builder);
  std::shared_ptr<App> app = app_;
  // Queued before the reader thread exists, so setup is ahead of the tasks of every input line. A
  // failing setup makes the loop quit with 101.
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
  platform::install_opener(nullptr);
  if (options_.end_process) finish(code);  // never returns
  {
    // The reader can block in two places. This flag with the notification ends the wait after the
    // end of input, and the eventfd write below ends the poll for more input.
    MutexLock lock(&pending_mutex_);
    stopping_ = true;
  }
  pending_done_.notify_all();
  // An eventfd takes writes of exactly eight bytes, hence the type.
  uint64_t one = 1;
  if (stop_.get() >= 0 && ::write(stop_.get(), &one, sizeof one) == sizeof one) {
    reader.join();
  } else {
    complain("cannot stop the input reader");
    reader.detach();
  }
  // The callback refers to this host, while the application is shared and can live longer.
  app_->open_work().set_on_idle(nullptr);
  write_line(OrderedJson{{"op", "exit"}, {"code", code}});
  std::fflush(options_.out);
  return code;
}

void HeadlessHost::send_event(std::string_view target, std::string_view event, const OrderedJson& payload) {
  write_line(OrderedJson{{"op", "event"}, {"target", target}, {"event", event}, {"payload", payload}});
}

// The target is left out of the line; the channel id alone says where the message belongs.
void HeadlessHost::send_channel(std::string_view, const OrderedJson& channel, const OrderedJson& message) {
  write_line(OrderedJson{{"op", "channel"}, {"id", channel}, {"message", message}});
}

void HeadlessHost::post(std::function<void()> task) { loop_.post(std::move(task)); }

void HeadlessHost::exit(int code) { finish(code); }

// Without end_process this only asks the loop to quit and returns, and run() writes the exit line.
// With it, the caller does not get control back, so no lock that others need may be held here.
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
  // The text is made before the lock is taken, so a large tree does not hold up other writers.
  std::string text = dump_compact(line);
  write_line_pieces([&](const JsonSink& sink) { sink(text); });
}

void HeadlessHost::write_line_pieces(const std::function<void(const JsonSink&)>& write) {
  {
    // Held for the whole line, so pieces from different threads do not mix. The callback runs
    // under it and must not write a line of its own.
    MutexLock lock(&write_mutex_);
    // Once the output has failed, later lines are dropped silently.
    if (output_closed_) return;
    write([&](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), options_.out); });
    std::fputc('\n', options_.out);
    // Flushing after each line lets a program at the other end of a pipe react to it at once, and
    // it is also where a closed output is noticed.
    if (std::fflush(options_.out) == 0 && !std::ferror(options_.out)) return;
    output_closed_ = true;
  }
  // Nobody reads the answers any more: end quietly rather than keep working for no one. Outside
  // the lock: quitting drops the queued calls, whose handles answer through this function.
  finish(0);
}

// Writes the complaint twice: as text for a person on standard error, and as a line for the
// program that drives the host.
void HeadlessHost::report(std::string_view error) {
  complain(error);
  write_line(OrderedJson{{"op", "error"}, {"error", error}});
}

void HeadlessHost::read_input() {
  // A line with a raw body may be longer than the cap by the body's base64 text; one without it
  // is dropped as it passes the cap, before it is kept.
  const size_t body_text = (options_.max_body_bytes / 3 + 1) * 4;
  // Base64 needs four characters for three bytes: a limit of 10 bytes gives (10 / 3 + 1) * 4 = 16.
  // The sum stops at SIZE_MAX, since wrapping round would leave a tiny cap.
  const size_t max_buffer = options_.max_line_bytes > SIZE_MAX - body_text ? SIZE_MAX : options_.max_line_bytes + body_text;
  LineSplitter lines(max_buffer, options_.max_line_bytes, std::string(kRawBodyKey));
  auto line = [this](std::string_view text) { handle_line(text); };
  auto overlong = [this](size_t cap) { report("input line longer than " + std::to_string(cap) + " bytes"); };
  char chunk[65536];
  for (;;) {
    // A stop request leaves at once, without the wait for outstanding work below.
    if (!wait_for_input()) return;
    ssize_t n = ::read(options_.in_fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero is the end of the input; other read errors are treated the same way.
    if (n <= 0) break;
    lines.feed(std::string_view(chunk, static_cast<size_t>(n)), line, overlong);
  }
  // The last line may come without a newline.
  if (!lines.rest().empty()) handle_line(lines.rest());

  // End of input: wait (bounded) for the event loop to run what is queued, for the answers still
  // owed and for the work still running after its answer (jobs and their events); end with 0 when
  // nothing is left, else with 1.
  // Shared: a loop that is held runs the marker after this function returned.
  auto caught_up = std::make_shared<bool>(false);
  // Queued behind the tasks of the lines read so far, so once it has run, they have run too.
  loop_.post([this, caught_up] {
    MutexLock lock(&pending_mutex_);
    *caught_up = true;
    pending_done_.notify_all();
  });
  MutexLock lock(&pending_mutex_);
  OpenWork& work = app_->open_work();
  // Three things have to be over: answers owed by calls, tasks queued in the loop, and jobs that
  // go on after their call was answered. The assertion tells the lock analysis, which looks at a
  // lambda on its own, that the mutex is held.
  auto settled = [&] {
    pending_mutex_.assert_held();
    return stopping_ || (pending_ == 0 && *caught_up && work.count() == 0);
  };
  // One deadline for the whole wait: wake-ups that find work left do not extend it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.drain_ms);
  while (!settled() && pending_done_.wait_until(lock, until) != std::cv_status::timeout) {
  }
  // Asked again after the loop, since the last piece of work may have ended just as the time ran
  // out.
  bool drained = settled();
  // run() has already left its loop and is waiting to join this thread, so there is nothing to
  // quit.
  if (stopping_) return;
  if (!drained && pending_ != 0) complain(std::to_string(pending_) + " calls unanswered at end of input");
  if (!drained && !*caught_up) complain("the event loop is held at end of input");
  if (size_t running = work.count(); !drained && running != 0) {
    complain(std::to_string(running) + " jobs still running at end of input");
  }
  // Released before ending, because calls answered in the meantime take this mutex to lower the
  // count.
  lock.unlock();
  // A loop still held (by a call into a file system that hangs) is not waited for.
  if (!drained && options_.end_process) finish(1);
  // Quitting from a task lets the loop finish what is queued ahead of it and makes run() return
  // the code.
  loop_.post([this, drained] { loop_.quit(drained ? 0 : 1); });
}

// Answers false only for a stop request, which wins when input is ready too. Without a valid stop
// descriptor only the first entry is polled, and the second keeps its revents of 0.
bool HeadlessHost::wait_for_input() {
  pollfd fds[] = {{options_.in_fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, stop_.get() >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    // A failed poll leaves the answer to read().
    return n < 0 || fds[1].revents == 0;
  }
}

// Runs on the reader thread. Members are checked here, so a malformed line is reported at once,
// while most effects are posted to the loop.
void HeadlessHost::handle_line(std::string_view line) {
  // Blank lines, including a lone carriage return, are skipped without a complaint.
  if (line.empty() || line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  // A raw body is decoded from the line as it is, and only the JSON around it is parsed, when it
  // is not too long for a tree.
  std::optional<RawBody> raw = find_raw_body(line);
  std::string rest;
  std::string_view json = line;
  // rest owns the shortened text that json only points into, so it has to stay alive as long as
  // json is read.
  if (raw) json = rest = without_raw_body(line, *raw);
  // The splitter lets a line with a raw body grow past the plain limit; here the limit is applied
  // to the JSON that remains without the body.
  if (json.size() > options_.max_line_bytes) {
    return report("input line longer than " + std::to_string(options_.max_line_bytes) + " bytes");
  }
  // The exact check on the decoded bytes. The splitter's allowance is rounded up: for a limit of 9
  // bytes it leaves room for 16 characters, which can hold 12 bytes.
  if (raw && raw->bytes.size() > options_.max_body_bytes) {
    return report("raw body larger than " + std::to_string(options_.max_body_bytes) + " bytes");
  }
  std::string parse_error;
  std::optional<OrderedJson> parsed = parse_ordered_json(json, &parse_error, DuplicateKeys::Keep);
  if (!parsed || !parsed->is_object()) {
    report(parsed ? "input line is not a JSON object" : "input line is not a JSON object: " + parse_error);
    return;
  }
  OrderedJson& message = *parsed;
  Fields fields(message);
  // A missing op reads as an empty text and ends in the unknown-op report.
  std::string op = fields.text("op");
  if (!fields.error().empty()) return report(fields.error());
  if (op == "invoke") {
    // The message is moved away here. fields still refers to it, so it must not be read again in
    // this branch.
    handle_invoke(std::move(message), std::move(raw));
  } else if (op == "window") {
    handle_window(message);
  } else if (op == "tray") {
    std::string id = fields.text("id");
    std::string event = fields.text("event");
    if (!fields.error().empty()) return report(fields.error());
    // The task holds its own share of the application, which stays alive until the task has run or
    // is dropped.
    std::shared_ptr<App> app = app_;
    loop_.post([app, id, event] {
      if (app->handlers().tray_event) app->handlers().tray_event(app->handle(), id, event);
    });
  } else if (op == "monitor") {
    handle_monitors(message);
  } else if (op == "state") {
    loop_.post([this] { write_state(); });
  } else if (op == "menu") {
    std::string id = fields.text("id");
    if (!fields.error().empty()) return report(fields.error());
    const std::string& quit_id = app_->handlers().quit_menu_id;
    // Ends the process straight from the reader thread, so quitting works even while the loop is
    // held by a slow call. Without end_process the item goes through the loop like the others.
    if (!quit_id.empty() && id == quit_id && options_.end_process) return finish(0);
    std::shared_ptr<App> app = app_;
    loop_.post([app, id] {
      // Both the application's own handler and the menu service hear of the activation, in this
      // order.
      if (app->handlers().menu_event) app->handlers().menu_event(app->handle(), id);
      services::menu_activated(app->handle(), id);
    });
  } else if (op == "drag") {
    handle_drag(message);
  } else if (op == "drag-out") {
    // Posted so that it keeps its place among the invokes: it scripts a drag started by a later
    // line, not one still queued from an earlier line.
    loop_.post([this, message] {
      if (std::string complaint = drag_out_.script(message); !complaint.empty()) report(complaint);
    });
  } else if (op == "clipboard") {
    loop_.post([this, message] { simulate_clipboard_message(message); });
  } else if (op == "foreground") {
    // Applied at once on this thread: an invoke sent earlier but still waiting in the loop already
    // sees the new foreground window.
    simulate_foreground(message);
  } else if (op == "dialog") {
    simulate_dialog(message);
  } else if (op == "shortcut") {
    simulate_shortcut(message);
  } else if (op == "input") {
    simulate_input(message);
  } else {
    report("unknown op \"" + op + "\"");
  }
}

void HeadlessHost::simulate_clipboard_message(const OrderedJson& message) {
  std::string complaint;
  auto line = simulate_clipboard(message, platform::in_process_clipboard(), complaint);
  if (!complaint.empty()) report(complaint);
  if (line) write_line(*line);
}

void HeadlessHost::simulate_foreground(const OrderedJson& message) {
  Fields fields(message);
  std::optional<ForegroundWindow> window;
  std::string title = fields.text("title");
  std::optional<double> pid = fields.number("pid");
  // The range is tested first, because casting a value outside it could be undefined. The cast
  // back then finds fractions: 12.5 becomes 12, which differs, so it is refused.
  if (pid && (*pid < 0 || *pid > UINT32_MAX || *pid != static_cast<double>(static_cast<uint64_t>(*pid)))) {
    fields.mistyped("pid", "a whole number from 0 to 4294967295");
  }
  if (!fields.error().empty()) return report(fields.error());
  // A message with neither member leaves the window empty, and foreground() then answers nothing.
  // A member that is present but null still makes a window.
  if (message.contains("title") || message.contains("pid")) {
    window.emplace();
    window->title = std::move(title);
    if (pid) window->pid = static_cast<uint32_t>(*pid);
  }
  MutexLock lock(&foreground_mutex_);
  foreground_ = std::move(window);
}

void HeadlessHost::simulate_input(const OrderedJson& message) {
  Fields fields(message);
  std::optional<double> accept = fields.number("accept");
  // Unlike a pid, this member is required. When it is present with the wrong type, the complaint
  // recorded by number() is the one that stays.
  if (!accept || *accept < 0 || *accept > UINT32_MAX || *accept != static_cast<double>(static_cast<uint64_t>(*accept))) {
    fields.mistyped("accept", "a whole number from 0 to 4294967295");
  }
  if (!fields.error().empty()) return report(fields.error());
  if (input_) input_->accept(static_cast<uint32_t>(*accept));
}

std::optional<ForegroundWindow> HeadlessHost::foreground() {
  // Answers a copy made under the mutex, since the reader thread may replace the window at the
  // same moment.
  MutexLock lock(&foreground_mutex_);
  return foreground_;
}

void HeadlessHost::handle_drag(const OrderedJson& message) {
  Fields fields(message);
  std::string phase = fields.text("phase");
  DropPosition position;
  if (const OrderedJson* at = fields.object("position")) {
    Fields xy = fields.nested(*at);
    position.x = xy.number("x").value_or(0.0);
    position.y = xy.number("y").value_or(0.0);
    fields.adopt(xy);
  }
  // A drag without "paths" and "text" has no data object.
  std::optional<DragData> data;
  if (const OrderedJson* paths = fields.array("paths")) {
    // An empty list still makes a data object, which the drop target receives as something other
    // than no data at all.
    data.emplace();
    for (const auto& path : *paths) {
      if (!path.is_string()) fields.mistyped("paths", "an array of strings");
      if (path.is_string()) data->paths.push_back(path.get<std::string>());
    }
  }
  // Looked up directly because text() answers "" both for an absent member and for an empty one,
  // and only the latter makes a data object.
  if (auto it = message.find("text"); it != message.end() && !it->is_null()) {
    if (!data) data.emplace();
    data->text = fields.text("text");
  }
  if (!fields.error().empty()) return report(fields.error());
  if (phase != "enter" && phase != "over" && phase != "leave" && phase != "drop") {
    report("drag needs a phase: enter, over, leave or drop");
    return;
  }
  std::shared_ptr<App> app = app_;
  loop_.post([this, app, phase, data = std::move(data), position] {
    // Points into the task's own copy of the data, valid for the length of this call.
    const DragData* d = data ? &*data : nullptr;
    std::vector<DropEvent> events;
    if (phase == "enter") drop_target_.drag_enter(d, position, events);
    if (phase == "over") drop_target_.drag_over(position, events);
    if (phase == "leave") drop_target_.drag_leave(events);
    if (phase == "drop") drop_target_.drop(d, position, events);
    // The drop target only collects events; they go out here, in its order, to the window labelled
    // "main".
    for (const auto& e : events) app->handle().emit_to("main", e.event, e.payload);
  });
}

void HeadlessHost::handle_invoke(OrderedJson message, std::optional<RawBody> raw) {
  auto id_at = message.find("id");
  if (id_at == message.end()) return report("invoke needs an id and a cmd");
  // Taken out first, so that each refusal below can name the call it answers. Without an id there
  // is nothing to answer, hence the plain report above.
  OrderedJson id = std::move(*id_at);
  // Answers directly. It is used only before the call is counted, so pending_ needs no correction.
  auto refuse = [&](std::string_view error) {
    complain(error);
    write_line(OrderedJson{{"op", "response"}, {"id", id}, {"ok", false}, {"error", error}});
  };
  Fields fields(message);
  IpcMessage ipc;
  ipc.command = fields.text("cmd");
  // Read only when given, so that otherwise the message keeps its default window.
  if (auto it = message.find("window"); it != message.end() && !it->is_null()) ipc.window = fields.text("window");
  ipc.origin = fields.text("origin");
  if (!fields.error().empty()) return refuse(fields.error());
  if (auto it = message.find("cmd"); it == message.end() || it->is_null()) return refuse("invoke needs an id and a cmd");
  // "bytes" wins over "payload" when both are present; with neither, the body keeps its default.
  if (auto it = message.find("bytes"); it != message.end() && raw) {
    ipc.body = RawBytes{std::move(raw->bytes)};
  } else if (it != message.end()) {
    auto bytes = it->is_string() ? base64_decode(it->get_ref<const std::string&>()) : std::nullopt;
    if (!bytes) return refuse("bytes is not valid base64");
    ipc.body = RawBytes{std::move(*bytes)};
  } else if (auto payload = message.find("payload"); payload != message.end()) {
    ipc.body = std::move(*payload);
  }

  {
    // Counted before the reply handle exists, so the decrement inside it cannot come first and the
    // end of input cannot miss a call still in the queue.
    MutexLock lock(&pending_mutex_);
    ++pending_;
  }
  // Runs also for a call that is dropped from the queue when the loop quits, which keeps the count
  // balanced. It may run on a thread other than the loop's.
  ReplyHandle reply([this, id](IpcReply result) {
    if (result) {
      // The same bytes as the line written from a tree; raw text goes in as is, a stream as it
      // is written.
      std::string head = "{\"op\":\"response\",\"id\":" + dump_compact(id) + ",\"ok\":true,\"value\":";
      write_line_pieces([&](const JsonSink& sink) {
        sink(head);
        result->write(sink);
        sink("}");
      });
    } else {
      write_line(OrderedJson{{"op", "response"}, {"id", id}, {"ok", false}, {"error", result.error().message}});
    }
    // Lowered only after the line is written, so the wait at the end of input does not finish
    // ahead of the answer.
    MutexLock lock(&pending_mutex_);
    if (--pending_ == 0) pending_done_.notify_all();
  });
  log::trace(kTarget, "invoke {}", ipc.command);
  // The shared pointer lets the task be copied without copying the call. The call is moved out
  // when the task runs, so the task is good for one run.
  auto call = std::make_shared<IpcInvocation>(IpcInvocation{std::move(ipc), std::move(reply)});
  std::shared_ptr<App> app = app_;
  loop_.post([app, call] { app->invoke(std::move(*call)); });
}

void HeadlessHost::handle_window(const OrderedJson& message) {
  Fields fields(message);
  WindowMessage window;
  window.label = fields.text("label");
  window.event = fields.text("event");
  if (const OrderedJson* set = fields.object("set")) {
    Fields change = fields.nested(*set);
    // Members left out stay empty and keep the window's present value: {"x":5} moves the window
    // and changes nothing else.
    window.set.emplace();
    window.set->visible = change.boolean("visible");
    window.set->minimized = change.boolean("minimized");
    window.set->focused = change.boolean("focused");
    window.set->x = change.number("x");
    window.set->y = change.number("y");
    window.set->width = change.number("width");
    window.set->height = change.number("height");
    fields.adopt(change);
  }
  if (!fields.error().empty()) return report(fields.error());
  loop_.post([this, window = std::move(window)] { simulate_window(window); });
}

void HeadlessHost::simulate_window(const WindowMessage& message) {
  const std::string& label = message.label;
  // The change comes before the event, so a handler called below sees the new state. No window
  // line is written for it, unlike the changes the application makes itself.
  if (message.set) {
    const WindowChange& set = *message.set;
    AppHandle app = app_->handle();
    WindowState fresh;
    fresh.label = label;
    // A label not yet in the model starts from a fresh state, so a message can create a window.
    WindowState w = app.window(label).value_or(fresh);
    w.visible = set.visible.value_or(w.visible);
    w.minimized = set.minimized.value_or(w.minimized);
    w.focused = set.focused.value_or(w.focused);
    w.frame.x = set.x.value_or(w.frame.x);
    w.frame.y = set.y.value_or(w.frame.y);
    w.frame.width = set.width.value_or(w.frame.width);
    w.frame.height = set.height.value_or(w.frame.height);
    app.set_window(std::move(w));
  }
  const std::string& event = message.event;
  if (event.empty()) return;
  // Only this event can be refused by the handler; for the others its answer is ignored.
  if (event == "close-requested") return request_close(label);
  if (app_->handlers().window_event) app_->handlers().window_event(app_->handle(), label, event);
}

void HeadlessHost::request_close(std::string_view label) {
  auto response = EventResponse::kProceed;
  if (app_->handlers().window_event) response = app_->handlers().window_event(app_->handle(), label, "close-requested");
  // Looked up again because the handler may have destroyed the window itself, and a second
  // "destroyed" event would follow otherwise. With no handler the close goes ahead.
  if (response == EventResponse::kProceed && app_->handle().window(label)) destroy(label);
}

void HeadlessHost::destroy(std::string_view label) {
  // Removed first, so the handler called at the end no longer finds the window in the model.
  app_->handle().remove_window(label);
  if (options_.window_lines) write_line(OrderedJson{{"op", "window"}, {"label", label}, {"action", "destroyed"}});
  if (app_->handlers().window_event) app_->handlers().window_event(app_->handle(), label, "destroyed");
}

void HeadlessHost::handle_monitors(const OrderedJson& message) {
  Fields fields(message);
  const OrderedJson* list = fields.array("monitors");
  // array() answers null both for an absent member and for a mistyped one; the recorded error
  // tells them apart.
  if (!list) return report(fields.error().empty() ? "monitor needs a monitors array" : fields.error());
  std::vector<Monitor> monitors;
  for (const auto& entry : *list) {
    if (!entry.is_object()) {
      fields.mistyped("monitors", "an array of objects");
      break;
    }
    Fields item = fields.nested(entry);
    Monitor m;
    m.name = item.text("name");
    // Monitor geometry outside its integer types is refused, not clamped: a model built from it
    // would not be the one the caller described.
    m.position = {ranged<int32_t>(item, "x").value_or(0), ranged<int32_t>(item, "y").value_or(0)};
    m.size = {ranged<uint32_t>(item, "width").value_or(0), ranged<uint32_t>(item, "height").value_or(0)};
    // The work area starts as the whole monitor and each given member replaces one value:
    // 1920x1080 with a workArea of {"height":1040} gives 1920x1040 at the monitor's position.
    m.work_position = m.position;
    m.work_size = m.size;
    if (const OrderedJson* work_area = item.object("workArea")) {
      Fields work = item.nested(*work_area);
      if (auto v = ranged<int32_t>(work, "x")) m.work_position.x = *v;
      if (auto v = ranged<int32_t>(work, "y")) m.work_position.y = *v;
      if (auto v = ranged<uint32_t>(work, "width")) m.work_size.width = *v;
      if (auto v = ranged<uint32_t>(work, "height")) m.work_size.height = *v;
      item.adopt(work);
    }
    m.scale_factor = item.number("scaleFactor").value_or(1.0);
    fields.adopt(item);
    monitors.push_back(std::move(m));
  }
  // One bad entry refuses the whole message, and the previous list stays in place.
  if (!fields.error().empty()) return report(fields.error());
  loop_.post([this, monitors = std::move(monitors)]() mutable { monitors_ = std::move(monitors); });
}

// Posted as a task, so the answer shows the effect of tasks queued by earlier lines.
void HeadlessHost::write_state() {
  OrderedJson windows = OrderedJson::array();
  for (const auto& w : app_->handle().windows()) windows.push_back(window_json(w));
  OrderedJson trays = OrderedJson::array();
  for (const auto& t : trays_) trays.push_back(OrderedJson{{"id", t.id}, {"tooltip", t.tooltip}, {"menu", menu_json(t.menu)}});
  OrderedJson monitors = OrderedJson::array();
  for (const auto& m : monitors_) monitors.push_back(monitor_json(m));
  write_line(OrderedJson{{"op", "state"}, {"windows", windows}, {"trays", trays}, {"monitors", monitors}});
}

// Answers a copy; a change to it reaches the model only through set_window().
Result<WindowState> HeadlessHost::find_window(std::string_view label) {
  auto w = app_->handle().window(label);
  if (!w) return fail("window " + std::string(label) + " not found");
  return *w;
}

// The common path of the window setters: copy the state, let the caller change the copy, store it
// and write a line with the full new state. An empty change still writes its line, which is how
// reload, zoom and the developer tools show up.
Result<void> HeadlessHost::change_window(std::string_view label, std::string_view action,
                                         const std::function<void(WindowState&)>& change) {
  auto w = find_window(label);
  if (!w) return forward_error(w);
  change(*w);
  OrderedJson line{{"op", "window"}, {"label", label}, {"action", action}};
  // Filled before the state is moved into the model on the next line.
  line.update(window_json(*w));
  // Stored before the line goes out, so a program that reacts to the line finds the new state.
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
    // A hidden window gives up the focus, and no other window receives it.
    w.focused = false;
  });
}

Result<void> HeadlessHost::focus_window(std::string_view label) {
  // Checked first, because an unknown label would otherwise take the focus from the other windows
  // before change_window() fails.
  if (!app_->handle().window(label)) return fail("window " + std::string(label) + " not found");
  for (auto w : app_->handle().windows()) {
    // Keeps at most one window focused after the call. The windows that lose the focus get no line
    // of their own.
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
  if (!w) return forward_error(w);
  return w->minimized;
}

Result<bool> HeadlessHost::is_focused(std::string_view label) {
  auto w = find_window(label);
  if (!w) return forward_error(w);
  return w->focused;
}

Result<void> HeadlessHost::reload_webview(std::string_view label) {
  return change_window(label, "reload", [](WindowState&) {});
}

// The headless windows have no decorations: the outer size is the inner size.
Result<PhysicalSize> HeadlessHost::inner_size(std::string_view label) {
  auto w = find_window(label);
  if (!w) return forward_error(w);
  // Simulated sizes are not range-checked when they are read, so a width of -5 is possible here
  // and is answered as 0.
  return PhysicalSize{saturate<uint32_t>(w->frame.width), saturate<uint32_t>(w->frame.height)};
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
  if (!w) return forward_error(w);
  // Fractions are cut towards zero: 10.7 gives 10 and -3.5 gives -3.
  return PhysicalPosition{saturate<int32_t>(w->frame.x), saturate<int32_t>(w->frame.y)};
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
  if (!w) return forward_error(w);
  for (const auto& m : monitors_) {
    // Added as doubles: in 32-bit unsigned arithmetic, a position of -1920 plus a width of 1000
    // would wrap to 4294966376.
    double right = static_cast<double>(m.position.x) + m.size.width;
    double bottom = static_cast<double>(m.position.y) + m.size.height;
    // The right and bottom edges are outside, so with two monitors side by side, a corner at x =
    // 1920 belongs to the second one only.
    if (w->frame.x >= m.position.x && w->frame.x < right && w->frame.y >= m.position.y && w->frame.y < bottom) {
      return std::optional<Monitor>(m);
    }
  }
  // A window outside every monitor is a success with an empty answer, not an error.
  return std::optional<Monitor>();
}

Result<std::optional<Monitor>> HeadlessHost::primary_monitor() {
  if (monitors_.empty()) return std::optional<Monitor>();
  // The first entry counts as the primary one, so the order in a "monitor" message matters.
  return std::optional<Monitor>(monitors_.front());
}

void HeadlessHost::write_tray(const TrayIcon& icon) {
  if (!options_.window_lines) return;
  write_line(OrderedJson{{"op", "tray"}, {"id", icon.id}, {"tooltip", icon.tooltip}, {"menu", menu_json(icon.menu)}});
}

Result<void> HeadlessHost::set_tray_icon(TrayIcon icon) {
  if (icon.icon.rgba.empty()) return fail("tray icon " + icon.id + " has no image");
  // Written before the icon is moved into the list.
  write_tray(icon);
  for (auto& t : trays_) {
    if (t.id == icon.id) {
      // An icon with a known id is replaced where it stands, so the order in the "state" answer
      // does not change.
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

Result<void> HeadlessHost::minimize_window(std::string_view label) {
  return change_window(label, "minimize", [](WindowState& w) {
    w.minimized = true;
    // Gives up the focus, which unminimize_window() does not restore.
    w.focused = false;
  });
}

Result<void> HeadlessHost::set_maximized(std::string_view label, bool maximized) {
  return change_window(label, maximized ? "maximize" : "unmaximize", [&](WindowState& w) { w.maximized = maximized; });
}

Result<bool> HeadlessHost::is_maximized(std::string_view label) {
  auto w = find_window(label);
  if (!w) return forward_error(w);
  return w->maximized;
}

Result<void> HeadlessHost::set_fullscreen(std::string_view label, bool fullscreen) {
  // The same action name serves both directions; the "fullscreen" member of the line tells which.
  return change_window(label, "fullscreen", [&](WindowState& w) { w.fullscreen = fullscreen; });
}

Result<bool> HeadlessHost::is_fullscreen(std::string_view label) {
  auto w = find_window(label);
  if (!w) return forward_error(w);
  return w->fullscreen;
}

Result<void> HeadlessHost::set_title(std::string_view label, std::string_view title) {
  return change_window(label, "title", [&](WindowState& w) { w.title = std::string(title); });
}

Result<std::string> HeadlessHost::title(std::string_view label) {
  auto w = find_window(label);
  if (!w) return forward_error(w);
  return w->title;
}

Result<void> HeadlessHost::close_window(std::string_view label) {
  if (!app_->handle().window(label)) return fail("window " + std::string(label) + " not found");
  // Success means that the request was made: the handler may have refused it, and the window is
  // then still there.
  request_close(label);
  return {};
}

Result<void> HeadlessHost::destroy_window(std::string_view label) {
  if (!app_->handle().window(label)) return fail("window " + std::string(label) + " not found");
  // Skips the "close-requested" event, so the handler cannot keep the window.
  destroy(label);
  return {};
}

Result<void> HeadlessHost::start_window_drag(std::string_view label) {
  return change_window(label, "drag", [](WindowState&) {});
}

// The headless pointer stays at the origin.
Result<PhysicalPosition> HeadlessHost::cursor_position() { return PhysicalPosition{}; }

Result<std::vector<Monitor>> HeadlessHost::monitors() { return monitors_; }

Result<void> HeadlessHost::open_window(const config::WindowConfig& config) {
  if (app_->handle().window(config.label)) return fail("a window with label `" + config.label + "` already exists");
  WindowState w;
  w.label = config.label;
  w.visible = config.visible;
  w.title = config.title;
  w.frame = Frame{config.x.value_or(0), config.y.value_or(0), config.width, config.height};
  // Stored first because change_window() works only on a window already in the model; the empty
  // change after it writes the "create" line.
  app_->handle().set_window(w);
  return change_window(config.label, "create", [](WindowState&) {});
}

// The factor is neither kept nor written; the line only shows that a zoom was asked for.
Result<void> HeadlessHost::set_zoom(std::string_view label, double) {
  return change_window(label, "zoom", [](WindowState&) {});
}

Result<void> HeadlessHost::toggle_devtools(std::string_view label) {
  return change_window(label, "devtools", [](WindowState&) {});
}

// The menu is not kept, so the "state" answer does not show it. An absent menu is written as null.
Result<void> HeadlessHost::set_window_menu(std::string_view label, std::optional<std::vector<MenuItem>> menu) {
  if (!app_->handle().window(label)) return fail("window " + std::string(label) + " not found");
  if (options_.window_lines) {
    write_line(OrderedJson{{"op", "menu-bar"}, {"label", label}, {"menu", menu ? menu_json(*menu) : OrderedJson(nullptr)}});
  }
  return {};
}

Result<void> HeadlessHost::popup_menu(std::string_view label, std::vector<MenuItem> menu,
                                      std::optional<PhysicalPosition> at) {
  if (!app_->handle().window(label)) return fail("window " + std::string(label) + " not found");
  // Written whether or not window lines are wanted. The choice comes back later as a "menu" input
  // line, so this call does not wait for it.
  write_line(OrderedJson{{"op", "popup"},
                         {"label", label},
                         {"menu", menu_json(menu)},
                         {"at", at ? services::position_json(*at) : OrderedJson(nullptr)}});
  return {};
}

Result<void> HeadlessHost::remove_tray_icon(std::string_view id) {
  auto it = std::find_if(trays_.begin(), trays_.end(), [&](const TrayIcon& t) { return t.id == id; });
  if (it == trays_.end()) return fail("tray icon " + std::string(id) + " not found");
  trays_.erase(it);
  if (options_.window_lines) write_line(OrderedJson{{"op", "tray"}, {"id", id}, {"action", "removed"}});
  return {};
}

// Only the id is checked and a line written: the visibility is not stored with the icon, and the
// same goes for the title below.
Result<void> HeadlessHost::set_tray_visible(std::string_view id, bool visible) {
  if (!has_tray_icon(id)) return fail("tray icon " + std::string(id) + " not found");
  if (options_.window_lines) write_line(OrderedJson{{"op", "tray"}, {"id", id}, {"visible", visible}});
  return {};
}

Result<void> HeadlessHost::set_tray_title(std::string_view id, std::string_view title) {
  if (!has_tray_icon(id)) return fail("tray icon " + std::string(id) + " not found");
  if (options_.window_lines) write_line(OrderedJson{{"op", "tray"}, {"id", id}, {"title", title}});
  return {};
}

Result<FileDialogAnswer> HeadlessHost::file_dialog(const FileDialogRequest& request) {
  OrderedJson filters = OrderedJson::array();
  for (const auto& f : request.filters) filters.push_back(OrderedJson{{"name", f.name}, {"extensions", f.extensions}});
  write_line(OrderedJson{{"op", "dialog"},
                         {"kind", request.save ? "save" : "open"},
                         {"window", request.parent},
                         {"title", request.title},
                         {"defaultPath", request.default_path},
                         {"directory", request.directory},
                         {"multiple", request.multiple},
                         {"filters", filters}});
  // The dialog does not wait for an answer, so one has to be queued before it opens. With none
  // queued it ends like a queued null.
  if (dialog_answers_.empty()) return FileDialogAnswer();
  OrderedJson answer = std::move(dialog_answers_.front());
  // Each queued answer serves one dialog, in the order they were sent.
  dialog_answers_.erase(dialog_answers_.begin());
  if (answer.is_null()) return FileDialogAnswer();
  std::vector<std::string> paths;
  if (answer.is_string()) paths.push_back(answer.get<std::string>());
  // The elements are known to be strings, because simulate_dialog() refuses other lists before
  // queueing them.
  for (const auto& path : answer.is_array() ? answer : OrderedJson::array()) paths.push_back(path.get<std::string>());
  return FileDialogAnswer(std::move(paths));
}

void HeadlessHost::simulate_dialog(const OrderedJson& message) {
  auto it = message.find("answer");
  // Leaving the answer out is an error, whereas null is a real answer.
  if (it == message.end()) return report("dialog needs an answer: null, a path or a list of paths");
  bool ok = it->is_null() || it->is_string() || it->is_array();
  if (it->is_array()) {
    for (const auto& path : *it) ok = ok && path.is_string();
  }
  if (!ok) return report("\"answer\" must be null, a string or an array of strings");
  loop_.post([this, answer = *it] { dialog_answers_.push_back(answer); });
}

Result<void> HeadlessHost::grab_shortcut(const Shortcut& shortcut) {
  grabbed_.push_back(shortcut.text());
  if (options_.window_lines) write_line(OrderedJson{{"op", "shortcut"}, {"grab", shortcut.text()}});
  return {};
}

Result<void> HeadlessHost::ungrab_shortcut(const Shortcut& shortcut) {
  // Removes every equal entry, so a shortcut grabbed twice is free after one call.
  std::erase(grabbed_, shortcut.text());
  if (options_.window_lines) write_line(OrderedJson{{"op", "shortcut"}, {"ungrab", shortcut.text()}});
  return {};
}

void HeadlessHost::simulate_shortcut(const OrderedJson& message) {
  Fields fields(message);
  std::string text = fields.text("shortcut");
  std::string state = fields.text("state");
  if (!fields.error().empty()) return report(fields.error());
  auto shortcut = services::parse_shortcut(text);
  if (!shortcut) return report("\"shortcut\" must be a shortcut such as \"Ctrl+Shift+K\"");
  if (!state.empty() && state != "Pressed" && state != "Released") return report("\"state\" must be Pressed or Released");
  loop_.post([this, shortcut = *shortcut, state] {
    // Checked in the task and not on the reader thread, so a shortcut grabbed by an invoke queued
    // earlier is already in the list.
    if (std::find(grabbed_.begin(), grabbed_.end(), shortcut.text()) == grabbed_.end()) {
      return report("shortcut " + shortcut.text() + " is not registered");
    }
    AppHandle app = app_->handle();
    // Without a state both conditions hold, and the shortcut is pressed and then released;
    // "Pressed" or "Released" leaves just that half.
    if (state != "Released") services::shortcut_event(app, shortcut, true);
    if (state != "Pressed") services::shortcut_event(app, shortcut, false);
  });
}

}  // namespace nolvo::host::headless
