#pragma once
// Lock files of an index folder. A lock is an exclusive operating-system lock on a file at the
// folder's root; it excludes other processes and other handles of this process alike.

#include <string_view>

namespace obrinda::directory {

struct Lock {
  std::string_view filepath;  // relative to the directory's root; must outlive the Lock
  bool is_blocking = false;   // acquiring waits until the lock is free
};

// Taken by the index writer for its whole life; a second writer fails at once.
inline constexpr Lock writer_lock{".obrinda-writer.lock", false};
// Taken by garbage collection while it decides what to delete, and by a reader while it
// loads "meta.json" and opens its segments.
inline constexpr Lock meta_lock{".obrinda-meta.lock", true};

// The text the index writer adds to its LockFailure when it cannot take `writer_lock`.
inline constexpr std::string_view kWriterLockFailureText =
    "Failed to acquire index lock. If you are using a regular directory, this means there is "
    "already an `IndexWriter` working on this `Directory`, in this process or in a different "
    "process.";

// A held lock: released when the guard is destroyed. The lock file stays in the folder.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  virtual ~DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
};

}  // namespace obrinda::directory
