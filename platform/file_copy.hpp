#pragma once
// The content copy under FileSystem::copy_file: a clone where the file system can share blocks,
// else copy_file_range in bounded chunks (by two threads for large files), else plain reads and
// writes; holes stay holes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/fs.hpp"

namespace nolvo::platform {

// The kernel calls of a content copy, each answering like the system call (-1 with errno set on
// failure). Tests replace them to reach the fallbacks (see posix_fs_with_copy_calls).
struct CopyCalls {
  // FICLONE: `out` shares every block of `in`.
  int (*clone)(int in, int out);
  // copy_file_range at explicit offsets, which it advances by the bytes copied.
  int64_t (*copy_range)(int in, int64_t* in_offset, int out, int64_t* out_offset, size_t length);
  // Reserves blocks for the first `length` bytes of `out` without changing its size.
  int (*reserve)(int out, int64_t length);
};

// The calls of this system.
const CopyCalls& system_copy_calls();

// Bytes per copy_file_range call; cancellation is asked before each one.
inline constexpr size_t kCopyChunk = size_t{8} << 20;

// Files from this size on are cloned when possible, read ahead sequentially and reserved whole.
inline constexpr uint64_t kLargeCopy = uint64_t{1} << 20;

// Files from this size on that have no holes are copied by two threads.
inline constexpr uint64_t kParallelCopy = uint64_t{64} << 20;

// The two open files of a copy: `in` a regular file, `out` an empty one.
struct CopyEnds {
  int in = -1;
  int out = -1;
  uint64_t size = 0;       // of `in` when opened
  uint64_t allocated = 0;  // bytes of blocks `in` had when opened (less than `size`: it has holes)
  std::string_view from;   // paths for the errors
  std::string_view to;
};

// Copies `in` from its start to its end (also when it grows meanwhile) into `out`; the holes of
// `in` stay holes. `cancelled` (optional) is asked between chunks; true stops the copy with 1235.
// Returns the bytes copied, which is the size of `out`. On failure `out` holds a part.
SysResult<uint64_t> copy_file_contents(const CopyEnds& ends, const CopyCancelled& cancelled,
                                       const CopyCalls& calls);

// A new file without a name in the folder `dir`, open for writing, with `mode` as open(2) gives
// it (O_TMPFILE). The caller owns the descriptor; closed without a link, the file and its blocks
// vanish. Fails with 50 where the file system or the kernel has no such files, or /proc (which
// link_unnamed_file needs) is not mounted, with 3 when `dir` is missing.
SysResult<int> create_unnamed_file_in(std::string_view dir, uint32_t mode);

// Gives the file of create_unnamed_file_in the name `path`, in the folder it was made in. Fails
// with 183 when `path` is taken (nothing is replaced).
SysResult<void> link_unnamed_file(int fd, std::string_view path);

// A POSIX file system like real_fs() whose file copies make their kernel calls through `calls`.
std::unique_ptr<FileSystem> posix_fs_with_copy_calls(const CopyCalls& calls);

}  // namespace nolvo::platform
