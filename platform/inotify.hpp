#pragma once
// Change notification for folders: non-recursive watches whose events go to a handler of the
// caller's own. On Linux every watcher shares one inotify instance (the per-user instance limit
// is 128), read by one dispatcher thread that routes each event by watch descriptor.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_error.hpp"

namespace nolvo::platform {

enum class DirEventKind {
  kCreate,
  kRemove,
  kModifyData,      // contents written
  kModifyName,      // renamed (either end)
  kModifyMetadata,  // attributes, times, owner
  kOther,
  // The watch of the path ended: the folder was removed or moved away (the path alone). A
  // folder made again at the path is watched only after watch() is called again.
  kWatchEnded,
};

struct DirEvent {
  DirEventKind kind = DirEventKind::kOther;
  std::vector<std::string> paths;  // the watched path joined with the item's name
};

// Called on the dispatcher thread, never after the watcher is gone; must not call back into
// the watcher. It is dropped (destroyed) early when the notification source dies.
using DirEventHandler = std::function<void(DirEvent event)>;

class FsWatcher {
 public:
  // A watcher delivering to `handler`. Fails when the shared instance cannot be set up.
  static SysResult<std::unique_ptr<FsWatcher>> create(DirEventHandler handler);

  // Ends every watch of this watcher; no call of its handler runs after this returns.
  ~FsWatcher();
  FsWatcher(const FsWatcher&) = delete;
  FsWatcher& operator=(const FsWatcher&) = delete;

  // Starts watching the direct children of `path`. Watching a path twice is one watch.
  SysResult<void> watch(std::string_view path);
  // Stops watching `path`; fails with 2 when it is not watched by this watcher.
  SysResult<void> unwatch(std::string_view path);

  struct Subscriber;

 private:
  explicit FsWatcher(std::shared_ptr<Subscriber> subscriber) : subscriber_(std::move(subscriber)) {}
  std::shared_ptr<Subscriber> subscriber_;
};

}  // namespace nolvo::platform
