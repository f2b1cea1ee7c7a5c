/*
 * Decides whether a path is remote, by its spelling and drive type under the Windows policy and by
 * the file-system type of its mount otherwise.
 */
#include "src/dir_size/internal/network_path.hpp"

#include <string>

#include "platform/dir_walk.hpp"
#include "platform/disks.hpp"

namespace nolvo::dir_size {

bool is_network_path(std::string_view path, platform::PathPolicy policy, const platform::NetworkDrives& letters) {
  if (path.empty()) return false;
  if (policy == platform::PathPolicy::Windows) {
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (path.size() < 2) return false;
    // Tested before the letter, so "\\?\C:\x" counts as a network path although it names a drive.
    if (sep(path[0]) && sep(path[1])) return true;
    char letter = path[0];
    bool ascii_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (!ascii_letter || path[1] != ':') return false;
    // The drive type of the root the letter names, the letter as written.
    return letters.drive_type(std::string{letter, ':', '\\'}) == platform::DriveType::kRemote;
  }
  std::optional<std::string> type = platform::mount_fs_type(path);
  // A path whose mount type is unknown counts as local.
  return type && platform::is_network_fs_type(*type);
}

}  // namespace nolvo::dir_size
