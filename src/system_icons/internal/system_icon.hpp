#pragma once
// The system icon of an item by its path, shared by key: one per extension for most files, one
// per path for folders and files that carry their own icon, kept in a 512-entry LRU cache. A
// missing file gets the icon of an empty probe file of its extension.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "platform/path_policy.hpp"
#include "src/system_icons/internal/icon_cache.hpp"
#include "src/system_icons/icon_loader.hpp"

namespace nolvo::system_icons {

inline constexpr size_t kIconCacheCapacity = 512;

// 8 to 256 (smaller sizes become 8, larger 256); 32 when not given.
uint16_t effective_icon_size(std::optional<uint16_t> size);

// "dir:{path}:{size}" for a folder; "path:{path}:{size}" for the extensions exe, dll, ico, lnk,
// scr, cpl, msi, appx, msix, and under POSIX for a file without extension; "ext:{extension}:{size}"
// otherwise (empty for none under Windows). Extensions are lower-cased in full Unicode; paths too
// under Windows, not under POSIX.
std::string icon_cache_key(platform::PathPolicy policy, std::string_view path, bool is_dir,
                           std::optional<std::string_view> extension, uint16_t size);

// "probe.{ext}" with the extension trimmed, stripped of leading dots and ASCII-lower-cased, when
// that is 1 to 16 ASCII letters, digits, '-' or '_'; else "probe.txt".
std::string probe_file_name(std::optional<std::string_view> extension);

// Where the program keeps its local data, nothing when it cannot be determined.
using LocalDirResolver = std::function<std::optional<std::string>()>;

class SystemIcons {
 public:
  SystemIcons(IconLoader& loader, LocalDirResolver local_dir,
              platform::PathPolicy policy = platform::kNativePathPolicy)
      : loader_(loader), local_dir_(std::move(local_dir)), policy_(policy) {}
  SystemIcons(const SystemIcons&) = delete;
  SystemIcons& operator=(const SystemIcons&) = delete;

  // The data URL of the item's icon, or nothing. Never an error. Callable from any thread; the
  // cache is locked only to look up and to insert, never while an icon is made.
  std::optional<std::string> get_system_icon(std::string_view path, bool is_dir,
                                             std::optional<std::string_view> extension,
                                             std::optional<uint16_t> size);

  // The "icon-probes" folder in the local data folder, created with its parents on the first
  // call; that outcome is kept ("Could not resolve local data directory", or the file system's
  // error text) and never retried.
  Result<std::string> ensure_icon_probe_dir();

  // The usable path whose icon stands for `path`: its canonical form, else the path itself;
  // nothing for a missing or unusable one. A relative path is taken from the working folder.
  std::optional<std::string> resolve_icon_source_path(std::string_view path);

 private:
  std::optional<std::string> source_for_file(std::string_view path, std::optional<std::string_view> extension);

  IconLoader& loader_;
  LocalDirResolver local_dir_;
  platform::PathPolicy policy_;
  Mutex cache_mu_;  // guards cache_
  IconCache cache_ NOLVO_GUARDED_BY(cache_mu_){kIconCacheCapacity};
  std::once_flag probe_once_;
  Result<std::string> probe_dir_ = fail("");  // set once under probe_once_
};

}  // namespace nolvo::system_icons
