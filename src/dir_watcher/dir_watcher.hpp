#pragma once
// Folder watches for the interface: at most one non-recursive watch per folder key, shared by
// reference count, each with a thread that turns change notifications into "dir-change" events
// (throttled bursts, the folder's own disappearance and return).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/inotify.hpp"
#include "platform/path_policy.hpp"

namespace nolvo::dir_watcher {

inline constexpr std::string_view kLogTarget = "nolvo_file_manager_lib::dir_watcher";
inline constexpr std::string_view kDirChangeEvent = "dir-change";

// Delivers one event to the interface (the application handle's emit).
using EventSink = std::function<void(std::string_view event, const OrderedJson& payload)>;

struct WatchTimings {
  std::chrono::milliseconds wait{100};            // longest wait for a notification
  std::chrono::milliseconds throttle{300};        // least time between two events
  std::chrono::milliseconds existence_check{2000};  // how often the folder itself is looked at
};

// The table key of `path`: under Windows every '\' becomes '/'; nothing else changes.
std::string watch_key(std::string_view path, platform::PathPolicy policy = platform::kNativePathPolicy);

// The event word of a notification kind; absent for kinds that make no event.
std::optional<std::string_view> kind_word(platform::DirEventKind kind);

// The "dir-change" payload {watchedPath, changedPath, kind}.
OrderedJson dir_change_payload(std::string_view watched_path, std::string_view changed_path, std::string_view kind);

// Watches `path` (links followed) or shares its existing watch. Fails with "Path does not exist:
// {}", "Path is not a directory: {}", "Failed to create watcher for {}: {}" or "Failed to watch
// {}: {}"; nothing stays registered then.
Result<void> watch_directory(EventSink sink, std::string_view path, WatchTimings timings = {});

// Drops one reference; the last one stops the watch. Unknown paths change nothing.
Result<void> unwatch_directory(std::string_view path);

// Every watch key.
Result<std::vector<std::string>> get_watched_directories();

// Whether diagnostic lines are wanted: NVX_DIR_WATCHER_DIAG is exactly "1" now.
bool dir_watcher_diag_enabled();

}  // namespace nolvo::dir_watcher
