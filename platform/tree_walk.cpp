/*
 * Walks a tree one item per call, holding the path of entered folders as a stack of frames, each
 * with an open listing or names read ahead. An accepted folder within the depth limit is parked in
 * pending_dir_ and opened before any further entry is read, which gives pre-order without
 * recursion. Opening one may first drain an older listing into memory to stay within the
 * descriptor bound. Failures below the root become error items and the walk goes on past them. A
 * process-wide fault hook is asked before a folder is opened.
 */
#include "platform/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/internal/statx_metadata.hpp"

namespace nolvo::platform {
namespace {

std::atomic<const ScopedListingFault::Fault*> g_fault{nullptr};

std::optional<SysError> injected_fault(std::string_view path) {
  const ScopedListingFault::Fault* fault = g_fault.load(std::memory_order_acquire);
  if (fault == nullptr) return std::nullopt;
  return (*fault)(path);
}

unsigned stat_mask(const TreeWalkOptions& options) {
  return options.created_time ? STATX_BASIC_STATS | STATX_BTIME : STATX_BASIC_STATS;
}
// O_NOFOLLOW makes the open fail if the folder was replaced by a link after it was stat-ed.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

uint64_t device_of(const struct statx& stx) { return makedev(stx.stx_dev_major, stx.stx_dev_minor); }

std::string join_name(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  // A root of "/" already ends in the separator, so its entry "etc" becomes "/etc" and not
  // "//etc".
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

struct TreeWalker::Frame {
  std::string path;
  size_t depth = 0;  // of the folder itself
  DIR* dir = nullptr;
  std::vector<std::string> rest;  // listing read ahead when the folder was closed early
  size_t rest_at = 0;
  bool failed = false;  // a read error was reported

  // Closes listings still open when a walk is abandoned before its end.
  ~Frame() {
    if (dir != nullptr) ::closedir(dir);
  }
};

TreeWalker::TreeWalker(std::string root, TreeWalkOptions options, TreeWalkFilter filter)
    : root_(std::move(root)), options_(options), filter_(std::move(filter)) {
  // Entering a folder takes one descriptor, so 1 is the smallest bound that can be kept.
  if (options_.max_open_dirs == 0) options_.max_open_dirs = 1;
}

TreeWalker::~TreeWalker() = default;

void TreeWalker::make_room() {
  if (open_dirs_ < options_.max_open_dirs) return;
  // The stack runs from the root down, so the first open frame is the one whose remaining entries
  // are needed last. Closing one is enough, because each folder opened adds just one.
  for (auto& frame : stack_) {
    if (frame->dir == nullptr) continue;
    // Read the oldest open listing's rest into memory and close it.
    std::vector<std::string> rest;
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (dirent* e = ::readdir(frame->dir)) {
      if (!is_dot_or_dotdot(e->d_name)) rest.emplace_back(e->d_name);
    }
    frame->failed = errno != 0;
    ::closedir(frame->dir);
    frame->dir = nullptr;
    --open_dirs_;
    frame->rest.insert(frame->rest.end(), std::make_move_iterator(rest.begin()),
                       std::make_move_iterator(rest.end()));
    return;
  }
}

// Opens the folder waiting in pending_dir_; false when there was nothing to do, true with an error
// item in `item` when it could not be opened.
bool TreeWalker::open_pending(TreeWalkItem& item) {
  TreeWalkItem dir_item = std::move(*pending_dir_);
  pending_dir_.reset();
  if (auto fault = injected_fault(dir_item.path)) {
    item = TreeWalkItem{std::move(dir_item.path), dir_item.depth, *fault, {}};
    return true;
  }
  // Must come before the parent is looked at, since it may close the parent's own listing. With
  // max_open_dirs 1 it does so for each nested folder, and the child is then opened by its full
  // path.
  make_room();
  int fd = -1;
  // The pending folder is an entry of the top frame, because it is opened before another name is
  // taken. Only the root finds the stack empty.
  Frame* parent = stack_.empty() ? nullptr : stack_.back().get();
  if (parent != nullptr && parent->dir != nullptr) {
    std::string_view name = std::string_view(dir_item.path).substr(dir_item.path.rfind('/') + 1);
    fd = ::openat(::dirfd(parent->dir), std::string(name).c_str(), kDirFlags);
  } else {
    fd = ::open(dir_item.path.c_str(), kDirFlags);
  }
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    // Saved at once, as close() may overwrite errno. The descriptor is closed here only because a
    // failed fdopendir leaves it with the caller; on success closedir releases it.
    int err = errno;
    if (fd >= 0) ::close(fd);
    item = TreeWalkItem{std::move(dir_item.path), dir_item.depth, from_errno(err, FsOp::kOpen), {}};
    return true;
  }
  auto frame = std::make_unique<Frame>();
  frame->path = std::move(dir_item.path);
  frame->depth = dir_item.depth;
  frame->dir = dir;
  ++open_dirs_;
  stack_.push_back(std::move(frame));
  return false;
}

bool TreeWalker::next(TreeWalkItem& item) {
  if (!root_done_) {
    root_done_ = true;
    struct statx stx;
    if (::statx(AT_FDCWD, root_.c_str(), AT_SYMLINK_NOFOLLOW, stat_mask(options_), &stx) != 0) {
      item = TreeWalkItem{root_, 0, from_errno(errno, FsOp::kGeneric, root_), {}};
      return true;
    }
    root_device_ = device_of(stx);
    TreeWalkItem root_item{root_, 0, std::nullopt, metadata_from_statx(stx)};
    // Nothing is pending and the stack is empty, so later calls return false as well.
    if (options_.filter_root && filter_ && !filter_(root_item)) return false;
    if (root_item.metadata.is_dir() && options_.max_depth > 0) pending_dir_ = root_item;
    if (options_.min_depth == 0) {
      item = std::move(root_item);
      return true;
    }
  }
  for (;;) {
    // When the open succeeds this falls through, and the new frame is the top one read below.
    if (pending_dir_ && open_pending(item)) return true;
    if (stack_.empty()) return false;
    Frame& top = *stack_.back();
    std::string name;
    if (top.rest_at < top.rest.size()) {
      name = std::move(top.rest[top.rest_at++]);
    } else if (top.dir != nullptr) {
      errno = 0;
      dirent* e = ::readdir(top.dir);
      while (e != nullptr && is_dot_or_dotdot(e->d_name)) e = ::readdir(top.dir);
      if (e != nullptr) {
        name = e->d_name;
      } else {
        top.failed = errno != 0;
        ::closedir(top.dir);
        top.dir = nullptr;
        --open_dirs_;
      }
    }
    // A listing never holds an empty name, so an empty one means this frame is used up. A read
    // error surfaces only here, after the names read before it were yielded.
    if (name.empty()) {
      std::optional<SysError> read_error;
      if (top.failed) read_error = from_errno(EIO, FsOp::kGeneric, top.path);
      // Copies the path before pop_back destroys the frame that `top` refers to.
      TreeWalkItem failed_item{top.path, top.depth, read_error, {}};
      stack_.pop_back();
      if (read_error) {
        item = std::move(failed_item);
        return true;
      }
      continue;
    }

    TreeWalkItem entry{join_name(top.path, name), top.depth + 1, std::nullopt, {}};
    struct statx stx;
    const unsigned mask = stat_mask(options_);
    // While the listing is open the name is resolved relative to its descriptor; once closed, only
    // the full path is left.
    int rc = top.dir != nullptr ? ::statx(::dirfd(top.dir), name.c_str(), AT_SYMLINK_NOFOLLOW, mask, &stx)
                                : ::statx(AT_FDCWD, entry.path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &stx);
    if (rc != 0) {
      entry.error = from_errno(errno, FsOp::kGeneric, entry.path);
      item = std::move(entry);
      return true;
    }
    entry.metadata = metadata_from_statx(stx);
    if (entry.metadata.is_dir() && device_of(stx) != root_device_) {
      entry.metadata.attributes |= file_attr::kReparsePoint;
      entry.metadata.reparse_tag = reparse_tag::kMountPoint;
    }
    // Error items return before this point, so neither the filter nor min_depth holds them back.
    if (filter_ && !filter_(entry)) continue;
    // Set even for a folder above min_depth, which is entered without being yielded. With
    // max_depth 1, an entry at depth 1 fails 1 < 1 and stays closed.
    if (entry.metadata.is_dir() && entry.depth < options_.max_depth) pending_dir_ = entry;
    if (entry.depth >= options_.min_depth) {
      item = std::move(entry);
      return true;
    }
  }
}

SysResult<void> probe_listing(const std::string& path) {
  if (auto fault = injected_fault(path)) return std::unexpected(*fault);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(from_errno(errno, FsOp::kOpen, path));
  ::closedir(dir);
  return {};
}

// Publishes the address of its own member, so fault_ must be built before the exchange; the
// declaration order of the members ensures it. Nested faults must end in reverse order for
// previous_ to restore the right one.
ScopedListingFault::ScopedListingFault(Fault fault)
    : fault_(std::move(fault)), previous_(g_fault.exchange(&fault_, std::memory_order_acq_rel)) {}

ScopedListingFault::~ScopedListingFault() { g_fault.store(previous_, std::memory_order_release); }

}  // namespace nolvo::platform
