#pragma once
// The user-data files at start: legacy names renamed, each file backed up or repaired, and their
// contents read once, early, for the interface's first request.

#include <atomic>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/mutex.hpp"
#include "host/core/app.hpp"
#include "runtime/once_cell.hpp"
#include "runtime/runtime.hpp"

namespace nolvo::startup_storage_bootstrap {

inline constexpr std::string_view kLogTarget = "nolvo_file_manager_lib::startup_storage_bootstrap";

enum class StorageRecovery { kRestoredFromBackup, kResetToDefaults };

// "restoredFromBackup" or "resetToDefaults".
std::string_view recovery_name(StorageRecovery recovery);

// One entry per file: userSettings, workspaces, userStats, extensions.
using StorageRepairOutcome = std::array<std::optional<StorageRecovery>, 4>;

struct StorageFileBootstrap {
  std::string path;    // '/' separators; empty when the data folder was not found
  std::string status;  // "ready", "missing", "invalid" or "error"
  Json data;           // the object when "ready", else null (keys sorted)
  std::optional<int64_t> schemaVersion;
  std::optional<std::string> error;
  std::optional<StorageRecovery> recovery;
};

struct StartupStorageBootstrap {
  std::array<StorageFileBootstrap, 4> files;  // userSettings, workspaces, userStats, extensions
};

OrderedJson to_json(const StorageFileBootstrap& file);
OrderedJson to_json(const StartupStorageBootstrap& bootstrap);

// The snapshot of this start, filled once. Callers that come while it is being filled wait for
// the one reading (a few small files) on the lock.
struct SnapshotCell {
  Mutex mutex;  // guards value
  std::optional<StartupStorageBootstrap> value NOLVO_GUARDED_BY(mutex);
};

// Kept in the shell's state store; the setup hook hands its members to the background task.
struct StartupStorageBootstrapState {
  std::shared_ptr<SnapshotCell> bootstrap = std::make_shared<SnapshotCell>();
  std::shared_ptr<std::atomic<bool>> first_request_served = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<runtime::OnceCell<StorageRepairOutcome>> repair_outcome =
      std::make_shared<runtime::OnceCell<StorageRepairOutcome>>();
};

// The user-data folder inside the application data folder; nothing when that is not found.
std::optional<std::string> user_data_dir(const host::AppHandle& app);

// Renames "workspaces.json" and "extensions.json" to their current names when only the old exists.
void migrate_legacy_storage_files(const host::AppHandle& app);

// Backs up a well-formed file, or moves a damaged one to ".corrupt" and restores its ".backup".
std::optional<StorageRecovery> repair_storage_file(const std::string& path);

// Repairs the four files in order; `paths` in the order of the outcome.
StorageRepairOutcome repair_storage_files(const std::array<std::string, 4>& paths);

// Repairs the files and records the outcome once; does nothing without a data folder.
void init_startup_storage_bootstrap_state(const host::AppHandle& app, const StartupStorageBootstrapState& state);

// One file's entry (recovery null); `schema_key` names the schema-version key, if any.
StorageFileBootstrap read_storage_file_status(const std::string& path, std::optional<std::string_view> schema_key);

StartupStorageBootstrap compute_startup_storage_bootstrap(const host::AppHandle& app);

// The snapshot of this start, computed once with the repair outcome in it.
StartupStorageBootstrap get_or_compute_storage_bootstrap(const StartupStorageBootstrapState& state,
                                                         const host::AppHandle& app);

// Background task of the setup hook: fills the snapshot before the interface asks.
runtime::Task<void> precompute_storage_bootstrap(StartupStorageBootstrapState state, host::AppHandle app);

// The command's body: the snapshot for the first request of the process, a fresh reading after.
runtime::Task<OrderedJson> get_startup_storage_bootstrap(StartupStorageBootstrapState state, host::AppHandle app);

}  // namespace nolvo::startup_storage_bootstrap
