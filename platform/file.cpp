/*
 * Wraps one owned descriptor and turns errno into SysError. read, read_cached and seek share the
 * descriptor's position, while read_at and write_at leave it alone. Reads and writes interrupted
 * by a signal are repeated. An fd_ of -1 means close or release has given the descriptor up.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace nolvo::platform {

namespace {
constexpr uint32_t kHandleEof = 38;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFileInfo File::info() const {
  struct stat st;
  // A failed query reads as not regular, with size 0.
  if (::fstat(fd_, &st) != 0) return {};
  return {S_ISREG(st.st_mode), static_cast<uint64_t>(st.st_size)};
}

SysResult<size_t> File::read(std::span<char> buffer) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::unexpected(from_errno(errno, FsOp::kGeneric));
  }
}

SysResult<size_t> File::read_cached(std::span<char> buffer) {
  struct iovec one = {buffer.data(), buffer.size()};
  for (;;) {
    // Offset -1 reads at the current position and advances it, as read does.
    ssize_t got = ::preadv2(fd_, &one, 1, -1, RWF_NOWAIT);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::unexpected(from_errno(errno, FsOp::kGeneric));
  }
}

SysResult<void> File::seek(uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(from_errno(errno, FsOp::kGeneric));
  return {};
}

SysResult<void> File::read_at(std::span<char> buffer, uint64_t offset) {
  char* p = buffer.data();
  size_t size = buffer.size();
  while (size > 0) {
    ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(from_errno(errno, FsOp::kGeneric));
    // Ten bytes wanted from a six-byte file: the first pread gives 6, the next 0, and the call
    // fails with the buffer partly filled.
    if (n == 0) return sys_fail(kHandleEof);
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

SysResult<void> File::write_at(std::string_view bytes, uint64_t offset) {
  const char* p = bytes.data();
  size_t size = bytes.size();
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(from_errno(errno, FsOp::kGeneric));
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

SysResult<void> File::close() {
  // Cleared first so the destructor cannot close the number again. On Linux the descriptor is gone
  // even after EINTR, which therefore counts as closed.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(from_errno(errno, FsOp::kGeneric));
  return {};
}

int File::release() { return std::exchange(fd_, -1); }

}  // namespace nolvo::platform
