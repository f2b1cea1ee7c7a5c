/*
 * Starts the program named in the launch-target file with the arguments received, and turns to
 * recovery when the file gives no usable path or the start fails. Recovery captures the live
 * registry roots, then writes back the snapshot's original keys or strips the commands that name
 * this launcher, and tries to put the captured roots back if a step fails. The outcome picks the
 * message, File Explorer is started either way, and only a successful restore leads to removal of
 * the launcher's files.
 */
#include "src/default_file_manager/launcher_program.hpp"

#include <fmt/format.h>

#include <array>

#include "base/unicode.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "src/default_file_manager/internal/registry_keys.hpp"
#include "src/default_file_manager/internal/registry_snapshot.hpp"
#include "src/default_file_manager/verb_ownership.hpp"

namespace nolvo::default_file_manager {
namespace {

// 64 << 10 is 65536 bytes; read_launch_target looks at no more of the file than this.
constexpr size_t kMaxTargetFileBytes = 64u << 10;

// Deepest first, so a key emptied by removing its child goes too.
constexpr std::array<std::string_view, 8> kKeysToPrune = {
    "SOFTWARE\\Classes\\Folder\\shell\\open\\command",
    "SOFTWARE\\Classes\\Folder\\shell\\open",
    "SOFTWARE\\Classes\\Folder\\shell\\explore\\command",
    "SOFTWARE\\Classes\\Folder\\shell\\explore",
    "SOFTWARE\\Classes\\CLSID\\{52205fd8-5dfb-447d-801a-d0b52f2e83e1}\\shell\\opennewwindow\\command",
    "SOFTWARE\\Classes\\CLSID\\{52205fd8-5dfb-447d-801a-d0b52f2e83e1}\\shell\\opennewwindow",
    "SOFTWARE\\Classes\\CLSID\\{52205fd8-5dfb-447d-801a-d0b52f2e83e1}\\shell",
    "SOFTWARE\\Classes\\CLSID\\{52205fd8-5dfb-447d-801a-d0b52f2e83e1}",
};

std::string join(std::string_view folder, std::string_view name) { return fmt::format("{}/{}", folder, name); }

// The trimmed launch target, nothing when the file is missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_launch_target(std::string_view folder) {
  auto bytes = platform::fs().read_file_prefix(join(folder, kLaunchTargetFileName), kMaxTargetFileBytes);
  if (!bytes || !unicode::is_valid_utf8(*bytes)) return std::nullopt;
  std::string_view target = unicode::trim(*bytes);
  if (target.empty()) return std::nullopt;
  return std::string(target);
}

// Links are followed, so a link to a program counts; a directory or a path without readable
// metadata does not.
bool is_regular_file(const std::string& path) {
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  return meta && meta->is_regular();
}

// No location gives an empty list, not a list with one empty argument.
std::vector<std::string> location_args(const std::optional<std::string>& location) {
  if (!location) return {};
  return {*location};
}

// A usable snapshot from the launcher folder; any failure is none.
std::optional<DefaultFileManagerRegistrySnapshot> read_snapshot(std::string_view folder) {
  // One byte more than the limit is requested, so a file of exactly kMaxSnapshotBytes passes while
  // a longer one returns limit + 1 bytes and is refused.
  auto bytes = platform::fs().read_file_prefix(join(folder, kSnapshotFileName), kMaxSnapshotBytes + 1);
  if (!bytes || bytes->size() > kMaxSnapshotBytes || !unicode::is_valid_utf8(*bytes)) return std::nullopt;
  auto parsed = parse_registry_snapshot(*bytes);
  if (!parsed || !validate_registry_snapshot(*parsed)) return std::nullopt;
  return std::move(*parsed);
}

// A string value, where any failure counts as absent.
std::optional<std::string> string_value_or_none(platform::Registry& registry, std::string_view key,
                                                std::string_view name) {
  auto value = read_hkcu_string_value(registry, key, name);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A value that is already gone is the wanted result, so "not found" counts as success.
bool deleted_or_missing(const platform::SysResult<void>& r) { return r || platform::is_not_found(r.error()); }

bool remove_owned_verb_values(platform::Registry& registry, std::string_view own_path) {
  const std::string open = open_command_for(own_path);
  const std::string new_window = new_window_command_for(own_path);
  // Matched by index with kVerbCommandKeys: the first two keys carry the open command, the third
  // the new-window command.
  const std::array<const std::string*, 3> commands = {&open, &open, &new_window};
  for (size_t i = 0; i < kVerbCommandKeys.size(); ++i) {
    std::string_view key = kVerbCommandKeys[i];
    std::optional<std::string> command = string_value_or_none(registry, key, "");
    std::optional<std::string> delegate = string_value_or_none(registry, key, "DelegateExecute");
    // A missing command is compared as empty text. A key whose command differs belongs to someone
    // else and is skipped.
    if (normalize_command_text(command.value_or("")) != normalize_command_text(*commands[i])) continue;
    // A non-empty DelegateExecute names another handler for the verb, so the key is left alone.
    if (delegate && !delegate->empty()) continue;
    // Returning here leaves earlier deletions in place; restore_folder_verbs puts them back from
    // its capture.
    if (!deleted_or_missing(registry.delete_value(key, ""))) return false;
    if (!deleted_or_missing(registry.delete_value(key, "DelegateExecute"))) return false;
  }
  return true;
}

bool delete_empty_registry_keys(platform::Registry& registry) {
  for (std::string_view key : kKeysToPrune) {
    // Opening first separates a missing key, which is skipped, from a real error, which ends the
    // pruning.
    if (auto opened = registry.open_key(key); !opened) {
      if (platform::is_not_found(opened.error())) continue;
      return false;
    }
    auto values = registry.enum_values(key);
    auto subkeys = registry.enum_subkeys(key);
    // A failed listing must not be taken for an empty one.
    if (!values || !subkeys) return false;
    // A key kept here also keeps its parents, since each of them still has a subkey.
    if (!values->empty() || !subkeys->empty()) continue;
    if (!registry.delete_empty_key(key)) return false;
  }
  return true;
}

// Starts "cmd.exe" to delete the launcher and its folder once this process has ended.
void schedule_launcher_self_removal(platform::LauncherHost& host, std::string_view folder) {
  std::optional<std::string> own = host.own_path();
  // The paths travel as environment variables that the command expands, so its text is the same
  // for every folder. Its ping gives this process time to end, because Windows does not delete a
  // running executable.
  if (!own) return;
  (void)host.start_detached("cmd.exe", {"/D", "/C", std::string(kSelfRemovalCommand)},
                            {{"NVX_LAUNCHER_FILE", *own}, {"NVX_LAUNCHER_DIR", std::string(folder)}});
}

void recover_default_file_manager(platform::LauncherHost& host, const RegistryOpener& open_registry,
                                  std::string_view folder, const std::optional<std::string>& location) {
  std::shared_ptr<platform::Registry> registry = open_registry ? open_registry() : nullptr;
  // A registry that cannot be opened counts as not restored; the user still gets a message and the
  // location.
  bool restored = registry && restore_folder_verbs(*registry, folder, host.own_path());
  host.message_box(kLauncherCaption, restored ? kLauncherRestoredText : kLauncherNotRestoredText);
  (void)host.start_detached("explorer.exe", location_args(location), {});
  // The registry may still name the launcher, so the launcher and its files have to stay.
  if (!restored) return;
  (void)platform::fs().remove_file(join(folder, kLaunchTargetFileName));
  (void)platform::fs().remove_file(join(folder, kSnapshotFileName));
  // Comes after the two deletions because plain rmdir removes only an empty folder.
  schedule_launcher_self_removal(host, folder);
}

}  // namespace

bool restore_folder_verbs(platform::Registry& registry, std::string_view launcher_folder,
                          const std::optional<std::string>& own_path) {
  // Taken before the first change, since it serves both for the comparison with the snapshot and
  // for the rollback.
  auto live = capture_registry_roots(registry);
  if (!live) return false;
  std::optional<DefaultFileManagerRegistrySnapshot> snapshot = read_snapshot(launcher_folder);
  // One differing value is enough to skip the snapshot, so later changes by other programs are not
  // overwritten.
  if (snapshot && snapshot->owned_keys == *live) {
    if (restore_registry_roots(registry, snapshot->original_keys)) return true;
    (void)restore_registry_roots(registry, *live);
    return false;
  }
  // Without its own path no command line can be matched: nothing is deleted.
  if (!own_path) return false;
  std::string own = unicode::lossy_utf8(*own_path);
  // Values go first: pruning deletes only keys that hold neither values nor subkeys.
  if (remove_owned_verb_values(registry, own) && delete_empty_registry_keys(registry)) return true;
  (void)restore_registry_roots(registry, *live);
  return false;
}

int open_target_or_recover(const std::vector<std::string>& args, platform::LauncherHost& host,
                           const RegistryOpener& open_registry) {
  std::optional<std::string> location;
  // File Explorer gets just the first argument, and an empty one counts as none; the target
  // receives the whole list.
  if (!args.empty() && !args.front().empty()) location = args.front();
  std::optional<std::string> folder = launcher_folder();
  if (!folder) {
    (void)host.start_detached("explorer.exe", location_args(location), {});
    return 0;
  }
  std::optional<std::string> target = read_launch_target(*folder);
  // A bare name is a file in the current folder, never one found through PATH.
  if (target && target->find('/') == std::string::npos) *target = "./" + *target;
  // The checks run left to right, so nothing is started unless a regular file is there, and a
  // failed start falls through to recovery.
  if (target && is_regular_file(*target) && host.start_detached(*target, args, {})) return 0;
  recover_default_file_manager(host, open_registry, *folder, location);
  return 0;
}

}  // namespace nolvo::default_file_manager
