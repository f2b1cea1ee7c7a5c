/*
 * Puts scripted trouble in front of another file system. Calls pass through check, which counts
 * them, lets them hang, wait or sleep, and then answers the code of a matching rule. Files from
 * create_new_file are wrapped so that their writes, syncs and closes take the same route. Copies
 * also get a replaced cancel callback, which brings delays and holds into the middle of the
 * transfer. One mutex guards the settings and counts, and it is released during waits.
 */
#include "platform/faulty_fs.hpp"

#include <unistd.h>

#include "base/mutex.hpp"
#include "platform/dir_walk.hpp"
#include "platform/path_policy.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace nolvo::platform {
namespace {

// Rules match the path the file was created with, even if it is renamed while open.
class FaultyWritableFile final : public WritableFile {
 public:
  FaultyWritableFile(FaultyFileSystem& owner, std::unique_ptr<WritableFile> inner, std::string path)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

  SysResult<void> write(std::string_view bytes) override {
    if (uint32_t code = owner_.check(FsCall::kWrite, path_)) return sys_fail(code);
    return inner_->write(bytes);
  }
  SysResult<void> sync() override {
    if (uint32_t code = owner_.check(FsCall::kSyncFile, path_)) return sys_fail(code);
    return inner_->sync();
  }
  SysResult<void> close() override {
    // A scripted failure returns before the inner close, so a later close can still reach it.
    if (uint32_t code = owner_.check(FsCall::kCloseFile, path_)) return sys_fail(code);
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
  // A `first` of 0 would mark a path rule, so it is raised to 1. First 3 with times 2 covers calls
  // 3 and 4; times 0 stores 0 as the end, meaning no end.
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

void FaultyFileSystem::gate_below(std::string path, std::string gate) {
  MutexLock lock(&mutex_);
  gate_root_ = std::move(path);
  gate_file_ = std::move(gate);
}

uint64_t FaultyFileSystem::calls(FsCall call) const {
  MutexLock lock(&mutex_);
  return counts_[static_cast<size_t>(call)];
}

uint32_t FaultyFileSystem::check(FsCall call, std::string_view path) {
  MutexLock lock(&mutex_);
  // Counted before any wait, so calls() includes calls that are still stuck, and the number a rule
  // sees is settled on arrival.
  uint64_t n = ++counts_[static_cast<size_t>(call)];
  if (is_at_or_below(path, hang_root_)) {
    // Hanging with the mutex held would block the calls on other paths as well.
    lock.unlock();
    for (;;) ::pause();
  }
  if (is_at_or_below(path, gate_root_)) {
    // The name is copied while locked. The poll below goes to inner() so that it is neither
    // counted nor caught by a rule.
    const std::string gate = gate_file_;
    lock.unlock();
    while (!inner().metadata(gate, Follow::kYes)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
  if (is_at_or_below(path, slow_root_)) {
    const auto delay = slow_delay_;
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
  }
  // Rules are tried in the order they were added and the first match wins. They come after the
  // waits, so a failing call is delayed too.
  for (const Rule& rule : rules_) {
    if (rule.call != call) continue;
    bool hit = rule.first == 0 ? rule.path == path : n >= rule.first && (rule.last == 0 || n <= rule.last);
    if (hit) return rule.code;
  }
  return 0;
}

// Returns from the function that uses it; `code` lives only inside the if, so two uses can follow
// each other.
#define NOLVO_FAULT(call, path) \
  if (uint32_t code = check(call, path)) return sys_fail(code)

SysResult<std::unique_ptr<WritableFile>> FaultyFileSystem::create_new_file(std::string_view path) {
  auto file = ForwardingFileSystem::create_new_file(path);
  if (!file) return forward_error(file);
  return std::make_unique<FaultyWritableFile>(*this, std::move(*file), std::string(path));
}

CopyCancelled FaultyFileSystem::slowed_copy_check(std::string_view to, const CopyCancelled& cancelled) {
  std::chrono::microseconds delay{0};
  bool hold = false;
  {
    // The settings are copied here so the callbacks below need no lock.
    MutexLock lock(&mutex_);
    if (is_at_or_below(to, slow_root_)) delay = slow_delay_;
    hold = is_at_or_below(to, hold_root_);
  }
  if (hold) {
    // Holding wins over slowing. Without a callback to end it, a held copy waits forever.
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
  return ForwardingFileSystem::copy_file(from, to, slowed_copy_check(to, cancelled));
}

SysResult<uint64_t> FaultyFileSystem::copy_file_to_new(std::string_view from, std::string_view to,
                                                       const CopyCancelled& cancelled) {
  NOLVO_FAULT(FsCall::kCopyFileToNew, from);
  NOLVO_FAULT(FsCall::kCopyFile, from);
  // Goes straight to inner(), as both checks have been made above.
  auto copied = inner().copy_file_to_new(from, to, slowed_copy_check(to, cancelled));
  if (!copied && copied.error().code == win32::kNotSupported) {
    // Not done: the copy_file that takes its place is this copy's count.
    MutexLock lock(&mutex_);
    // Otherwise a copy that falls back would count twice, and a rule for the third copy would hit
    // the second one.
    --counts_[static_cast<size_t>(FsCall::kCopyFile)];
  }
  return copied;
}

SysResult<uint64_t> FaultyFileSystem::free_space(std::string_view path) {
  auto bytes = ForwardingFileSystem::free_space(path);
  MutexLock lock(&mutex_);
  // The limit only lowers the answer: 500 free with a limit of 100 gives 100, 50 free stays 50.
  // Errors pass unchanged.
  if (bytes) return std::min(*bytes, free_space_limit_);
  return bytes;
}

void FaultyFileSystem::limit_free_space(uint64_t bytes) {
  MutexLock lock(&mutex_);
  free_space_limit_ = bytes;
}

#undef NOLVO_FAULT

}  // namespace nolvo::platform
