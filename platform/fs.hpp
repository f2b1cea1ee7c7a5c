#pragma once
// The file-system layer. Everything above it reaches files through `fs()`, so tests can put a
// fault-injecting or scripted file system in place of the real one.

#include <memory>
#include <string_view>

#include "platform/sys_error.hpp"

namespace nolvo::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Removes a file or a link (never a folder's contents, never through a link).
  virtual SysResult<void> remove_file(std::string_view path) = 0;
};

// The POSIX file system of this machine.
FileSystem& real_fs();

// The file system in force: the real one unless a test installed another.
FileSystem& fs();

// Puts `replacement` in force for the lifetime of this object. Not for concurrent use with code
// that is already running on other threads.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& replacement);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace nolvo::platform
