/*
 * Implements the launcher's two hosts: one that acts on the real system and one that only records
 * what it is asked. On the real host a message takes one of three ways: the record file when one
 * was given, else a GTK dialog, else standard error. show_gtk_message answers false at each point
 * where a dialog proves impossible, and that is what sends the message on to standard error.
 */
#include "platform/launcher_host.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

#include "platform/env.hpp"
#include "platform/process.hpp"

namespace nolvo::platform {
namespace {

// The few GTK 3 calls a modal message needs, looked up at run time so that the launcher's
// ordinary start loads no toolkit.
bool show_gtk_message(const std::string& caption, const std::string& text) {
  // Checked before dlopen, so a session without a display does not load GTK at all.
  if (!get_env("DISPLAY") && !get_env("WAYLAND_DISPLAY")) return false;
  void* gtk = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!gtk) return false;
  using InitCheck = int (*)(int*, char***);
  using DialogNew = void* (*)(void*, int, int, int, const char*, ...);
  using SetTitle = void (*)(void*, const char*);
  using Run = int (*)(void*);
  using Destroy = void (*)(void*);
  using Iteration = int (*)(int);
  using Pending = int (*)();
  // No GTK header is included, so the compiler cannot check these signatures: the types above must
  // match GTK 3's C functions by hand.
  auto init = reinterpret_cast<InitCheck>(::dlsym(gtk, "gtk_init_check"));
  auto dialog_new = reinterpret_cast<DialogNew>(::dlsym(gtk, "gtk_message_dialog_new"));
  auto set_title = reinterpret_cast<SetTitle>(::dlsym(gtk, "gtk_window_set_title"));
  auto run = reinterpret_cast<Run>(::dlsym(gtk, "gtk_dialog_run"));
  auto destroy = reinterpret_cast<Destroy>(::dlsym(gtk, "gtk_widget_destroy"));
  auto iteration = reinterpret_cast<Iteration>(::dlsym(gtk, "gtk_main_iteration_do"));
  auto pending = reinterpret_cast<Pending>(::dlsym(gtk, "gtk_events_pending"));
  // All symbols are checked before the first call, so a missing one leads to the fallback with no
  // dialog half made.
  if (!init || !dialog_new || !set_title || !run || !destroy || !iteration || !pending) return false;
  // Unlike gtk_init, gtk_init_check returns false when the display cannot be opened instead of
  // ending the process.
  if (!init(nullptr, nullptr)) return false;
  // These are the values of GTK_DIALOG_MODAL, GTK_MESSAGE_INFO and GTK_BUTTONS_OK.
  constexpr int kModal = 1, kInfo = 0, kButtonsOk = 1;
  // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
  void* dialog = dialog_new(nullptr, kModal, kInfo, kButtonsOk, "%s", text.c_str());
  if (!dialog) return false;
  set_title(dialog, caption.c_str());
  run(dialog);
  // No main loop runs after this, so the loop below handles the pending events that take the
  // window off the screen.
  destroy(dialog);
  while (pending()) iteration(0);
  return true;  // the library stays loaded: GTK cannot be unloaded safely
}

class SystemLauncherHost final : public LauncherHost {
 public:
  explicit SystemLauncherHost(std::optional<std::string> record) : record_(std::move(record)) {}

  SysResult<void> start_detached(std::string_view program, const std::vector<std::string>& args,
                                 const EnvOverrides& env) override {
    return spawn_unwaited(program, args, env);
  }

  std::optional<std::string> own_path() override { return current_executable_path(); }

  void message_box(std::string_view caption, std::string_view text) override {
    // Copies give the C calls below the closing NUL that a string_view does not promise.
    std::string c(caption), t(text);
    if (record_) {
      // "a" appends and "e" sets close-on-exec, so a program started meanwhile does not inherit
      // the file. With a record file set, neither a dialog nor standard error is used, even if
      // opening fails.
      if (std::FILE* f = std::fopen(record_->c_str(), "ae")) {
        std::fprintf(f, "%s\n%s\n", c.c_str(), t.c_str());
        std::fclose(f);
      }
      return;
    }
    if (show_gtk_message(c, t)) return;
    std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
  }

 private:
  std::optional<std::string> record_;
};

}  // namespace

std::unique_ptr<LauncherHost> make_system_launcher_host(std::optional<std::string> message_record_file) {
  return std::make_unique<SystemLauncherHost>(std::move(message_record_file));
}

SysResult<void> RecordingLauncherHost::start_detached(std::string_view program, const std::vector<std::string>& args,
                                                      const EnvOverrides& env) {
  // Recorded before the failure check, so refused starts show up in `starts` too.
  starts.push_back({std::string(program), args, env});
  // The match is on the exact string: "app" in `failing` does not affect "/usr/bin/app".
  if (std::find(failing.begin(), failing.end(), program) != failing.end()) return sys_fail(win32::kFileNotFound);
  return {};
}

void RecordingLauncherHost::message_box(std::string_view caption, std::string_view text) {
  messages.push_back({std::string(caption), std::string(text)});
}

}  // namespace nolvo::platform
