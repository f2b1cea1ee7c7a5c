#include "src/default_file_manager/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "src/default_file_manager/launcher_files.hpp"
#include "src/default_file_manager/internal/registry_keys.hpp"
#include "src/default_file_manager/verb_ownership.hpp"

namespace nolvo::default_file_manager {
namespace {

using Keys = std::vector<RegistryKeySnapshot>;
using LoadedSnapshot = Result<std::optional<DefaultFileManagerRegistrySnapshot>>;

enum class Owner { kNone, kCurrent, kLegacy };

constexpr std::string_view kChangedRefusal =
    "Registry entries changed after Nolvo File Manager became the default file manager. Refusing to overwrite "
    "external changes. Restore the previous default file manager via its own settings, or remove the Nolvo File "
    "Manager registry entries manually.";
constexpr std::string_view kNoSnapshotRefusal =
    "Nolvo File Manager owns the file manager registry commands, but no valid restore snapshot exists and the "
    "registry contains external values. Refusing to overwrite those values.";
constexpr std::string_view kRepairRefusal =
    "Nolvo File Manager owns the file manager registry commands, but its restore snapshot is missing or unreadable "
    "and the registry contains external values. The launcher was repaired, but the restore snapshot was left "
    "unchanged.";
constexpr std::string_view kLegacyChangedRefusal =
    "Legacy Nolvo File Manager registry commands contain changes not recorded in the restore snapshot. Refusing to "
    "migrate them automatically.";
constexpr std::string_view kLegacyExternalRefusal =
    "Legacy Nolvo File Manager registry commands contain external values. Refusing to migrate them without a "
    "restore snapshot.";

void print(const DefaultFileManagerContext& context, std::string_view format, std::string_view item) {
  if (context.print) context.print(fmt::format(fmt::runtime(format), item));
}

// Runs `fallible` and leaves with its error, else binds its value.
#define TRY_ASSIGN(name, expr)                                   \
  auto name##_result = (expr);                                   \
  if (!name##_result) return std::unexpected(name##_result.error()); \
  auto& name = *name##_result

Result<Owner> owner(const DefaultFileManagerContext& context) {
  TRY_ASSIGN(current, launcher_owns_verbs(context.registry, LauncherKind::kCurrent));
  if (current) return Owner::kCurrent;
  TRY_ASSIGN(legacy, launcher_owns_verbs(context.registry, LauncherKind::kLegacy));
  return legacy ? Owner::kLegacy : Owner::kNone;
}

// Steps shared by the default check and the open-with list: nothing when no launcher owns the verbs.
Result<std::optional<bool>> launcher_answer(const DefaultFileManagerContext& context) {
  if (context.packaged || context.portable) return std::optional<bool>(false);
  TRY_ASSIGN(current, launcher_owns_verbs(context.registry, LauncherKind::kCurrent));
  if (current) {
    TRY_ASSIGN(target, resolve_launch_target());
    TRY_ASSIGN(files_current, launcher_files_current(target));
    return std::optional<bool>(files_current);
  }
  TRY_ASSIGN(legacy, launcher_owns_verbs(context.registry, LauncherKind::kLegacy));
  if (legacy) return std::optional<bool>(true);
  return std::optional<bool>();
}

// Whether any verb command key holds the command of the current or the legacy launcher.
Result<bool> any_verb_runs_launcher(platform::Registry& registry) {
  for (LauncherKind kind : {LauncherKind::kCurrent, LauncherKind::kLegacy}) {
    TRY_ASSIGN(open, launcher_open_command(kind));
    TRY_ASSIGN(new_window, launcher_new_window_command(kind));
    const std::array<const std::string*, 3> commands = {&open, &open, &new_window};
    for (size_t i = 0; i < kVerbCommandKeys.size(); ++i) {
      TRY_ASSIGN(matches, registry_command_matches(registry, kVerbCommandKeys[i], *commands[i]));
      if (matches) return true;
    }
  }
  return false;
}

std::string roll_back_enable(const DefaultFileManagerContext& context, const Keys& rollback, const Error& error) {
  if (auto restored = restore_registry_roots(context.registry, rollback); !restored) {
    return fmt::format("{}; rollback failed: {}; launcher retained", error.message, restored.error().message);
  }
  if (auto removed = remove_current_launcher(); !removed) {
    return fmt::format("{}; launcher cleanup failed: {}", error.message, removed.error().message);
  }
  return error.message;
}

Result<void> restore_previous_registry_state(const DefaultFileManagerContext& context, const Keys& original,
                                             const Keys& live) {
  auto restored = restore_registry_roots(context.registry, original);
  if (restored) return {};
  if (auto back = restore_registry_roots(context.registry, live); !back) {
    return fail(fmt::format(
        "Failed to restore the previous default file manager: {}; rollback also failed: {}. The launcher was "
        "retained for recovery.",
        restored.error().message, back.error().message));
  }
  return fail(fmt::format(
      "Failed to restore the previous default file manager: {}. Nolvo File Manager registry entries were restored.",
      restored.error().message));
}

Result<void> repair_default_file_manager(const DefaultFileManagerContext& context) {
  TRY_ASSIGN(target, resolve_launch_target());
  if (auto installed = install_default_file_manager_launcher(target); !installed) return installed;
  LoadedSnapshot loaded = load_registry_snapshot(context.app_data_dir);
  if (loaded && *loaded) {
    if (auto written = write_registry_snapshot(**loaded); !written) return written;
    return remove_legacy_registry_backup(context.app_data_dir);
  }
  if (!loaded) {
    print(context,
          "Replacing unreadable registry snapshot after validating the active Nolvo File Manager registry state: {}",
          loaded.error().message);
  }
  TRY_ASSIGN(live, capture_registry_roots(context.registry));
  TRY_ASSIGN(owned, build_owned_registry_keys(LauncherKind::kCurrent));
  if (live != owned) return fail(std::string(kRepairRefusal));
  return write_registry_snapshot(new_registry_snapshot(target, live));
}

Result<bool> enable_default_file_manager(const DefaultFileManagerContext& context) {
  TRY_ASSIGN(current, launcher_owns_verbs(context.registry, LauncherKind::kCurrent));
  if (current) {
    if (auto repaired = repair_default_file_manager(context); !repaired) return std::unexpected(repaired.error());
    return is_default_file_manager(context);
  }
  TRY_ASSIGN(legacy, launcher_owns_verbs(context.registry, LauncherKind::kLegacy));
  LoadedSnapshot loaded = load_registry_snapshot(context.app_data_dir);
  std::optional<DefaultFileManagerRegistrySnapshot> snapshot;
  if (loaded) {
    snapshot = std::move(*loaded);
  } else if (legacy) {
    print(context, "Ignoring unreadable registry snapshot while migrating legacy Nolvo File Manager registry keys: {}",
          loaded.error().message);
  } else {
    return std::unexpected(loaded.error());
  }
  TRY_ASSIGN(rollback, capture_registry_roots(context.registry));

  Keys original;
  if (snapshot && snapshot->owned_keys == rollback) {
    original = snapshot->original_keys;
  } else if (snapshot) {
    if (legacy) return fail(std::string(kLegacyChangedRefusal));
    // While one of the verbs still runs a launcher of ours the integration is installed: the
    // live keys hold our own commands, and the snapshot keeps what the user had before.
    TRY_ASSIGN(ours, any_verb_runs_launcher(context.registry));
    original = ours ? snapshot->original_keys : rollback;
  } else if (legacy) {
    TRY_ASSIGN(legacy_owned, build_owned_registry_keys(LauncherKind::kLegacy));
    if (rollback != legacy_owned) return fail(std::string(kLegacyExternalRefusal));
    original = empty_registry_roots();
  } else {
    original = rollback;
  }

  TRY_ASSIGN(target, resolve_launch_target());
  if (auto installed = install_default_file_manager_launcher(target); !installed) {
    return std::unexpected(installed.error());
  }
  TRY_ASSIGN(open_command, launcher_open_command(LauncherKind::kCurrent));
  TRY_ASSIGN(new_window_command, launcher_new_window_command(LauncherKind::kCurrent));
  if (auto written = write_owned_verb_commands(context.registry, open_command, new_window_command); !written) {
    return fail(roll_back_enable(context, rollback, written.error()));
  }
  auto owned = capture_registry_roots(context.registry);
  if (!owned) return fail(roll_back_enable(context, rollback, owned.error()));
  DefaultFileManagerRegistrySnapshot record{1, unix_seconds_now(), target, std::move(original), std::move(*owned)};
  if (auto written = write_registry_snapshot(record); !written) {
    return fail(roll_back_enable(context, rollback, written.error()));
  }
  if (auto removed = remove_legacy_registry_backup(context.app_data_dir); !removed) {
    print(context, "Failed to remove migrated registry snapshot: {}", removed.error().message);
  }
  if (legacy) {
    if (auto removed = remove_legacy_launcher(); !removed) {
      print(context, "Failed to remove migrated default file manager launcher: {}", removed.error().message);
    }
  }
  return is_default_file_manager(context);
}

void remove_launcher_of(const DefaultFileManagerContext& context, Owner kind) {
  if (kind == Owner::kLegacy) {
    if (auto removed = remove_legacy_launcher(); !removed) {
      print(context, "Failed to remove legacy default file manager launcher: {}", removed.error().message);
    }
  } else if (auto removed = remove_current_launcher(); !removed) {
    print(context, "Failed to remove default file manager launcher: {}", removed.error().message);
  }
}

// Without a usable snapshot: the roots go only when they hold exactly the launcher's own keys.
Result<bool> safe_recovery(const DefaultFileManagerContext& context, Owner kind) {
  TRY_ASSIGN(live, capture_registry_roots(context.registry));
  TRY_ASSIGN(owned, build_owned_registry_keys(kind == Owner::kLegacy ? LauncherKind::kLegacy : LauncherKind::kCurrent));
  if (live != owned) return fail(std::string(kNoSnapshotRefusal));
  if (auto restored = restore_previous_registry_state(context, empty_registry_roots(), live); !restored) {
    return std::unexpected(restored.error());
  }
  if (auto removed = remove_registry_snapshot_files(context.app_data_dir); !removed) {
    return std::unexpected(removed.error());
  }
  remove_launcher_of(context, kind);
  return is_default_file_manager(context);
}

Result<bool> disable_default_file_manager(const DefaultFileManagerContext& context) {
  TRY_ASSIGN(kind, owner(context));
  LoadedSnapshot loaded = load_registry_snapshot(context.app_data_dir);
  if (loaded && *loaded) {
    const DefaultFileManagerRegistrySnapshot& snapshot = **loaded;
    TRY_ASSIGN(live, capture_registry_roots(context.registry));
    if (live != snapshot.owned_keys) return fail(std::string(kChangedRefusal));
    if (auto restored = restore_previous_registry_state(context, snapshot.original_keys, live); !restored) {
      return std::unexpected(restored.error());
    }
    if (auto removed = remove_registry_snapshot_files(context.app_data_dir); !removed) {
      return std::unexpected(removed.error());
    }
    remove_launcher_of(context, Owner::kCurrent);
    if (kind == Owner::kLegacy) remove_launcher_of(context, Owner::kLegacy);
    return is_default_file_manager(context);
  }
  if (kind == Owner::kNone) {
    if (!loaded) return std::unexpected(loaded.error());
    if (auto removed = remove_registry_snapshot_files(context.app_data_dir); !removed) {
      return std::unexpected(removed.error());
    }
    return false;
  }
  if (!loaded) {
    print(context, "Using safe snapshot recovery while disabling the default file manager: {}",
          loaded.error().message);
  }
  return safe_recovery(context, kind);
}

}  // namespace

Result<bool> is_default_file_manager(const DefaultFileManagerContext& context) {
  TRY_ASSIGN(answer, launcher_answer(context));
  if (answer) return *answer;
  LoadedSnapshot loaded = load_registry_snapshot(context.app_data_dir);
  if (!loaded) {
    print(context, "Ignoring unreadable registry snapshot: {}", loaded.error().message);
    return false;
  }
  if (!*loaded) return false;
  TRY_ASSIGN(live, capture_registry_roots(context.registry));
  return live == (*loaded)->owned_keys;
}

Result<bool> default_file_manager_launcher_active(const DefaultFileManagerContext& context) {
  TRY_ASSIGN(answer, launcher_answer(context));
  return answer.value_or(false);
}

Result<bool> set_default_file_manager(const DefaultFileManagerContext& context, bool enabled) {
  if (context.packaged) return fail(std::string(kPackagedRefusal));
  if (context.portable) return fail(std::string(kPortableRefusal));
  return enabled ? enable_default_file_manager(context) : disable_default_file_manager(context);
}

Result<void> migrate_legacy_default_file_manager(const DefaultFileManagerContext& context) {
  if (context.packaged || context.portable) return {};
  TRY_ASSIGN(current, launcher_owns_verbs(context.registry, LauncherKind::kCurrent));
  if (current) return repair_default_file_manager(context);
  TRY_ASSIGN(legacy, launcher_owns_verbs(context.registry, LauncherKind::kLegacy));
  bool reenable = legacy;
  if (!legacy) {
    LoadedSnapshot loaded = load_registry_snapshot(context.app_data_dir);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return {};
    TRY_ASSIGN(live, capture_registry_roots(context.registry));
    reenable = live == (*loaded)->owned_keys;
  }
  if (!reenable) return {};
  if (auto enabled = enable_default_file_manager(context); !enabled) return std::unexpected(enabled.error());
  return {};
}

}  // namespace nolvo::default_file_manager
