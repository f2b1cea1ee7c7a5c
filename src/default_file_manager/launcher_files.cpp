/*
 * Installs and removes the default file manager launcher, which consists of an executable image
 * embedded in the program and a small file naming the program to start. Installing first compares
 * both files on disk with what they should hold and writes only when something differs. Removal
 * handles the current and the legacy folder through one routine that deletes the known files and
 * then the folder itself if it is empty. Missing files and folders are normal states here, while
 * other system errors are returned with the path in the message.
 */
#include "src/default_file_manager/launcher_files.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "src/default_file_manager/internal/registry_snapshot.hpp"
#include "src/file_operations/atomic_write.hpp"
#include "src/file_operations/result.hpp"

namespace nolvo::default_file_manager {
namespace {

// Neither file is anywhere near this large; a bigger one is not ours.
constexpr size_t kMaxLauncherFileBytes = 256u << 20;

std::string join(std::string_view folder, std::string_view name) { return fmt::format("{}/{}", folder, name); }

std::string shown_path(std::string_view path) { return unicode::lossy_utf8(path); }

Result<void> remove_launcher_in(const std::optional<std::string>& folder) {
  // With no folder known there is nothing to remove, so this is a success, whereas installing
  // fails in the same situation.
  if (!folder) return {};
  return remove_default_file_manager_launcher(*folder);
}

}  // namespace

Result<std::string> resolve_launch_target() {
  std::optional<std::string> path = platform::current_executable_path();
  if (!path) {
    // The lookup reports no cause, only an empty result, so the message borrows the system text
    // for a file that was not found.
    return fail(fmt::format("Failed to resolve executable path: {}",
                            platform::SysError{platform::win32::kFileNotFound}.to_string()));
  }
  return unicode::lossy_utf8(*path);
}

Result<std::optional<std::string>> read_file_if_exists(std::string_view path) {
  // At most 268435456 bytes are read; a longer file comes back cut to that length.
  platform::SysResult<std::string> bytes = platform::fs().read_file_prefix(path, kMaxLauncherFileBytes);
  if (!bytes) {
    if (platform::is_not_found(bytes.error())) return std::nullopt;
    return fail(fmt::format("Failed to read \"{}\": {}", shown_path(path), file_operations::system_error_text(bytes.error())));
  }
  return std::move(*bytes);
}

Result<bool> launcher_files_current(std::string_view target) {
  std::optional<std::string> folder = launcher_folder_of(LauncherKind::kCurrent);
  if (!folder) return fail(std::string(kNoLauncherLocalAppData));
  auto stored_target = read_file_if_exists(join(*folder, kLaunchTargetFileName));
  if (!stored_target) return std::unexpected(stored_target.error());
  // A missing or different target already means an install is needed, so the larger launcher image
  // is not read. An unreadable file is an error rather than a false.
  if (!*stored_target || **stored_target != target) return false;
  auto launcher = read_file_if_exists(join(*folder, kLauncherExecutableName));
  if (!launcher) return std::unexpected(launcher.error());
  std::string_view image = embedded_launcher_image();
  return *launcher && (*launcher)->size() == image.size() && **launcher == image;
}

Result<void> install_default_file_manager_launcher(std::string_view target) {
  Result<bool> current = launcher_files_current(target);
  if (!current) return std::unexpected(current.error());
  if (*current) return {};
  std::optional<std::string> folder = launcher_folder_of(LauncherKind::kCurrent);
  if (!folder) return fail(std::string(kNoLauncherLocalAppData));
  // The two writes are separate steps. If the second one fails, the new target stays beside the
  // old image; the next call finds that the image differs and writes both again.
  if (auto written = file_operations::write_file_atomically(join(*folder, kLaunchTargetFileName), target); !written) {
    return written;
  }
  std::string launcher = join(*folder, kLauncherExecutableName);
  if (auto written = file_operations::write_file_atomically(launcher, embedded_launcher_image()); !written) {
    return written;
  }
  // The atomic write leaves 0644; the launcher must be runnable on Linux.
  if (auto made = platform::make_executable(launcher); !made) {
    return fail(fmt::format("Failed to make \"{}\" executable: {}", shown_path(launcher),
                            file_operations::system_error_text(made.error())));
  }
  return {};
}

Result<void> remove_default_file_manager_launcher(std::string_view folder) {
  // The registry snapshot is deleted along with the launcher, so a caller that still needs it must
  // load it first. The first failure stops the loop and leaves the remaining files.
  for (std::string_view name : {kLauncherExecutableName, kLaunchTargetFileName, kSnapshotFileName}) {
    if (auto removed = remove_file_if_exists(join(folder, name)); !removed) return removed;
  }
  // Comes after the files, since only an empty folder can be removed. Other files inside make it
  // fail as not empty, which is accepted, and the folder stays with them.
  platform::SysResult<void> removed = platform::fs().remove_dir(folder);
  if (!removed && !platform::is_not_found(removed.error()) &&
      removed.error().code != platform::win32::kDirNotEmpty) {
    return fail(fmt::format("Failed to remove empty default file manager launcher directory \"{}\": {}", shown_path(folder),
                            file_operations::system_error_text(removed.error())));
  }
  return {};
}

Result<void> remove_current_launcher() { return remove_launcher_in(launcher_folder_of(LauncherKind::kCurrent)); }

Result<void> remove_legacy_launcher() { return remove_launcher_in(launcher_folder_of(LauncherKind::kLegacy)); }

}  // namespace nolvo::default_file_manager
