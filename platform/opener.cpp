/*
 * Sends URLs and paths to the desktop's default program, and lets the process put another opener
 * in its place. Paths become URIs first, so both kinds of request share one launch step. The
 * installed pointer is atomic but not owned.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>

#include <atomic>

#include "base/mutex.hpp"
#include "platform/process.hpp"

namespace nolvo::platform {
namespace {

class GioOpener final : public Opener {
 public:
  Result<void> open_url(std::string_view url) override { return launch(std::string(url)); }

  Result<void> open_path(std::string_view path) override {
    GFile* file = g_file_new_for_path(std::string(path).c_str());
    char* uri = g_file_get_uri(file);
    std::string text = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    if (text.empty()) return fail("cannot open " + std::string(path));
    return launch(text, std::string(path));
  }

 private:
  // Launches the default application for `uri`; xdg-open gets `fallback` (the URI by default).
  static Result<void> launch(const std::string& uri, std::string fallback = {}) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    g_clear_error(&error);
    // Success here means only that xdg-open started; its own exit status is not seen.
    auto started = spawn_detached("xdg-open", {fallback.empty() ? uri : fallback});
    if (!started) return fail("cannot open " + uri + ": " + started.error().message());
    return {};
  }
};

std::atomic<Opener*> installed{nullptr};

}  // namespace

Opener& real_opener() {
  static GioOpener opener;
  return opener;
}

Opener& system_opener() {
  // Loaded once, so a concurrent reset to nullptr cannot come between the test and the
  // dereference.
  Opener* opener = installed.load();
  return opener ? *opener : real_opener();
}

void install_opener(Opener* opener) { installed.store(opener); }

Result<void> RecordingOpener::record(bool url, std::string_view target) {
  Request request{url, std::string(target)};
  {
    MutexLock lock(&mutex_);
    requests_.push_back(request);
  }
  // Called after the lock is released, so the callback may call requests() without deadlock.
  if (on_open_) on_open_(request);
  return {};
}

Result<void> RecordingOpener::open_url(std::string_view url) { return record(true, url); }
Result<void> RecordingOpener::open_path(std::string_view path) { return record(false, path); }

std::vector<RecordingOpener::Request> RecordingOpener::requests() const {
  MutexLock lock(&mutex_);
  return requests_;
}

}  // namespace nolvo::platform
