#include "host/headless/headless_host.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "base/base64.hpp"
#include "base/log.hpp"

namespace nolvo::host::headless {
namespace {

constexpr std::string_view kTarget = "nolvo_file_manager_lib::headless";

void complain(std::string_view what) {
  std::fprintf(stderr, "headless: %.*s\n", static_cast<int>(what.size()), what.data());
}

}  // namespace

HeadlessHost::HeadlessHost(Options options) : options_(options) {}

int HeadlessHost::run(config::AppContext context, AppBuilder builder) {
  app_ = builder.build(std::move(context), *this);
  app_->create_startup_windows();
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

void HeadlessHost::post(std::function<void()> task) { loop_.post(std::move(task)); }

void HeadlessHost::exit(int code) { loop_.quit(code); }

void HeadlessHost::write_line(const OrderedJson& line) {
  std::string text = dump_compact(line);
  text += '\n';
  std::lock_guard lock(write_mutex_);
  std::fwrite(text.data(), 1, text.size(), options_.out);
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

  // End of input: wait (bounded) for the answers still owed, then end with 0.
  std::unique_lock lock(pending_mutex_);
  bool drained = pending_done_.wait_for(lock, std::chrono::milliseconds(options_.drain_ms),
                                        [&] { return pending_ == 0; });
  if (!drained) complain(std::to_string(pending_) + " calls unanswered at end of input");
  lock.unlock();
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
    std::string label = message.value("label", "");
    std::string event = message.value("event", "");
    std::shared_ptr<App> app = app_;
    loop_.post([app, label, event] {
      if (app->handlers().window_event) app->handlers().window_event(app->handle(), label, event);
    });
  } else if (op == "menu") {
    std::string id = message.value("id", "");
    std::shared_ptr<App> app = app_;
    loop_.post([app, id] {
      if (app->handlers().menu_event) app->handlers().menu_event(app->handle(), id);
    });
  } else {
    complain("unknown op \"" + op + "\"");
  }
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
      write_line(OrderedJson{{"op", "response"}, {"id", id}, {"ok", true}, {"value", std::move(*result)}});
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

}  // namespace nolvo::host::headless
