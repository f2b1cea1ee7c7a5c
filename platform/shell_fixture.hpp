#pragma once
// A scripted shell for tests and the headless host ($NOLVO_SHELL_FIXTURE names its JSON file).
// Paths parse to their canonical form as on Linux; menus, outcomes and packaged handlers come
// from the script. Every call is logged as one JSON line (in memory, and appended to "log").
//
// {
//   "log": "/tmp/calls.jsonl",                       optional
//   "profile": "/home/ann",                          optional profile folder
//   "menus": {"/d/a.txt": [ENTRY, ...]},              by canonical path; others have none
//   "query": OUTCOME, "shell_execute": OUTCOME, "properties": OUTCOME,
//   "verbs": {"properties": OUTCOME},                 verbs no entry carries
//   "packages": [{"name": "P_1", "folder": "/pkg"}],  "folder" absent: no package path
//   "commands": {"{CLSID}": COMMAND}
// }
// ENTRY   {"text": "&Open", "id": 1, "verb": "open", "bitmap": BITMAP, "invoke": OUTCOME,
//          "submenu": [ENTRY, ...]}  (all optional)
// BITMAP  {"width": 1, "height": -1, "bgra": [b, g, r, a, ...]}
// COMMAND {"title": "&Edit" | null, "icon": "/i.png" | null, "state": 0, "flags": 0,
//          "selection": true, "create": OUTCOME, "invoke": OUTCOME, "title_outcome": OUTCOME,
//          "sub_commands": [COMMAND | null, ...]}
// OUTCOME "ok" (also when absent) or {"hresult": 2147942487 | "0x80070057", "text": "..."}

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "platform/shell_menus.hpp"

namespace nolvo::platform {

class ShellFixture;

// Parses a fixture; the error names what is wrong.
Result<std::shared_ptr<ShellFixture>> parse_shell_fixture(std::string_view json);
// Reads and parses the fixture file at `path`.
Result<std::shared_ptr<ShellFixture>> load_shell_fixture(const std::string& path);

class ShellFixture : public ShellNamespace, public ShellMenus, public PackagedComCatalog {
 public:
  struct Script;
  explicit ShellFixture(std::unique_ptr<Script> script);
  ~ShellFixture() override;

  ShellBackend backend();

  // Every call so far, one compact JSON object each ({"call": name, ...}).
  std::vector<std::string> calls() const;
  // Appends one call to the log.
  void log(std::string line);

  ComResult<ItemId> parse(std::string_view path) override;
  ComResult<ItemId> profile_item() override;
  std::optional<std::string> profile_path() override;
  ComResult<void> shell_execute(const ShellExecuteRequest& request) override;
  bool enter_apartment() override { return true; }
  void leave_apartment() override {}

  ComResult<std::unique_ptr<ContextMenu>> context_menu(std::span<const ItemId> items) override;
  ComResult<ItemId> parse_child(const ItemId& folder, std::string_view name) override;
  ComResult<void> show_properties(const ItemId& item) override;

  std::vector<std::string> packages() override;
  std::optional<std::string> package_folder(std::string_view full_name) override;
  ComResult<std::unique_ptr<ExplorerCommand>> create(const Clsid& clsid) override;

  const Script& script() const { return *script_; }

 private:
  std::unique_ptr<Script> script_;
  mutable Mutex mu_;  // guards calls_ and the log file
  std::vector<std::string> calls_ NOLVO_GUARDED_BY(mu_);
};

}  // namespace nolvo::platform
