#include "platform/inotify.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/mutex.hpp"
#include "platform/thread.hpp"

namespace nolvo::platform {
namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF;

DirEventKind kind_of(uint32_t mask) {
  if (mask & IN_CREATE) return DirEventKind::kCreate;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return DirEventKind::kRemove;
  if (mask & IN_MODIFY) return DirEventKind::kModifyData;
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return DirEventKind::kModifyName;
  if (mask & IN_ATTRIB) return DirEventKind::kModifyMetadata;
  return DirEventKind::kOther;
}

std::string join_name(const std::string& dir, std::string_view name) {
  if (name.empty()) return dir;
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

// One watch of one watcher, by the descriptor inotify gave it. `serial` tells apart two uses of
// one descriptor number (the kernel may hand it out again once a watch is gone).
struct WatchRef {
  int wd;
  uint64_t serial;
};

class InotifyHub;

struct FsWatcher::Subscriber {
  std::shared_ptr<InotifyHub> hub;
  // Both guarded by the hub's mutex.
  DirEventHandler handler;
  std::map<std::string, WatchRef, std::less<>> watches;
};

// The shared inotify instance and its dispatcher thread.
class InotifyHub : public std::enable_shared_from_this<InotifyHub> {
 public:
  // The live instance, set up on first use and again after a previous one died.
  static SysResult<std::shared_ptr<InotifyHub>> get();

  explicit InotifyHub(int fd) : fd_(fd) {}

  ~InotifyHub() {
    if (fd_ >= 0) ::close(fd_);
  }

  void add_subscriber(FsWatcher::Subscriber* s) {
    MutexLock lock(&mutex_);
    subscribers_.insert(s);
  }

  void remove_subscriber(FsWatcher::Subscriber* s) {
    MutexLock lock(&mutex_);
    for (auto& [path, ref] : s->watches) drop_use(s, path, ref);
    s->watches.clear();
    subscribers_.erase(s);
    s->handler = nullptr;
  }

  SysResult<void> watch(FsWatcher::Subscriber* s, std::string_view path) {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    MutexLock lock(&mutex_);
    if (dead_) return sys_fail(win32::kIoDevice);
    if (auto it = s->watches.find(path); it != s->watches.end()) {
      if (is_live(it->second)) return {};
      s->watches.erase(it);  // the kernel ended that watch (the folder went away)
    }
    std::string owned(path);
    int wd = ::inotify_add_watch(fd_, owned.c_str(), kWatchMask);
    if (wd < 0) return std::unexpected(from_errno(errno, FsOp::kOpen, path));
    // Two paths can name one folder: inotify gives them the same descriptor, counted per use.
    auto [it, inserted] = descriptors_.try_emplace(wd);
    if (inserted) it->second.serial = ++next_serial_;
    it->second.uses.push_back({s, owned});
    s->watches.emplace(std::move(owned), WatchRef{wd, it->second.serial});
    return {};
  }

  SysResult<void> unwatch(FsWatcher::Subscriber* s, std::string_view path) {
    MutexLock lock(&mutex_);
    auto it = s->watches.find(path);
    if (it == s->watches.end()) return sys_fail(win32::kFileNotFound);
    drop_use(s, it->first, it->second);
    s->watches.erase(it);
    return {};
  }

 private:
  struct Use {
    FsWatcher::Subscriber* subscriber;
    std::string path;
  };
  struct Descriptor {
    uint64_t serial = 0;
    std::vector<Use> uses;
  };

  bool is_live(WatchRef ref) const NOLVO_REQUIRES(mutex_) {
    auto it = descriptors_.find(ref.wd);
    return it != descriptors_.end() && it->second.serial == ref.serial;
  }

  // Removes the kernel watch with its last use.
  void drop_use(FsWatcher::Subscriber* s, const std::string& path, WatchRef ref) NOLVO_REQUIRES(mutex_) {
    auto it = descriptors_.find(ref.wd);
    if (it == descriptors_.end() || it->second.serial != ref.serial) return;  // already gone
    auto& uses = it->second.uses;
    for (auto u = uses.begin(); u != uses.end(); ++u) {
      if (u->subscriber == s && u->path == path) {
        uses.erase(u);
        break;
      }
    }
    if (uses.empty()) {
      ::inotify_rm_watch(fd_, ref.wd);
      descriptors_.erase(it);
    }
  }

  void dispatch() {
    set_current_thread_name("fs-watch");
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      MutexLock lock(&mutex_);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        deliver(*event);
      }
    }
    // The source is dead: every handler goes, which tells its owner.
    MutexLock lock(&mutex_);
    dead_ = true;
    descriptors_.clear();
    for (FsWatcher::Subscriber* s : subscribers_) s->handler = nullptr;
  }

  void deliver(const inotify_event& event) NOLVO_REQUIRES(mutex_) {
    auto it = descriptors_.find(event.wd);
    if (it == descriptors_.end()) return;
    if (event.mask & IN_IGNORED) {
      // The kernel ended the watch: the folder is gone (an unwatched descriptor is erased already).
      for (const Use& use : it->second.uses) send(use, DirEventKind::kWatchEnded, {});
      descriptors_.erase(it);
      return;
    }
    DirEventKind kind = kind_of(event.mask);
    if (kind == DirEventKind::kOther) return;
    std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
    for (const Use& use : it->second.uses) send(use, kind, name);
    // A folder moved away is no longer at the watched path: its watch ends (IN_IGNORED follows).
    if (event.mask & IN_MOVE_SELF) ::inotify_rm_watch(fd_, event.wd);
  }

  // Requires mutex_.
  static void send(const Use& use, DirEventKind kind, std::string_view name) {
    if (!use.subscriber->handler) return;
    use.subscriber->handler(DirEvent{kind, {join_name(use.path, name)}});
  }

  const int fd_;
  Mutex mutex_;  // guards every member below; taken after InotifyHub::get's lock
  bool dead_ NOLVO_GUARDED_BY(mutex_) = false;
  uint64_t next_serial_ NOLVO_GUARDED_BY(mutex_) = 0;
  std::unordered_map<int, Descriptor> descriptors_ NOLVO_GUARDED_BY(mutex_);
  std::set<FsWatcher::Subscriber*> subscribers_ NOLVO_GUARDED_BY(mutex_);
};

SysResult<std::shared_ptr<InotifyHub>> InotifyHub::get() {
  static Mutex mutex;  // guards live; taken before the hub's own lock
  static std::weak_ptr<InotifyHub> live;
  MutexLock lock(&mutex);
  if (auto hub = live.lock()) {
    MutexLock hub_lock(&hub->mutex_);
    if (!hub->dead_) return hub;
  }
  int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return std::unexpected(from_errno(errno, FsOp::kGeneric));
  auto hub = std::make_shared<InotifyHub>(fd);
  // The dispatcher keeps the instance alive for as long as it reads from it. Detached: one
  // instance serves every watcher of the process and is read until the process ends.
  std::thread([hub] { hub->dispatch(); }).detach();
  live = hub;
  return hub;
}

SysResult<std::unique_ptr<FsWatcher>> FsWatcher::create(DirEventHandler handler) {
  auto hub = InotifyHub::get();
  if (!hub) return forward_error(hub);
  auto subscriber = std::make_shared<Subscriber>();
  subscriber->hub = std::move(*hub);
  subscriber->handler = std::move(handler);
  subscriber->hub->add_subscriber(subscriber.get());
  return std::unique_ptr<FsWatcher>(new FsWatcher(std::move(subscriber)));
}

FsWatcher::~FsWatcher() { subscriber_->hub->remove_subscriber(subscriber_.get()); }

SysResult<void> FsWatcher::watch(std::string_view path) { return subscriber_->hub->watch(subscriber_.get(), path); }

SysResult<void> FsWatcher::unwatch(std::string_view path) {
  return subscriber_->hub->unwatch(subscriber_.get(), path);
}

}  // namespace nolvo::platform
