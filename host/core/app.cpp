/*
 * Connects the handle held by the rest of the program with the running application behind it.
 * Handle methods either forward to the host's front end or work on the window records and the
 * state store, which share one mutex. A page's call enters at invoke(), must pass the access test,
 * and then goes to a shell service or to the installed handler.
 */
#include "host/core/app.hpp"

#include <algorithm>

#include "base/mutex.hpp"
#include "host/core/shell_services.hpp"

namespace nolvo::host {

void AppHandle::emit(std::string_view event, const OrderedJson& payload) const {
  app_->frontend_.send_event("*", event, payload);
}

void AppHandle::emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) const {
  app_->frontend_.send_event(label, event, payload);
}

std::optional<WindowState> AppHandle::window(std::string_view label) const {
  MutexLock lock(&app_->mutex_);
  for (const auto& w : app_->windows_) {
    // The copy is made under the lock, so later updates do not show in what the caller holds.
    if (w.label == label) return w;
  }
  return std::nullopt;
}

void AppHandle::set_window(WindowState state) const {
  MutexLock lock(&app_->mutex_);
  for (auto& w : app_->windows_) {
    // Keeps labels unique: a known window is replaced in place, and an unknown one is appended
    // below.
    if (w.label == state.label) {
      w = std::move(state);
      return;
    }
  }
  app_->windows_.push_back(std::move(state));
}

void AppHandle::remove_window(std::string_view label) const {
  MutexLock lock(&app_->mutex_);
  std::erase_if(app_->windows_, [&](const WindowState& w) { return w.label == label; });
}

std::vector<WindowState> AppHandle::windows() const {
  MutexLock lock(&app_->mutex_);
  return app_->windows_;
}

OpenWork::Token AppHandle::hold_open_work() const { return app_->open_work_.hold(); }

void AppHandle::post(std::function<void()> task) const { app_->frontend_.post(std::move(task)); }

void AppHandle::exit(int code) const { app_->frontend_.exit(code); }

void AppHandle::send_channel(std::string_view target, const OrderedJson& channel, const OrderedJson& message) const {
  app_->frontend_.send_channel(target, channel, message);
}

void Frontend::send_channel(std::string_view, const OrderedJson&, const OrderedJson&) {}

WindowSystem& AppHandle::window_system() const { return app_->frontend_; }

const config::AppContext& AppHandle::context() const { return app_->context_; }

void AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  app_->put_state(type, std::move(value));
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
  MutexLock lock(&app_->mutex_);
  auto it = app_->state_.find(type);
  // The returned pointer shares ownership, so the value outlives the lock even if another replaces
  // it in the store. A type never stored gives null.
  return it == app_->state_.end() ? nullptr : it->second;
}

// The front end is held by reference, so it must outlive the App, which lives as long as any
// handle on it.
App::App(config::AppContext context, Handlers handlers, Frontend& frontend)
    : context_(std::move(context)), handlers_(std::move(handlers)), frontend_(frontend) {}

void App::invoke(IpcInvocation call) {
  const IpcMessage& m = call.message;
  std::optional<std::string_view> label;
  // Without a window both labels stay absent, which is different from an empty label.
  if (m.window) label = *m.window;
  // Every call passes the access test before anything runs; a window's web view carries the
  // window's label.
  config::CallSite site{m.command, label, label, m.origin};
  auto admitted = config::check_call(context_.access, site);
  if (!admitted) {
    call.reply.respond(std::unexpected(admitted.error()));
    return;
  }
  // Names such as "plugin:window|set_size" end here and never reach the program's handler.
  if (auto service = config::split_service_command(m.command)) {
    run_shell_service(handle(), context_.access, *service, *admitted, std::move(call));
    return;
  }
  // With no handler installed the call stays in `left` and is answered as not found. A handler
  // that takes the call returns nothing and has the reply with it.
  std::optional<IpcInvocation> left = std::move(call);
  if (handlers_.invoke) left = handlers_.invoke(handle(), std::move(*left));
  // `call` was moved from above, so the name comes from the invocation that was handed back.
  if (left) left->reply.reject("Command " + left->message.command + " not found");
}

void App::put_state(std::type_index type, std::shared_ptr<void> value) {
  MutexLock lock(&mutex_);
  state_[type] = std::move(value);
}

void App::create_startup_windows() {
  // handle() uses shared_from_this(), so the App must already be owned by a shared_ptr.
  AppHandle self = handle();
  for (const auto& w : context_.config.windows) {
    // A skipped window gets no record, so window() finds nothing until set_window() adds one.
    if (!w.create) continue;
    WindowState state;
    state.label = w.label;
    state.visible = w.visible;
    state.title = w.title;
    // Only the size comes from the configuration; the recorded position starts at 0, 0.
    state.frame = Frame{0, 0, w.width, w.height};
    self.set_window(std::move(state));
  }
}

}  // namespace nolvo::host
