/*
 * Resolves paths to items, finds the user's profile folder and opens files with GIO's default
 * application, and holds the scripted fake that tests use instead. The real namespace keeps no
 * state of its own; the one shared value is the open-with dialog, which install_open_with_dialog()
 * stores and shell_execute() reads under the same lock. The fake answers from values set
 * beforehand and records what it is asked to parse and run, all under one mutex, so several
 * threads can use it.
 */
#include "platform/shell_namespace.hpp"

#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include "base/mutex.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace nolvo::platform {
namespace {

Mutex& dialog_mu() {
  static Mutex mu;
  return mu;
}
OpenWithDialog& dialog_slot() {
  static OpenWithDialog dialog;  // guarded by dialog_mu()
  return dialog;
}

class RealShellNamespace final : public ShellNamespace {
 public:
  ComResult<ItemId> parse(std::string_view path) override {
    if (path.empty()) return std::unexpected(ComError{hresult::kInvalidArg, "The parameter is incorrect."});
    SysResult<std::string> canonical = fs().canonical_path(path);
    if (!canonical) return std::unexpected(com_error_from(canonical.error()));
    return ItemId{std::move(*canonical)};
  }

  ComResult<ItemId> profile_item() override {
    std::optional<std::string> path = profile_path();
    if (!path) return std::unexpected(com_error_from(SysError{win32::kFileNotFound}));
    // Goes through parse(), so the item holds the canonical path; with a home folder that is a
    // link it differs from profile_path().
    return parse(*path);
  }

  std::optional<std::string> profile_path() override {
    if (std::optional<std::string> home = get_env("HOME"); home && !home->empty()) return home;
    // getpwuid_r: this may run on any thread.
    long bound = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when there is no fixed limit; 16384 bytes are used then.
    std::string buffer(bound > 0 ? static_cast<size_t>(bound) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        !*found->pw_dir) {
      return std::nullopt;
    }
    // `pw_dir` points into `buffer`, so it is copied before the buffer goes.
    return std::string(found->pw_dir);
  }

  ComResult<void> shell_execute(const ShellExecuteRequest& request) override {
    if (request.verb == "openas") {
      OpenWithDialog dialog;
      {
        std::lock_guard lock(dialog_mu());
        // The dialog is copied and then called without the lock, so it may itself install another
        // one without a deadlock.
        dialog = dialog_slot();
      }
      if (!dialog) return std::unexpected(ComError{hresult::kNotImplemented, "Not implemented"});
      return dialog(request.file);
    }
    if (!(request.verb.empty() || request.verb == "open" || request.verb == "explore") ||
        !request.parameters.empty()) {
      return std::unexpected(ComError{hresult::kNotImplemented, "Not implemented"});
    }
    // The default application of the item's type; an item without one fails, as ShellExecuteExW
    // does for a file with no association.
    GError* error = nullptr;
    char* uri = g_filename_to_uri(request.file.c_str(), nullptr, &error);
    // A failed conversion leaves `uri` null and stops here, so `error` still holds its reason and
    // is not passed on while set.
    bool launched = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!launched) {
      ComError failure{hresult::kFail, error ? error->message : ""};
      if (error) g_error_free(error);
      return std::unexpected(std::move(failure));
    }
    return {};
  }

  // False tells ShellApartment that there is nothing to balance, so it does not call
  // leave_apartment().
  bool enter_apartment() override { return false; }
  void leave_apartment() override {}
};

}  // namespace

void install_open_with_dialog(OpenWithDialog dialog) {
  std::lock_guard lock(dialog_mu());
  dialog_slot() = std::move(dialog);
}

ShellNamespace& real_shell_namespace() {
  static RealShellNamespace shell;
  return shell;
}

void FakeShellNamespace::add_item(std::string path, ItemId id) {
  MutexLock lock(&mu_);
  items_.insert_or_assign(std::move(path), std::move(id));
}

void FakeShellNamespace::set_profile(std::optional<std::string> path) {
  MutexLock lock(&mu_);
  profile_ = std::move(path);
}

void FakeShellNamespace::set_execute_result(ComResult<void> result) {
  MutexLock lock(&mu_);
  execute_result_ = std::move(result);
}

void FakeShellNamespace::set_enter_result(bool entered) {
  MutexLock lock(&mu_);
  enter_result_ = entered;
}

ComResult<ItemId> FakeShellNamespace::parse(std::string_view path) {
  MutexLock lock(&mu_);
  // Recorded before the lookup, so parsed() also lists paths that fail.
  parsed_.emplace_back(path);
  auto it = items_.find(path);
  if (it == items_.end()) return std::unexpected(ComError{hresult::kInvalidArg, "The parameter is incorrect."});
  return it->second;
}

ComResult<ItemId> FakeShellNamespace::profile_item() {
  MutexLock lock(&mu_);
  if (!profile_) return std::unexpected(ComError{hresult::kFail, ""});
  // Does not go through parse(), so no path is recorded; a profile of "/home/u" gives
  // "profile:/home/u".
  return ItemId{"profile:" + *profile_};
}

std::optional<std::string> FakeShellNamespace::profile_path() {
  MutexLock lock(&mu_);
  return profile_;
}

ComResult<void> FakeShellNamespace::shell_execute(const ShellExecuteRequest& request) {
  MutexLock lock(&mu_);
  executed_.push_back(request);
  return execute_result_;
}

bool FakeShellNamespace::enter_apartment() {
  MutexLock lock(&mu_);
  // Counted whatever the result: with false, one ShellApartment gives one enter and no leave.
  ++enters_;
  return enter_result_;
}

void FakeShellNamespace::leave_apartment() {
  MutexLock lock(&mu_);
  ++leaves_;
}

std::vector<std::string> FakeShellNamespace::parsed() const {
  MutexLock lock(&mu_);
  return parsed_;
}

std::vector<ShellExecuteRequest> FakeShellNamespace::executed() const {
  MutexLock lock(&mu_);
  return executed_;
}

int FakeShellNamespace::enters() const {
  MutexLock lock(&mu_);
  return enters_;
}

int FakeShellNamespace::leaves() const {
  MutexLock lock(&mu_);
  return leaves_;
}

}  // namespace nolvo::platform
