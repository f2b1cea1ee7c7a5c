#include "platform/faulty_fs.hpp"

#include <unistd.h>

#include "base/mutex.hpp"
#include "platform/dir_walk.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace nolvo::platform {
namespace {

// Whether `path` is `root` or lies below it; never for an empty root (none set).
bool at_or_below(std::string_view path, const std::string& root) {
  return !root.empty() && path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

class FaultyWritableFile final : public WritableFile {
 public:
  FaultyWritableFile(FaultyFileSystem& owner, std::unique_ptr<WritableFile> inner, std::string path)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

  SysResult<void> write(std::string_view bytes) override {
    if (uint32_t code = owner_.check(FsCall::Write, path_)) return sys_fail(code);
    return inner_->write(bytes);
  }
  SysResult<void> sync() override {
    if (uint32_t code = owner_.check(FsCall::SyncFile, path_)) return sys_fail(code);
    return inner_->sync();
  }
  SysResult<void> close() override {
    if (uint32_t code = owner_.check(FsCall::CloseFile, path_)) return sys_fail(code);
    return inner_->close();
  }

 private:
  FaultyFileSystem& owner_;
  std::unique_ptr<WritableFile> inner_;
  std::string path_;
};

}  // namespace

void FaultyFileSystem::fail_call(FsCall call, uint64_t first, uint32_t code, uint64_t times) {
  MutexLock lock(&mutex_);
  uint64_t start = first == 0 ? 1 : first;
  rules_.push_back(Rule{call, start, times == 0 ? 0 : start + times - 1, {}, code});
}

void FaultyFileSystem::fail_path(FsCall call, std::string path, uint32_t code) {
  MutexLock lock(&mutex_);
  rules_.push_back(Rule{call, 0, 0, std::move(path), code});
}

void FaultyFileSystem::hang_below(std::string path) {
  MutexLock lock(&mutex_);
  hang_root_ = std::move(path);
}

void FaultyFileSystem::slow_below(std::string path, std::chrono::microseconds delay) {
  MutexLock lock(&mutex_);
  slow_root_ = std::move(path);
  slow_delay_ = delay;
}

void FaultyFileSystem::hold_copies_below(std::string path) {
  MutexLock lock(&mutex_);
  hold_root_ = std::move(path);
}

uint64_t FaultyFileSystem::calls(FsCall call) const {
  MutexLock lock(&mutex_);
  return counts_[static_cast<size_t>(call)];
}

uint32_t FaultyFileSystem::check(FsCall call, std::string_view path) {
  MutexLock lock(&mutex_);
  uint64_t n = ++counts_[static_cast<size_t>(call)];
  if (at_or_below(path, hang_root_)) {
    lock.unlock();
    for (;;) ::pause();
  }
  if (at_or_below(path, slow_root_)) {
    const auto delay = slow_delay_;
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
  }
  for (const Rule& rule : rules_) {
    if (rule.call != call) continue;
    bool hit = rule.first == 0 ? rule.path == path : n >= rule.first && (rule.last == 0 || n <= rule.last);
    if (hit) return rule.code;
  }
  return 0;
}

#define NOLVO_FAULT(call, path) \
  if (uint32_t code = check(call, path)) return sys_fail(code)

SysResult<FileMetadata> FaultyFileSystem::metadata(std::string_view path, Follow follow) {
  NOLVO_FAULT(follow == Follow::No ? FsCall::Metadata : FsCall::MetadataFollow, path);
  return inner_.metadata(path, follow);
}

SysResult<uint32_t> FaultyFileSystem::read_reparse_tag(std::string_view path) {
  NOLVO_FAULT(FsCall::ReadReparseTag, path);
  return inner_.read_reparse_tag(path);
}

SysResult<std::string> FaultyFileSystem::read_link(std::string_view path) {
  NOLVO_FAULT(FsCall::ReadLink, path);
  return inner_.read_link(path);
}

SysResult<void> FaultyFileSystem::list_dir(std::string_view path,
                                           const std::function<void(std::string_view name)>& on_item) {
  NOLVO_FAULT(FsCall::ListDir, path);
  return inner_.list_dir(path, on_item);
}

SysResult<std::string> FaultyFileSystem::read_file_prefix(std::string_view path, size_t max_bytes) {
  NOLVO_FAULT(FsCall::ReadFilePrefix, path);
  return inner_.read_file_prefix(path, max_bytes);
}

SysResult<void> FaultyFileSystem::remove_file(std::string_view path) {
  NOLVO_FAULT(FsCall::RemoveFile, path);
  return inner_.remove_file(path);
}

SysResult<std::unique_ptr<WritableFile>> FaultyFileSystem::create_new_file(std::string_view path) {
  NOLVO_FAULT(FsCall::CreateNewFile, path);
  auto file = inner_.create_new_file(path);
  if (!file) return forward_error(file);
  return std::make_unique<FaultyWritableFile>(*this, std::move(*file), std::string(path));
}

SysResult<std::unique_ptr<File>> FaultyFileSystem::open_file(std::string_view path, OpenMode mode) {
  NOLVO_FAULT(FsCall::OpenFile, path);
  return inner_.open_file(path, mode);
}

SysResult<SizeListing> FaultyFileSystem::open_size_listing(const std::string& path, Follow follow) {
  NOLVO_FAULT(FsCall::OpenSizeListing, path);
  return inner_.open_size_listing(path, follow);
}

SysResult<void> FaultyFileSystem::create_dir(std::string_view path) {
  NOLVO_FAULT(FsCall::CreateDir, path);
  return inner_.create_dir(path);
}

SysResult<void> FaultyFileSystem::remove_dir(std::string_view path) {
  NOLVO_FAULT(FsCall::RemoveDir, path);
  return inner_.remove_dir(path);
}

SysResult<void> FaultyFileSystem::remove_tree(std::string_view path) {
  NOLVO_FAULT(FsCall::RemoveTree, path);
  return inner_.remove_tree(path);
}

SysResult<void> FaultyFileSystem::rename(std::string_view from, std::string_view to, RenameMode mode) {
  NOLVO_FAULT(FsCall::Rename, from);
  return inner_.rename(from, to, mode);
}

SysResult<void> FaultyFileSystem::create_symlink(std::string_view target, std::string_view link_path) {
  NOLVO_FAULT(FsCall::CreateSymlink, link_path);
  return inner_.create_symlink(target, link_path);
}

SysResult<void> FaultyFileSystem::create_hard_link(std::string_view existing, std::string_view new_path) {
  NOLVO_FAULT(FsCall::CreateHardLink, new_path);
  return inner_.create_hard_link(existing, new_path);
}

SysResult<void> FaultyFileSystem::sync_dir(std::string_view path) {
  NOLVO_FAULT(FsCall::SyncDir, path);
  return inner_.sync_dir(path);
}

CopyCancelled FaultyFileSystem::slowed_copy_check(std::string_view to, const CopyCancelled& cancelled) {
  std::chrono::microseconds delay{0};
  bool hold = false;
  {
    MutexLock lock(&mutex_);
    if (at_or_below(to, slow_root_)) delay = slow_delay_;
    hold = at_or_below(to, hold_root_);
  }
  if (hold) {
    return [cancelled] {
      while (!(cancelled && cancelled())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return true;
    };
  }
  if (delay.count() == 0) return cancelled;
  return [cancelled, delay] {
    std::this_thread::sleep_for(delay);
    return cancelled && cancelled();
  };
}

SysResult<uint64_t> FaultyFileSystem::copy_file(std::string_view from, std::string_view to,
                                                const CopyCancelled& cancelled) {
  NOLVO_FAULT(FsCall::CopyFile, from);
  return inner_.copy_file(from, to, slowed_copy_check(to, cancelled));
}

SysResult<uint64_t> FaultyFileSystem::copy_file_to_new(std::string_view from, std::string_view to,
                                                       const CopyCancelled& cancelled) {
  NOLVO_FAULT(FsCall::CopyFileToNew, from);
  NOLVO_FAULT(FsCall::CopyFile, from);
  auto copied = inner_.copy_file_to_new(from, to, slowed_copy_check(to, cancelled));
  if (!copied && copied.error().code == win32::kNotSupported) {
    // Not done: the copy_file that takes its place is this copy's count.
    MutexLock lock(&mutex_);
    --counts_[static_cast<size_t>(FsCall::CopyFile)];
  }
  return copied;
}

SysResult<std::string> FaultyFileSystem::canonical_path(std::string_view path) {
  NOLVO_FAULT(FsCall::CanonicalPath, path);
  return inner_.canonical_path(path);
}

SysResult<uint64_t> FaultyFileSystem::free_space(std::string_view path) {
  NOLVO_FAULT(FsCall::FreeSpace, path);
  auto bytes = inner_.free_space(path);
  MutexLock lock(&mutex_);
  if (bytes) return std::min(*bytes, free_space_limit_);
  return bytes;
}

void FaultyFileSystem::limit_free_space(uint64_t bytes) {
  MutexLock lock(&mutex_);
  free_space_limit_ = bytes;
}

#undef NOLVO_FAULT

}  // namespace nolvo::platform
