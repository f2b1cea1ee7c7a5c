#pragma once
// A bounded depth-first tree walker on openat/fdopendir.
//
// Pre-order: a folder is yielded before its contents, its contents before its later siblings,
// entries in the order the file system lists them. Links are never followed. A folder below the
// root that lies on another device (a mount point) is reported as a junction and not entered,
// the way Windows reports a volume mounted into a folder; so a walk of "/" skips other mounted
// drives. At most `max_open_dirs` folders are open at once: past that, the rest of the oldest
// open listing is read into memory and its folder closed. Each entry is stat-ed once (links not
// followed) and its metadata serves both the filter and the caller.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::platform {

struct TreeWalkItem {
  std::string path;               // the root joined with '/' and the entry names
  size_t depth = 0;               // 0 for the root
  std::optional<SysError> error;  // set for an error item (an unreadable folder or entry)
  FileMetadata metadata;          // links not followed; valid when `error` is empty
};

struct TreeWalkOptions {
  size_t min_depth = 0;
  size_t max_depth = SIZE_MAX;
  size_t max_open_dirs = 10;
  // False: the root counts as accepted without asking the filter (a walk that continues below a
  // folder some other walk's filter already accepted).
  bool filter_root = true;
  // False: creation times are not asked for (a cheaper stat; `has_created` stays false).
  bool created_time = true;
};

// Refusing an entry keeps it from being yielded; a refused folder is not entered.
using TreeWalkFilter = std::function<bool(const TreeWalkItem& item)>;

class TreeWalker {
 public:
  TreeWalker(std::string root, TreeWalkOptions options, TreeWalkFilter filter = {});
  ~TreeWalker();
  TreeWalker(const TreeWalker&) = delete;
  TreeWalker& operator=(const TreeWalker&) = delete;

  // The next item; false when the walk is over.
  bool next(TreeWalkItem& item);

 private:
  struct Frame;
  bool open_pending(TreeWalkItem& item);
  void make_room();

  std::string root_;
  TreeWalkOptions options_;
  TreeWalkFilter filter_;
  std::vector<std::unique_ptr<Frame>> stack_;
  std::optional<TreeWalkItem> pending_dir_;  // a yielded folder still to be entered
  bool root_done_ = false;
  uint64_t root_device_ = 0;
  size_t open_dirs_ = 0;
};

// Whether `path` can be opened and listed as a folder (links followed), honouring the listing
// fault below.
SysResult<void> probe_listing(const std::string& path);

// For tests: while alive, every folder the walker or probe_listing opens first asks `fault`; an
// error it gives fails that listing (it may also wait, to make a folder slow). Not for concurrent
// use with walks already running.
class ScopedListingFault {
 public:
  using Fault = std::function<std::optional<SysError>(std::string_view path)>;
  explicit ScopedListingFault(Fault fault);
  ~ScopedListingFault();
  ScopedListingFault(const ScopedListingFault&) = delete;
  ScopedListingFault& operator=(const ScopedListingFault&) = delete;

 private:
  Fault fault_;
  const Fault* previous_;
};

}  // namespace nolvo::platform
