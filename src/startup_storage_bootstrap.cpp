/*
 * Prepares four JSON storage files at launch and serves their contents and state as one snapshot.
 * The intended path is migrate_legacy_storage_files, then init_startup_storage_bootstrap_state,
 * then get_or_compute_storage_bootstrap. Migration has to precede repair, or a file under its old
 * name is neither checked nor backed up; repair has to precede the first snapshot, or that
 * snapshot keeps null recoveries. The steps share StartupStorageBootstrapState, whose members are
 * shared pointers, so copies see the same snapshot and outcome. Files are matched by array
 * position alone, so storage_paths, the repair outcome and to_json must keep one order.
 */
#include "src/startup_storage_bootstrap.hpp"

#include <limits>
#include <utility>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "host/core/paths.hpp"
#include "platform/fs.hpp"
#include "src/file_operations/atomic_write.hpp"
#include "src/user_storage_files.hpp"

namespace nolvo::startup_storage_bootstrap {
namespace {

constexpr std::string_view kSchemaKey = "__schemaVersion";

// Adds a separator only when one is needed: "/a" and "/a/" with "b" both give "/a/b", and an empty
// dir gives just "b".
std::string join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::array<std::string, 4> storage_paths(const std::string& user_data) {
  const auto& names = user_storage_files::load_user_storage_files_config().fileNames;
  return {join(user_data, names.userSettings), join(user_data, names.workspaces), join(user_data, names.userStats),
          join(user_data, names.extensions)};
}

platform::SysResult<std::string> read_all(const std::string& path) {
  // The size limit is the largest size_t, so the prefix read covers the whole file.
  return platform::fs().read_file_prefix(path, std::numeric_limits<size_t>::max());
}

// The file's bytes when they are a JSON object (no byte-order mark, valid UTF-8).
bool is_json_object(std::string_view bytes) {
  auto value = parse_json_strict(bytes);
  return value && value->is_object();
}

// Any metadata failure counts as absent, not only a missing file. Links are followed, so a
// dangling link is absent too.
bool exists(const std::string& path) { return platform::fs().metadata(path, platform::Follow::kYes).has_value(); }

}  // namespace

std::string_view recovery_name(StorageRecovery recovery) {
  return recovery == StorageRecovery::kRestoredFromBackup ? "restoredFromBackup" : "resetToDefaults";
}

OrderedJson to_json(const StorageFileBootstrap& file) {
  OrderedJson out;
  out["path"] = file.path;
  out["status"] = file.status;
  out["data"] = OrderedJson(file.data);
  // Unset optionals are written as null instead of being left out, so each entry carries the same
  // six keys.
  out["schemaVersion"] = file.schemaVersion ? OrderedJson(*file.schemaVersion) : OrderedJson(nullptr);
  out["error"] = file.error ? OrderedJson(*file.error) : OrderedJson(nullptr);
  out["recovery"] = file.recovery ? OrderedJson(recovery_name(*file.recovery)) : OrderedJson(nullptr);
  return out;
}

OrderedJson to_json(const StartupStorageBootstrap& bootstrap) {
  return OrderedJson{{"userSettings", to_json(bootstrap.files[0])},
                     {"workspaces", to_json(bootstrap.files[1])},
                     {"userStats", to_json(bootstrap.files[2])},
                     {"extensions", to_json(bootstrap.files[3])}};
}

std::optional<std::string> user_data_dir(const host::AppHandle& app) {
  auto data = host::resolve_app_dir(app.context().config, host::AppDirKind::kData);
  if (!data) return std::nullopt;
  return join(*data, user_storage_files::load_user_storage_files_config().userDataDirName);
}

void migrate_legacy_storage_files(const host::AppHandle& app) {
  auto dir = user_data_dir(app);
  if (!dir) return;
  const auto& config = user_storage_files::load_user_storage_files_config();
  // Only these two files have a legacy name to move from; the other two are not touched here.
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {config.legacyFileNames.workspaces, config.fileNames.workspaces},
      {config.legacyFileNames.extensions, config.fileNames.extensions},
  };
  for (const auto& [legacy, current] : pairs) {
    std::string old_path = join(*dir, legacy);
    std::string new_path = join(*dir, current);
    bool new_exists = exists(new_path);
    bool old_exists = exists(old_path);
    // With both present the old file stays where it is, since renaming it would replace the newer
    // data.
    if (new_exists && old_exists) {
      log::warn(kLogTarget, "Both legacy and new storage files exist: '{}' and '{}'. Using '{}'.", old_path, new_path,
                new_path);
    } else if (old_exists) {
      if (auto r = platform::fs().rename(old_path, new_path, platform::RenameMode::Replace); !r) {
        log::error(kLogTarget, "Failed to rename legacy storage file '{}' to '{}': {}", old_path, new_path,
                   r.error().to_string());
      }
    }
  }
}

std::optional<StorageRecovery> repair_storage_file(const std::string& path) {
  auto bytes = read_all(path);
  if (!bytes) {
    if (!platform::is_not_found(bytes.error())) {
      log::warn(kLogTarget, "Failed to read storage file '{}': {}", path, bytes.error().to_string());
    }
    return std::nullopt;
  }
  const std::string backup = path + ".backup";
  // The backup is overwritten only after the file passed this check, so a damaged file can't
  // destroy the last good copy. The bytes already in memory are written, so what was checked is
  // exactly what is saved. A failed backup is only logged, as the file itself is still good.
  if (is_json_object(*bytes)) {
    if (auto r = file_operations::write_file_atomically(backup, *bytes); !r) {
      log::warn(kLogTarget, "Failed to back up storage file '{}': {}", path, r.error().message);
    }
    return std::nullopt;
  }
  // The damaged content is set aside before anything is written to path, so a restore doesn't
  // erase it. Replace means that only the latest ".corrupt" is kept.
  if (auto r = platform::fs().rename(path, path + ".corrupt", platform::RenameMode::Replace); !r) {
    log::error(kLogTarget, "Failed to move damaged storage file '{}' aside: {}", path, r.error().to_string());
    return StorageRecovery::kResetToDefaults;
  }
  // The backup must pass the same test as the file: a backup holding "[2]" parses but is not an
  // object, so it is not restored.
  if (auto saved = read_all(backup); saved && is_json_object(*saved)) {
    if (auto r = file_operations::write_file_atomically(path, *saved); r) {
      log::warn(kLogTarget, "Storage file '{}' was damaged and was restored from its backup", path);
      return StorageRecovery::kRestoredFromBackup;
    } else {
      log::error(kLogTarget, "Failed to restore storage file '{}' from backup: {}", path, r.error().message);
    }
  }
  log::warn(kLogTarget, "Storage file '{}' was damaged and had no usable backup, so it was reset", path);
  return StorageRecovery::kResetToDefaults;
}

StorageRepairOutcome repair_storage_files(const std::array<std::string, 4>& paths) {
  StorageRepairOutcome outcome;
  for (size_t i = 0; i < paths.size(); ++i) outcome[i] = repair_storage_file(paths[i]);
  return outcome;
}

void init_startup_storage_bootstrap_state(const host::AppHandle& app, const StartupStorageBootstrapState& state) {
  auto dir = user_data_dir(app);
  if (!dir) return;
  auto outcome = repair_storage_files(storage_paths(*dir));
  // Only the first outcome is kept. A repeated run would find a restored file well-formed and
  // report nothing, which would hide the recovery.
  if (!state.repair_outcome->get()) state.repair_outcome->set(outcome);
}

StorageFileBootstrap read_storage_file_status(const std::string& path, std::optional<std::string_view> schema_key) {
  StorageFileBootstrap entry;
  // The reported path is made valid UTF-8 for the JSON reply; the reading below uses the original
  // bytes of the path.
  entry.path = unicode::lossy_utf8(path);
  auto bytes = read_all(path);
  if (!bytes) {
    // A missing file is a normal state and gets no error text; other read failures do.
    entry.status = platform::is_not_found(bytes.error()) ? "missing" : "error";
    if (entry.status == "error") entry.error = bytes.error().to_string();
    return entry;
  }
  // Tested ahead of the parser so that a wrong encoding is reported as "error", while text that is
  // merely bad JSON becomes "invalid".
  if (!unicode::is_valid_utf8(*bytes)) {
    entry.status = "error";
    entry.error = "stream did not contain valid UTF-8";
    return entry;
  }
  std::string parse_error;
  auto value = parse_json_strict(*bytes, &parse_error);
  if (!value) {
    entry.status = "invalid";
    entry.error = std::move(parse_error);
    return entry;
  }
  if (!value->is_object()) {
    entry.status = "invalid";
    entry.error = "Expected a JSON object";
    return entry;
  }
  entry.status = "ready";
  if (schema_key) {
    auto it = value->find(*schema_key);
    if (it != value->end()) {
      // Values above the int64_t maximum would not survive the cast, so they leave schemaVersion
      // empty: 9223372036854775807 is kept, 18446744073709551615 is not. Negative integers such as
      // -7 take the second branch, and 3.0 or "3" match neither. The status stays "ready" in all
      // these cases.
      if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) entry.schemaVersion = static_cast<int64_t>(v);
      } else if (it->is_number_integer()) {
        entry.schemaVersion = it->get<int64_t>();
      }
    }
  }
  // Moved last, because the iterator above points into value.
  entry.data = std::move(*value);
  return entry;
}

StartupStorageBootstrap compute_startup_storage_bootstrap(const host::AppHandle& app) {
  StartupStorageBootstrap out;
  auto data = host::resolve_app_dir(app.context().config, host::AppDirKind::kData);
  if (!data) {
    // Without a data folder the reply still has its four entries, each with an empty path and the
    // same error.
    for (auto& file : out.files) {
      file.status = "error";
      file.error = "Failed to resolve app data dir: " + data.error().message;
    }
    return out;
  }
  auto dir = join(*data, user_storage_files::load_user_storage_files_config().userDataDirName);
  auto paths = storage_paths(dir);
  for (size_t i = 0; i < paths.size(); ++i) {
    // Only the first two paths, userSettings and workspaces, are searched for a schema version.
    out.files[i] = read_storage_file_status(paths[i], i < 2 ? std::optional(kSchemaKey) : std::nullopt);
  }
  return out;
}

namespace {

StartupStorageBootstrap snapshot_with_outcome(const StartupStorageBootstrapState& state, const host::AppHandle& app) {
  // Null when no repair was recorded, for example because the data folder was not found; the
  // recoveries then stay empty.
  const StorageRepairOutcome* outcome = state.repair_outcome->get();
  StartupStorageBootstrap bootstrap = compute_startup_storage_bootstrap(app);
  if (outcome) {
    for (size_t i = 0; i < bootstrap.files.size(); ++i) bootstrap.files[i].recovery = (*outcome)[i];
  }
  return bootstrap;
}


}  // namespace

StartupStorageBootstrap get_or_compute_storage_bootstrap(const StartupStorageBootstrapState& state,
                                                         const host::AppHandle& app) {
  // The lock is held through the file reading, so a caller arriving meanwhile waits and then gets
  // a copy of the finished snapshot instead of reading again.
  MutexLock lock(&state.bootstrap->mutex);
  if (!state.bootstrap->value) state.bootstrap->value = snapshot_with_outcome(state, app);
  return *state.bootstrap->value;
}

// Both parameters are taken by value so that the coroutine frame owns them; the shared pointers
// keep the snapshot cell alive until the task has run.
runtime::Task<void> precompute_storage_bootstrap(StartupStorageBootstrapState state, host::AppHandle app) {
  get_or_compute_storage_bootstrap(state, app);
  co_return;
}

runtime::Task<OrderedJson> get_startup_storage_bootstrap(StartupStorageBootstrapState state, host::AppHandle app) {
  // exchange returns the previous value, so exactly one request sees false, even when several
  // arrive together. That one gets the snapshot with its recoveries, waiting if the background
  // task is still filling it. Later ones read the files anew and carry no recovery, so a repair is
  // reported once.
  bool served = state.first_request_served->exchange(true);
  if (served) co_return to_json(compute_startup_storage_bootstrap(app));
  co_return to_json(get_or_compute_storage_bootstrap(state, app));
}

}  // namespace nolvo::startup_storage_bootstrap
