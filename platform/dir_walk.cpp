#include "platform/dir_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace nolvo::platform {
namespace {

// The listing hook of tests; `g_hook_set` keeps the lock off the normal path.
std::atomic<bool> g_hook_set{false};
std::mutex g_hook_mutex;  // guards g_hook
ScopedListingHook::Hook g_hook;

std::optional<SysError> run_hook(std::string_view path) {
  if (!g_hook_set.load(std::memory_order_acquire)) return std::nullopt;
  ScopedListingHook::Hook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  return hook ? hook(path) : std::nullopt;
}

DIR* as_dir(void* p) { return static_cast<DIR*>(p); }

// Undoes the octal escapes (\040 for a space) of a mountinfo field.
std::string unescape_mount_field(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

bool mount_holds(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") return !path.empty() && path.front() == '/';
  if (!path.starts_with(mount_point)) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

SysResult<SizeListing> SizeListing::open(const std::string& path, Follow follow) {
  if (has_nul(path)) return sys_fail(win32::kInvalidName);
  if (auto injected = run_hook(path)) return std::unexpected(*injected);
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow == Follow::No ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int err = errno;
    return std::unexpected(from_errno(err, FsOp::Open, path));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(from_errno(err, FsOp::Open, path));
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return std::unexpected(from_errno(err, FsOp::Open, path));
  }
  return SizeListing(dir, static_cast<uint64_t>(st.st_dev));
}

SizeListing::SizeListing(SizeListing&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)), device_(other.device_), failed_(other.failed_) {}

SizeListing& SizeListing::operator=(SizeListing&& other) noexcept {
  if (this != &other) {
    if (dir_ != nullptr) ::closedir(as_dir(dir_));
    dir_ = std::exchange(other.dir_, nullptr);
    device_ = other.device_;
    failed_ = other.failed_;
  }
  return *this;
}

SizeListing::~SizeListing() {
  if (dir_ != nullptr) ::closedir(as_dir(dir_));
}

bool SizeListing::next(WalkEntry& entry) {
  if (dir_ == nullptr || failed_) return false;
  DIR* dir = as_dir(dir_);
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno == 0) return false;
      failed_ = true;
      entry = WalkEntry{};
      return true;
    }
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    entry = WalkEntry{name, WalkEntryKind::Unreadable, 0};
    if (d->d_type == DT_LNK) {
      entry.kind = WalkEntryKind::Link;
      return true;
    }
    struct stat st;
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (S_ISLNK(st.st_mode)) {
      entry.kind = WalkEntryKind::Link;
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = static_cast<uint64_t>(st.st_dev) == device_ ? WalkEntryKind::Directory : WalkEntryKind::Link;
    } else {
      entry.kind = WalkEntryKind::File;
      entry.size = static_cast<uint64_t>(st.st_size);
    }
    return true;
  }
}

ScopedListingHook::ScopedListingHook(Hook hook) {
  std::lock_guard lock(g_hook_mutex);
  previous_ = std::exchange(g_hook, std::move(hook));
  g_hook_set.store(static_cast<bool>(g_hook), std::memory_order_release);
}

ScopedListingHook::~ScopedListingHook() {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(previous_);
  g_hook_set.store(static_cast<bool>(g_hook), std::memory_order_release);
}

std::optional<std::string> mount_fs_type(std::string_view path) {
  if (has_nul(path)) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  std::string target(real.get());
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return std::nullopt;
  std::optional<std::string> best_type;
  size_t best_length = 0;
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, dev, root, mount_point;
    if (!(fields >> id >> parent >> dev >> root >> mount_point)) continue;
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    if (!(tail >> type)) continue;
    std::string point = unescape_mount_field(mount_point);
    // Later lines mount over earlier ones at the same point, so ties go to the later line.
    if (mount_holds(point, target) && point.size() >= best_length) {
      best_length = point.size();
      best_type = std::move(type);
    }
  }
  return best_type;
}

void lower_current_thread_priority() {
  auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, tid, std::min(current + 5, 19));
}

}  // namespace nolvo::platform
