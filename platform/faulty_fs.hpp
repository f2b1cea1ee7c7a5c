#pragma once
// A file system for tests that delegates to another one and makes chosen calls fail with a chosen
// Win32 code, before they reach it (a failed call changes nothing). Rules are counted per
// operation from the moment the wrapper is made; it may be called from several threads at once.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "platform/forwarding_fs.hpp"

namespace nolvo::platform {

class FaultyFileSystem final : public ForwardingFileSystem {
 public:
  // `inner` must outlive this object and every file it hands out.
  explicit FaultyFileSystem(FileSystem& inner) : ForwardingFileSystem(inner) {}

  // Calls number `first` to `first + times - 1` (counting from 1) of `call` fail with `code`;
  // `times` 0 means every call from `first` on.
  void fail_call(FsCall call, uint64_t first, uint32_t code, uint64_t times = 1);
  // Every call of `call` on exactly `path` fails with `code`. The path of a call is its first
  // path argument (the source of a rename or copy), except the links, whose path is the new name.
  void fail_path(FsCall call, std::string path, uint32_t code);
  // Every call on `path` or a path below it never returns, as a call into a dead network mount
  // does (the calling thread stays blocked until the process ends).
  void hang_below(std::string path);
  // Every call on `path` or below it first sleeps `delay` (tests that must outrun a transfer); a
  // file copy into it also sleeps at each of its cancel checks, between chunks and data runs.
  void slow_below(std::string path, std::chrono::microseconds delay);
  // A file copy into `path` or below it waits at its first cancel check until it is cancelled
  // (tests of cancelling that must not race the copy, however fast the file system clones).
  void hold_copies_below(std::string path);
  // Every call on `path` or below it waits until a file `gate` exists (tests that must act while a
  // call is under way, however loaded the machine).
  void gate_below(std::string path, std::string gate);
  // How many calls of `call` were made so far, failed ones included.
  uint64_t calls(FsCall call) const;

  SysResult<std::unique_ptr<WritableFile>> create_new_file(std::string_view path) override;
  SysResult<uint64_t> copy_file(std::string_view from, std::string_view to,
                                const CopyCancelled& cancelled) override;
  // A copy all the same: after its own rules, those of CopyFile hold too and count it, unless
  // the inner file system answers 50 (the caller then copies with copy_file).
  SysResult<uint64_t> copy_file_to_new(std::string_view from, std::string_view to,
                                       const CopyCancelled& cancelled) override;
  SysResult<uint64_t> free_space(std::string_view path) override;

  // From now on free_space answers at most `bytes` (a nearly full disk).
  void limit_free_space(uint64_t bytes);

  // Counts the call and answers the code of the first rule it matches, 0 when none. Used by the
  // files this wrapper hands out.
  uint32_t check(FsCall call, std::string_view path);

 protected:
  uint32_t before(FsCall call, std::string_view path) override { return check(call, path); }

 private:
  // `cancelled`, slowed as slow_below asks for a copy to `to`.
  CopyCancelled slowed_copy_check(std::string_view to, const CopyCancelled& cancelled);

  struct Rule {
    FsCall call;
    uint64_t first = 0;     // call-number rules
    uint64_t last = 0;      // inclusive; 0: no end
    std::string path;       // path rules (when first == 0)
    uint32_t code = 0;
  };

  mutable Mutex mutex_;
  std::vector<Rule> rules_ NOLVO_GUARDED_BY(mutex_);
  std::string hang_root_ NOLVO_GUARDED_BY(mutex_);  // empty: no call hangs
  std::string slow_root_ NOLVO_GUARDED_BY(mutex_);  // empty: no call is slowed
  std::string hold_root_ NOLVO_GUARDED_BY(mutex_);  // empty: no copy is held
  std::string gate_root_ NOLVO_GUARDED_BY(mutex_);  // empty: no call waits for a gate
  std::string gate_file_ NOLVO_GUARDED_BY(mutex_);
  std::chrono::microseconds slow_delay_ NOLVO_GUARDED_BY(mutex_){0};
  uint64_t counts_[static_cast<size_t>(FsCall::kCount)] NOLVO_GUARDED_BY(mutex_) = {};
  uint64_t free_space_limit_ NOLVO_GUARDED_BY(mutex_) = UINT64_MAX;
};

}  // namespace nolvo::platform
