#include "platform/fs.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace nolvo::platform {
namespace {

class PosixFileSystem final : public FileSystem {
 public:
  SysResult<void> remove_file(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    std::string p(path);
    if (::unlink(p.c_str()) != 0) return std::unexpected(from_errno(errno, FsOp::Unlink, path));
    return {};
  }
};

std::atomic<FileSystem*> g_current{nullptr};

}  // namespace

FileSystem& real_fs() {
  static PosixFileSystem instance;
  return instance;
}

FileSystem& fs() {
  FileSystem* current = g_current.load(std::memory_order_acquire);
  return current ? *current : real_fs();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(g_current.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { g_current.store(previous_, std::memory_order_release); }

}  // namespace nolvo::platform
