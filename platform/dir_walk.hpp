#pragma once
// Folder listings for counting sizes, and the small OS facts a size walk needs.
//
// readdir gives kinds but no sizes on Linux, so each non-folder entry costs one
// fstatat(AT_SYMLINK_NOFOLLOW). Links are reported as links and never followed below the listed
// folder. A folder on another device (a mount point) is reported as a link too, the way Windows
// reports a volume mounted into a folder as a junction.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::platform {

enum class WalkEntryKind {
  kFile,        // anything that is neither a folder nor a link; `size` is set
  kDirectory,   // a folder on the same device as the listed folder
  kLink,        // a symbolic link or a mount point: neither counted nor entered
  kUnreadable,  // the entry could not be examined
};

struct WalkEntry {
  std::string_view name;  // valid until the next call of next()
  WalkEntryKind kind = WalkEntryKind::kUnreadable;
  uint64_t size = 0;
};

// One open folder listing. Move-only; closes the folder when it goes.
class SizeListing {
 public:
  // Opens the real folder at `path`. With Follow::kNo a link at `path` itself is refused. Callers
  // go through fs().open_size_listing, so that tests can slow or fail a listing.
  static SysResult<SizeListing> open(const std::string& path, Follow follow);

  SizeListing(SizeListing&& other) noexcept;
  SizeListing& operator=(SizeListing&& other) noexcept;
  ~SizeListing();

  // The next entry, without "." and ".."; false at the end (a read error also ends the listing
  // and is reported once as an Unreadable entry before that).
  bool next(WalkEntry& entry);

 private:
  SizeListing(void* dir, uint64_t device) : dir_(dir), device_(device) {}

  void* dir_ = nullptr;  // DIR*
  uint64_t device_ = 0;  // device of the listed folder
  bool failed_ = false;  // a read error was reported
};

// The file-system type of the mount that holds `path` (links followed), from
// /proc/self/mountinfo; nothing when it cannot be told.
std::optional<std::string> mount_fs_type(std::string_view path);

// Lowers the calling thread's scheduling priority a little (nice +5). Failures are ignored.
void lower_current_thread_priority();

}  // namespace nolvo::platform
