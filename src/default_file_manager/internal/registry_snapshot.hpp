#pragma once
// The registry snapshot: what the three folder-verb key trees held before the program took them
// over, and what it wrote, stored as one JSON file in the launcher folder. The launcher program
// reads and writes the same file with the same rules.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace nolvo::default_file_manager {

// Snapshot files larger than this are not read (a damaged or foreign file).
inline constexpr size_t kMaxSnapshotBytes = 64u << 20;

// The three roots below HKEY_CURRENT_USER, in this order.
inline constexpr std::array<std::string_view, 3> kRegistryRoots = {
    "SOFTWARE\\Classes\\Folder\\shell\\open",
    "SOFTWARE\\Classes\\Folder\\shell\\explore",
    "SOFTWARE\\Classes\\CLSID\\{52205fd8-5dfb-447d-801a-d0b52f2e83e1}",
};

inline constexpr std::string_view kLauncherFolderName = "com.nolvo-file-manager.default-file-manager";
inline constexpr std::string_view kSnapshotFileName = "registry-snapshot.json";
inline constexpr std::string_view kLegacySnapshotFileName = "default-file-manager-registry-backup.json";

struct RegistryValueSnapshot {
  std::string name;        // empty: the key's default value
  std::string value_type;  // one of the twelve type names
  std::string bytes;       // the data as stored

  friend bool operator==(const RegistryValueSnapshot&, const RegistryValueSnapshot&) = default;
};

struct RegistryKeySnapshot {
  std::string path;  // below HKEY_CURRENT_USER, joined with '\'
  bool existed = false;
  std::vector<RegistryValueSnapshot> values;  // ascending byte order of name
  std::vector<RegistryKeySnapshot> subkeys;   // ascending byte order of subkey name

  friend bool operator==(const RegistryKeySnapshot&, const RegistryKeySnapshot&) = default;
};

struct DefaultFileManagerRegistrySnapshot {
  uint32_t version = 1;
  uint64_t created_at_unix_seconds = 0;
  std::string executable_path;
  std::vector<RegistryKeySnapshot> original_keys;
  std::vector<RegistryKeySnapshot> owned_keys;

  friend bool operator==(const DefaultFileManagerRegistrySnapshot&,
                         const DefaultFileManagerRegistrySnapshot&) = default;
};

// The type number of a type name ("REG_NONE" 0 .. "REG_QWORD" 11), and back.
std::optional<uint32_t> registry_type_number(std::string_view type_name);
std::optional<std::string_view> registry_type_name(uint32_t type_number);

// Whole seconds since 1970 UTC; 0 when the clock is earlier.
uint64_t unix_seconds_now();

// The three roots as keys that did not exist.
std::vector<RegistryKeySnapshot> empty_registry_roots();
// Version 1, now, the given path and owned keys, and empty_registry_roots() as the original keys.
DefaultFileManagerRegistrySnapshot new_registry_snapshot(std::string executable_path,
                                                         std::vector<RegistryKeySnapshot> owned_keys);

bool key_tree_within_root(const RegistryKeySnapshot& key, std::string_view root);
// Exactly the three roots in order, each tree within its root.
bool validate_registry_roots(const std::vector<RegistryKeySnapshot>& keys);
bool validate_registry_snapshot(const DefaultFileManagerRegistrySnapshot& snapshot);

// The stored text: two-space indented JSON, no final line break. Fails only on text that is not
// UTF-8.
Result<std::string> serialize_registry_snapshot(const DefaultFileManagerRegistrySnapshot& snapshot);
// Strict read of the stored text: every member required, none twice, unknown ones ignored,
// nothing after the object. The error is the parser's message (validity is not checked here).
Result<DefaultFileManagerRegistrySnapshot> parse_registry_snapshot(std::string_view text);

// "$LOCALAPPDATA/<launcher folder>" and the snapshot file in it; nothing when LOCALAPPDATA is unset.
std::optional<std::string> launcher_folder();
std::optional<std::string> registry_snapshot_path();

// The per-user application data folder of the program, or the resolver's message.
using AppDataDirResolver = std::function<Result<std::string>()>;

inline constexpr std::string_view kNoLocalAppData =
    "Failed to resolve LOCALAPPDATA for the default file manager registry snapshot";

// Writes the snapshot atomically into the launcher folder, creating it. Defined in the main
// program's library (snapshot_write.cpp): the launcher program never writes a snapshot.
Result<void> write_registry_snapshot(const DefaultFileManagerRegistrySnapshot& snapshot);
// Nothing when the file's metadata cannot be read; else the valid snapshot or an error text.
Result<std::optional<DefaultFileManagerRegistrySnapshot>> read_registry_snapshot_file(std::string_view path);
// The current file, falling back to the legacy one when the current is missing or unreadable.
Result<std::optional<DefaultFileManagerRegistrySnapshot>> load_registry_snapshot(
    const AppDataDirResolver& app_data_dir);
// A missing file is no error.
Result<void> remove_file_if_exists(std::string_view path);
Result<void> remove_registry_snapshot_files(const AppDataDirResolver& app_data_dir);
Result<void> remove_legacy_registry_backup(const AppDataDirResolver& app_data_dir);

}  // namespace nolvo::default_file_manager
