#pragma once
// Our stand-in for the shell namespace (item ID lists, the known profile folder, ShellExecuteEx
// and the per-call COM apartment). Linux has no shell namespace: an item ID list is the
// canonical path of an existing item, and the apartment is a no-op. The fake is scriptable.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "platform/com_error.hpp"

namespace nolvo::platform {

// An owned absolute item ID list.
struct ItemId {
  std::string path;  // the item's canonical file-system path

  friend bool operator==(const ItemId&, const ItemId&) = default;
};

// What ShellExecuteExW is asked to do.
struct ShellExecuteRequest {
  std::string verb;  // empty: the default verb
  std::string file;
  std::string parameters;
  std::string directory;

  friend bool operator==(const ShellExecuteRequest&, const ShellExecuteRequest&) = default;
};

class ShellNamespace {
 public:
  virtual ~ShellNamespace() = default;

  // The ID list of the item named by `path` (SHParseDisplayName). Fails for a missing item.
  virtual ComResult<ItemId> parse(std::string_view path) = 0;
  // The ID list of the user's profile folder (SHGetKnownFolderIDList with FOLDERID_Profile).
  virtual ComResult<ItemId> profile_item() = 0;
  // The profile folder's path (SHGetKnownFolderPath); nothing when it cannot be found.
  virtual std::optional<std::string> profile_path() = 0;
  // Runs `request` (ShellExecuteExW) and does not wait for what it starts.
  virtual ComResult<void> shell_execute(const ShellExecuteRequest& request) = 0;

  // CoInitializeEx (apartment-threaded) on this thread; true when it must be balanced by
  // leave_apartment(). Use through ShellApartment.
  virtual bool enter_apartment() = 0;
  virtual void leave_apartment() = 0;
};

// The apartment for one call: entered here, left at scope end only when entering succeeded.
class ShellApartment {
 public:
  explicit ShellApartment(ShellNamespace& shell) : shell_(shell), entered_(shell.enter_apartment()) {}
  ~ShellApartment() {
    if (entered_) shell_.leave_apartment();
  }
  ShellApartment(const ShellApartment&) = delete;
  ShellApartment& operator=(const ShellApartment&) = delete;

  bool entered() const { return entered_; }

 private:
  ShellNamespace& shell_;
  bool entered_;
};

// The Linux backend: canonical paths, $HOME (else the password database) as the profile, and
// GIO's default application of the item's URI for the default, "open" and "explore" verbs;
// "openas" shows the installed open-with dialog; other verbs, and "openas" without a dialog,
// fail with E_NOTIMPL.
ShellNamespace& real_shell_namespace();

// The desktop's dialog for choosing a program for a file, shown without waiting for the choice;
// installed by a host that has windows. Called on the event-loop thread.
using OpenWithDialog = std::function<ComResult<void>(const std::string& file)>;
void install_open_with_dialog(OpenWithDialog dialog);

// A scripted namespace for tests. Unscripted paths fail to parse with E_INVALIDARG.
class FakeShellNamespace : public ShellNamespace {
 public:
  void add_item(std::string path, ItemId id);
  void set_profile(std::optional<std::string> path);
  void set_execute_result(ComResult<void> result);
  void set_enter_result(bool entered);

  ComResult<ItemId> parse(std::string_view path) override;
  ComResult<ItemId> profile_item() override;
  std::optional<std::string> profile_path() override;
  ComResult<void> shell_execute(const ShellExecuteRequest& request) override;
  bool enter_apartment() override;
  void leave_apartment() override;

  std::vector<std::string> parsed() const;
  std::vector<ShellExecuteRequest> executed() const;
  int enters() const;
  int leaves() const;

 private:
  mutable Mutex mu_;  // guards everything below
  std::map<std::string, ItemId, std::less<>> items_ NOLVO_GUARDED_BY(mu_);
  std::optional<std::string> profile_ NOLVO_GUARDED_BY(mu_);
  ComResult<void> execute_result_ NOLVO_GUARDED_BY(mu_);
  bool enter_result_ NOLVO_GUARDED_BY(mu_) = true;
  std::vector<std::string> parsed_ NOLVO_GUARDED_BY(mu_);
  std::vector<ShellExecuteRequest> executed_ NOLVO_GUARDED_BY(mu_);
  int enters_ NOLVO_GUARDED_BY(mu_) = 0;
  int leaves_ NOLVO_GUARDED_BY(mu_) = 0;
};

}  // namespace nolvo::platform
