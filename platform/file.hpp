#pragma once
// A file opened by FileSystem::open_file: sequential and positioned reads, positioned writes,
// its kind and size, and its descriptor for libraries that take one (libzip).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/sys_error.hpp"

namespace nolvo::platform {

enum class OpenMode {
  kRead,         // reading; a folder is refused with 5 as on Windows
  kReadNoBlock,  // reading, without blocking on a FIFO or device at open
  kReadNoWait,   // opened as kReadNoBlock, then reads block as with kRead; a folder is refused
  kReplace,      // writing, created or truncated (mode 0666 before the umask)
};

// The kind and size of an open file.
struct OpenFileInfo {
  bool regular = false;  // a regular file (not a pipe, socket or device)
  uint64_t size = 0;
};

// An open file. Closed when it goes (errors of that implicit close are lost: call close()).
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  OpenFileInfo info() const;
  // The next bytes into `buffer`; 0 at the end.
  SysResult<size_t> read(std::span<char> buffer);
  // read(), but only of bytes already in memory: fails rather than wait for the device, and may
  // give fewer bytes than are left when only some are in memory.
  SysResult<size_t> read_cached(std::span<char> buffer);
  // Moves the position of read() to `offset` from the start.
  SysResult<void> seek(uint64_t offset);
  // Exactly `buffer.size()` bytes at `offset`; fails with 38 (end of file) when fewer exist.
  SysResult<void> read_at(std::span<char> buffer, uint64_t offset);
  // All of `bytes` at `offset`.
  SysResult<void> write_at(std::string_view bytes, uint64_t offset);
  SysResult<void> close();
  // Gives the descriptor up to a new owner without closing it.
  int release();

 private:
  int fd_;
};

}  // namespace nolvo::platform
