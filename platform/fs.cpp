/*
 * Carries out file operations with Linux system calls and reports failures as Win32-style codes
 * made from errno. Callers get them from fs(), which answers the replacement a ScopedFileSystem
 * has put into g_current, or else one process-wide real instance. Paths arrive as string views, so
 * they are checked for an embedded NUL before they become C strings. The base class bodies near
 * the end are fallbacks for partial file systems: a few build on other virtual calls, the rest
 * refuse. Both ways of copying share the same steps for opening the source and filling the target.
 */
#include "platform/fs.hpp"

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dir_walk.hpp"
#include "platform/file_copy.hpp"
#include "platform/internal/remove_tree.hpp"
#include "platform/path_policy.hpp"
#include "platform/unique_fd.hpp"
#include "platform/internal/statx_metadata.hpp"

namespace nolvo::platform {
namespace {

FileTime to_file_time(const struct statx_timestamp& t) {
  return FileTime{static_cast<int64_t>(t.tv_sec), t.tv_nsec};
}

// openat2(2) with `flags` and `resolve`, or -1 with errno (ENOSYS on systems without it).
int open_resolved(int dir, const char* path, uint64_t flags, uint64_t resolve) {
  // Zeroed first, as the kernel refuses a nonzero mode when no file is to be created.
  struct open_how how = {};
  how.flags = flags | O_CLOEXEC | ((flags & O_PATH) != 0 ? 0 : O_NOCTTY);  // O_PATH takes no other flag
  how.resolve = resolve;
  // Only an interrupted call is repeated; any other failure leaves errno set for the caller to
  // read.
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// Whether a component of `path` is "..".
bool has_dot_dot(std::string_view path) {
  // The search moves on one character at a time, so overlapping dots are tried too. "a/../b"
  // matches at index 2, between two slashes. "a..b" is found at 1 but follows an 'a', and "..."
  // fails at 0 and again at 1, so both are ordinary names.
  for (size_t at = path.find(".."); at != std::string_view::npos; at = path.find("..", at + 1)) {
    if ((at == 0 || path[at - 1] == '/') && (at + 2 == path.size() || path[at + 2] == '/')) return true;
  }
  return false;
}

// Opens the regular file at `path` (from `dir`, as `resolve` allows) for reading. Its kind is
// asked first through a descriptor that opens nothing, as opening a device may act on it; the
// caller checks File::info() for one put in its place in between.
SysResult<std::unique_ptr<File>> open_regular(int dir, const char* path, uint64_t resolve) {
  const auto fail_errno = [] { return std::unexpected(from_errno(errno, FsOp::kOpen)); };
  {
    const UniqueFd item(open_resolved(dir, path, O_PATH, resolve));
    if (item.get() < 0) return fail_errno();
    struct statx stx;
    // The empty name with AT_EMPTY_PATH makes statx describe the descriptor itself, so the kind
    // belongs to the item just resolved and not to a second lookup.
    if (::statx(item.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &stx) != 0) return fail_errno();
    if (!S_ISREG(stx.stx_mode)) return sys_fail(win32::kAccessDenied);
  }
  // O_NONBLOCK keeps this open from waiting for a writer if a FIFO has taken the name since the
  // check.
  const int fd = open_resolved(dir, path, O_RDONLY | O_NONBLOCK, resolve);
  if (fd < 0) return fail_errno();
  return std::make_unique<File>(fd);
}

// "/a/b" -> "/a", "/a" -> "/", "a" -> "", "/" -> "/"; trailing separators are ignored.
class PosixWritableFile final : public WritableFile {
 public:
  // Takes over `fd`; `path` only serves error reports. A negative fd_ marks the closed state, in
  // which write() and sync() answer kInvalidParameter while another close() succeeds.
  PosixWritableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Closes what the caller left open and drops any error, so a caller that cares about the result
  // must call close() itself.
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  SysResult<void> write(std::string_view bytes) override {
    if (fd_ < 0) return sys_fail(win32::kInvalidParameter);
    // The system may take fewer bytes than offered: when 4 of 10 are taken, the next round offers
    // the last 6. An empty view succeeds without a system call.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(from_errno(errno, FsOp::kGeneric, path_));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  SysResult<void> sync() override {
    if (fd_ < 0) return sys_fail(win32::kInvalidParameter);
    if (::fsync(fd_) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, path_));
    return {};
  }

  SysResult<void> close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    // Cleared before the call, so that neither a second close() nor the destructor closes a number
    // the system may have given to another file by then.
    fd_ = -1;
    // The descriptor is gone whatever close() answers; EINTR is not retried (Linux frees it).
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(from_errno(errno, FsOp::kGeneric, path_));
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

// With kNo a link is described itself, with kYes its target. `mask` is only a request: the kernel
// reports what it really filled in stx_mask.
SysResult<struct statx> do_statx(const std::string& path, Follow follow, unsigned mask) {
  struct statx stx;
  int flags = follow == Follow::kNo ? AT_SYMLINK_NOFOLLOW : 0;
  if (::statx(AT_FDCWD, path.c_str(), flags, mask, &stx) != 0) {
    return std::unexpected(from_errno(errno, FsOp::kGeneric, path));
  }
  return stx;
}

// Each item through metadata() of the joined path.
class JoiningFolder final : public OpenFolder {
 public:
  // Keeps a reference to `fs`, which must outlive this object.
  JoiningFolder(FileSystem& fs, std::string_view path) : fs_(fs), path_(path) {}
  SysResult<FileMetadata> item_metadata(std::string_view name) override {
    // A virtual call, so a derived file system that changes metadata() also changes what its
    // folders report.
    return fs_.metadata(join(kNativePathPolicy, path_, name), Follow::kNo);
  }

 private:
  FileSystem& fs_;
  const std::string path_;
};

// statx by name relative to the folder, opened as a path only. A name that the joined path
// would treat otherwise (empty, with a '/' or a NUL, or too long together) goes the joined way.
class PosixOpenFolder final : public OpenFolder {
 public:
  // Takes over `fd`. The descriptor stays with the folder even when that is renamed, whereas the
  // joined way looks `path` up anew for each item.
  PosixOpenFolder(FileSystem& fs, int fd, std::string_view path) : fd_(fd), path_(path), joining_(fs, path) {}
  SysResult<FileMetadata> item_metadata(std::string_view name) override {
    // The 2 counts a separator and the ending NUL: with a PATH_MAX of 4096 and a folder path of
    // 4000 bytes, a name of 94 bytes goes by descriptor and one of 95 is joined. The explicit
    // length in the searched set keeps its NUL, at which a plain literal would end.
    if (name.empty() || name.size() > NAME_MAX || path_.size() + name.size() + 2 > PATH_MAX ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
      return joining_.item_metadata(name);
    }
    char buf[NAME_MAX + 1];
    std::memcpy(buf, name.data(), name.size());
    buf[name.size()] = '\0';
    struct statx stx;
    if (::statx(fd_.get(), buf, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
      // Saved first, since the allocation in join() may change errno.
      int err = errno;
      return std::unexpected(from_errno(err, FsOp::kGeneric, join(kNativePathPolicy, path_, name)));
    }
    return metadata_from_statx(stx);
  }

 private:
  UniqueFd fd_;
  const std::string path_;
  JoiningFolder joining_;
};

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(const CopyCalls& copy_calls = system_copy_calls()) : copy_calls_(copy_calls) {}

  // A failed open is not reported here: the base version answers with a joining folder, and the
  // error shows when an item is asked for. O_PATH needs no read permission on the folder, so items
  // can be looked up in one that cannot be listed.
  SysResult<std::unique_ptr<OpenFolder>> open_folder(std::string_view path) override {
    if (!has_nul(path)) {
      int fd = ::open(std::string(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) return std::make_unique<PosixOpenFolder>(*this, fd, path);
    }
    return FileSystem::open_folder(path);
  }

  SysResult<FileMetadata> metadata(std::string_view path, Follow follow) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    auto stx = do_statx(std::string(path), follow, STATX_BASIC_STATS | STATX_BTIME);
    if (!stx) return forward_error(stx);
    return metadata_from_statx(*stx);
  }

  // Anything that exists but is not a symbolic link answers 0 as a success.
  SysResult<uint32_t> read_reparse_tag(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    auto stx = do_statx(std::string(path), Follow::kNo, STATX_TYPE);
    if (!stx) return forward_error(stx);
    return (stx->stx_mode & S_IFMT) == S_IFLNK ? reparse_tag::kSymlink : 0;
  }

  SysResult<std::string> read_link(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    std::string p(path);
    std::string target(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
      if (n < 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, path));
      // readlink() cuts a long target without an error and adds no NUL, so only an answer shorter
      // than the buffer is known to be whole. A target of 256 bytes fills the first buffer, which
      // doubles to 512, and the second round returns it.
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        return target;
      }
      target.resize(target.size() * 2);
    }
  }

  // The base class builds list_dir_kinds() on list_dir(); here it is the other way round. The
  // override below must stay, or the two would call each other without end.
  SysResult<void> list_dir(std::string_view path,
                           const std::function<void(std::string_view name)>& on_item) override {
    return list_dir_kinds(path, [&](std::string_view name, ItemKind) { on_item(name); });
  }

  SysResult<void> list_dir_kinds(std::string_view path,
                                 const std::function<void(std::string_view name, ItemKind kind)>& on_item) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    std::string p(path);
    // O_DIRECTORY refuses anything that is not a folder before it is opened (FIFOs, devices).
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(from_errno(errno, FsOp::kOpen, path));
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return std::unexpected(from_errno(errno, FsOp::kOpen, path));
    // The stream owns the descriptor now and closedir() closes it. Released only after success, so
    // that a failed fdopendir() leaves it to UniqueFd.
    fd.release();
    // A read error in the middle ends the enumeration, like an item reported as failed.
    while (const dirent* d = ::readdir(dir)) {
      const char* name = d->d_name;
      // Skips exactly "." and ".."; names such as ".git" or "..x" are passed on.
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      std::string_view n(name);
      // The entry's own type saves a stat for each item. Links are not followed, so one that leads
      // to a folder is kLink, and devices, sockets and FIFOs count as kFile.
      ItemKind kind = d->d_type == DT_DIR ? ItemKind::kFolder : d->d_type == DT_LNK ? ItemKind::kLink : ItemKind::kFile;
      // A joined path too long for the system fails where metadata() would: leave that to it.
      if (d->d_type == DT_UNKNOWN || path.size() + n.size() + 2 > PATH_MAX) kind = ItemKind::kUnknown;
      // The name lies in the stream's buffer and holds only until the next readdir(), so a
      // callback that keeps it must copy it.
      on_item(n, kind);
    }
    ::closedir(dir);
    return {};
  }

  SysResult<std::string> read_file_prefix(std::string_view path, size_t max_bytes) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    std::string p(path);
    // Asked by path first, so that a device is refused without being opened; the fstat below
    // repeats the test on the item that was opened.
    auto stx = do_statx(p, Follow::kYes, STATX_TYPE);
    if (!stx) return forward_error(stx);
    if ((stx->stx_mode & S_IFMT) != S_IFREG) return sys_fail(win32::kAccessDenied);
    // O_NONBLOCK guards against a FIFO swapped in after the check above.
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(from_errno(errno, FsOp::kOpen, path));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, path));
    if (!S_ISREG(st.st_mode)) return sys_fail(win32::kAccessDenied);
    std::string data;
    // The smaller figure wins: a 10-byte file asked for 4096 gives 10 bytes. A file that reports
    // size 0 gives an empty string without a read.
    data.resize(std::min<uint64_t>(max_bytes, static_cast<uint64_t>(st.st_size)));
    size_t filled = 0;
    while (filled < data.size()) {
      ssize_t n = ::read(fd.get(), data.data() + filled, data.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(from_errno(errno, FsOp::kGeneric, path));
      }
      // The file has shrunk since fstat; the resize below drops the unfilled tail.
      if (n == 0) break;
      filled += static_cast<size_t>(n);
    }
    data.resize(filled);
    return data;
  }

  SysResult<void> remove_file(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    // The error number comes back as the result, with 0 for success, so errno is not consulted.
    if (int err = remove_entry(std::string(path), 0); err != 0) {
      return std::unexpected(from_errno(err, FsOp::kUnlink, path));
    }
    return {};
  }

  SysResult<std::unique_ptr<File>> open_file(std::string_view path, OpenMode mode) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    std::string p(path);
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead: flags |= O_RDONLY; break;
      case OpenMode::kReadNoBlock: flags |= O_RDONLY | O_NONBLOCK; break;
      // Opens like kReadNoBlock, but the flag is taken off again below: only the open is kept from
      // waiting on a FIFO, and later reads block as usual.
      case OpenMode::kReadNoWait: flags |= O_RDONLY | O_NONBLOCK; break;
      case OpenMode::kReplace: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    }
    int fd = ::open(p.c_str(), flags, 0666);
    if (fd < 0) return std::unexpected(from_errno(errno, FsOp::kOpen, path));
    auto file = std::make_unique<File>(fd);
    if (mode == OpenMode::kReadNoWait) {
      int current = ::fcntl(fd, F_GETFL);
      if (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0) {
        return std::unexpected(from_errno(errno, FsOp::kOpen, path));
      }
    }
    if (mode == OpenMode::kRead || mode == OpenMode::kReadNoWait) {
      // Opening a folder as a file is refused on Windows with "Access is denied."
      struct stat st;
      // Linux lets a folder be opened for reading, so the refusal is made here with EISDIR.
      // kReplace needs no such test, as the system itself refuses to open a folder for writing.
      int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
      if (err != 0) return std::unexpected(from_errno(err, FsOp::kOpen, path));
    }
    return file;
  }

  SysResult<std::unique_ptr<WritableFile>> create_new_file(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    std::string p(path);
    // O_EXCL also refuses a dangling link at the name instead of creating its target.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(from_errno(errno, FsOp::kCreateExclusive, path));
    return std::make_unique<PosixWritableFile>(fd, std::move(p));
  }

  SysResult<void> create_dir(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    std::string p(path);
    // The umask narrows the mode: with 022 the folder gets 0755.
    if (::mkdir(p.c_str(), 0777) != 0) return std::unexpected(from_errno(errno, FsOp::kMkdir, path));
    return {};
  }

  SysResult<void> remove_dir(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    if (int err = remove_entry(std::string(path), AT_REMOVEDIR); err != 0) {
      return std::unexpected(from_errno(err, FsOp::kGeneric, path));
    }
    return {};
  }

  SysResult<void> remove_tree(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    return remove_tree_posix(path);
  }

  SysResult<void> rename(std::string_view from, std::string_view to, RenameMode mode) override {
    if (has_nul(from) || has_nul(to)) return sys_fail(win32::kInvalidName);
    std::string f(from), t(to);
    if (mode == RenameMode::Replace) {
      if (::rename(f.c_str(), t.c_str()) != 0) return std::unexpected(from_errno(errno, FsOp::kRename, to));
      return {};
    }
    // The kernel tests and renames in one step, so a target that appears at the last moment is not
    // overwritten.
    if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Other errors, an existing target among them, are final. EINVAL also comes when a folder is
    // moved into itself; the plain rename below then fails in the same way and reports it.
    if (errno != EINVAL) return std::unexpected(from_errno(errno, FsOp::kRenameNoReplace, to));
    // File systems without RENAME_NOREPLACE: look first, then rename (a short race remains).
    struct stat st;
    // Uses lstat so that a dangling link at the target counts as existing.
    if (::lstat(t.c_str(), &st) == 0) return sys_fail(win32::kAlreadyExists);
    if (::rename(f.c_str(), t.c_str()) != 0) return std::unexpected(from_errno(errno, FsOp::kRename, to));
    return {};
  }

  SysResult<void> create_symlink(std::string_view target, std::string_view link_path) override {
    if (has_nul(target) || has_nul(link_path)) return sys_fail(win32::kInvalidName);
    std::string t(target), l(link_path);
    // The target is stored as text and not looked up, so a link to something missing succeeds.
    if (::symlink(t.c_str(), l.c_str()) != 0) return std::unexpected(from_errno(errno, FsOp::kSymlink, link_path));
    return {};
  }

  SysResult<void> create_hard_link(std::string_view existing, std::string_view new_path) override {
    if (has_nul(existing) || has_nul(new_path)) return sys_fail(win32::kInvalidName);
    std::string e(existing), n(new_path);
    // linkat without AT_SYMLINK_FOLLOW links a symbolic link itself, as CreateHardLinkW does.
    if (::linkat(AT_FDCWD, e.c_str(), AT_FDCWD, n.c_str(), 0) != 0) {
      // EEXIST concerns the new name; other failures are reported against the existing one.
      return std::unexpected(from_errno(errno, FsOp::kLink, errno == EEXIST ? new_path : existing));
    }
    return {};
  }

  // Makes the folder's entries durable. Syncing a new file alone does not ensure that its name
  // survives a crash.
  SysResult<void> sync_dir(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    // An empty path stands for the current folder, as it does for the parent of a bare file name.
    std::string p(path.empty() ? "." : path);
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(from_errno(errno, FsOp::kOpen, path));
    if (::fsync(fd.get()) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, path));
    return {};
  }

  // Tries to create the target, then to open one already there, and, when a link was in the way,
  // to create it after removing the link. `created` records the outcome: only a target that was
  // there before needs the identity check and may need truncating.
  SysResult<uint64_t> copy_file(std::string_view from, std::string_view to,
                                const CopyCancelled& cancelled) override {
    if (has_nul(from) || has_nul(to)) return sys_fail(win32::kInvalidName);
    std::string t(to);
    struct stat src;
    auto opened = open_copy_source(from, src);
    if (!opened) return forward_error(opened);
    UniqueFd in(*opened);
    // A link at the target is replaced, never written through.
    constexpr int kOutFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
    // Usually nothing is there yet: a new file is empty and cannot be the source.
    int out_fd = ::open(t.c_str(), kOutFlags | O_EXCL, src.st_mode & 07777);
    bool created = out_fd >= 0;
    if (!created) out_fd = ::open(t.c_str(), kOutFlags, src.st_mode & 07777);
    // O_NOFOLLOW makes open answer ELOOP when the last component is a link.
    if (out_fd < 0 && errno == ELOOP) {
      struct stat linked;
      // Device and inode number together identify a file. stat follows the link, so a link back to
      // the source is found, while a dangling one fails here and is replaced.
      bool to_source = ::stat(t.c_str(), &linked) == 0 && linked.st_dev == src.st_dev && linked.st_ino == src.st_ino;
      if (to_source) return sys_fail(win32::kSharingViolation);  // the source itself under another name
      if (::unlink(t.c_str()) == 0) {
        out_fd = ::open(t.c_str(), kOutFlags | O_EXCL, src.st_mode & 07777);
        created = out_fd >= 0;
      }
    }
    UniqueFd out(out_fd);
    if (out.get() < 0) return std::unexpected(from_errno(errno, FsOp::kOpen, to));
    // Stays 0 for a new or empty target, which then needs no truncation.
    off_t old_size = 0;
    if (!created) {
      struct stat dst;
      if (::fstat(out.get(), &dst) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, to));
      // Truncating the target would destroy the source when both are one file.
      if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return sys_fail(win32::kSharingViolation);
      old_size = dst.st_size;
    }
    // Takes the error as a value because close and unlink may change errno. Must not run before
    // the identity check, since it removes the name at `to`, which could be the source.
    auto failed = [&](SysError e) -> SysResult<uint64_t> {
      ::close(out.release());
      ::unlink(t.c_str());  // no partial target stays behind
      return std::unexpected(e);
    };
    if (old_size != 0 && ::ftruncate(out.get(), 0) != 0) return failed(from_errno(errno, FsOp::kGeneric, to));
    auto copied = fill_copy(in.get(), src, out.get(), from, to, cancelled);
    if (!copied) return failed(copied.error());
    // Some file systems report a delayed write error only at close, so the result counts.
    // release() keeps `out` from closing the number a second time.
    if (::close(out.release()) != 0 && errno != EINTR) return failed(from_errno(errno, FsOp::kGeneric, to));
    return *copied;
  }

  // The content, mode and times go into an unnamed file, which is linked to its name only when
  // complete, so nobody sees a partial target under `to`. The file is made in the target's own
  // folder because a hard link cannot cross file systems.
  SysResult<uint64_t> copy_file_to_new(std::string_view from, std::string_view to,
                                       const CopyCancelled& cancelled) override {
    if (has_nul(from) || has_nul(to)) return sys_fail(win32::kInvalidName);
    struct stat src;
    auto opened = open_copy_source(from, src);
    if (!opened) return forward_error(opened);
    UniqueFd in(*opened);
    std::string_view folder = parent_of(to);
    auto made = create_unnamed_file_in(folder.empty() ? "." : folder, src.st_mode & 07777);
    if (!made) return forward_error(made);
    UniqueFd out(*made);
    auto copied = fill_copy(in.get(), src, out.get(), from, to, cancelled);
    if (!copied) return copied;  // closing `out` frees what was written
    auto linked = link_unnamed_file(out.get(), to);
    if (!linked) return forward_error(linked);
    if (::close(out.release()) != 0 && errno != EINTR) {
      // Built before unlink(), which may change errno.
      SysError e = from_errno(errno, FsOp::kGeneric, to);
      ::unlink(std::string(to).c_str());
      return std::unexpected(e);
    }
    return *copied;
  }

  SysResult<std::string> canonical_path(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    std::string p(path);
    // With a null buffer realpath() allocates the answer, which has to be freed here. It resolves
    // links and fails when a component does not exist.
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (!resolved) return std::unexpected(from_errno(errno, FsOp::kGeneric, path));
    std::string out(resolved);
    ::free(resolved);
    return out;
  }

  SysResult<std::unique_ptr<File>> open_cached_below(std::string_view root, std::string_view relative) override {
    if (has_nul(root) || has_nul(relative) || relative.empty() || relative.front() == '/') {
      return sys_fail(win32::kInvalidName);
    }
    // RESOLVE_CACHED lets a lookup succeed only from what the kernel already holds in memory, so a
    // path not yet cached fails instead of waiting for the disk.
    constexpr uint64_t kNoLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_CACHED;
    // Without ".." and links a name only ever goes down from `root`: one walk of the joined
    // path. Otherwise (or with a link in `root`) the kernel keeps the walk below the root.
    if (!has_dot_dot(relative)) {
      std::string joined(root);
      joined += '/';
      joined += relative;
      // Any failure, not just a link, leads on to the walk from the root's descriptor, whose
      // answer is final.
      if (auto file = open_regular(AT_FDCWD, joined.c_str(), kNoLinks)) return file;
    }
    // Links in `root` itself are allowed here. Below it RESOLVE_BENEATH permits "a/../b" but
    // refuses "../b", which would leave the root.
    const UniqueFd dir(open_resolved(AT_FDCWD, std::string(root).c_str(), O_PATH | O_DIRECTORY, RESOLVE_CACHED));
    if (dir.get() < 0) return std::unexpected(from_errno(errno, FsOp::kOpen));
    return open_regular(dir.get(), std::string(relative).c_str(), kNoLinks | RESOLVE_BENEATH);
  }

  SysResult<uint64_t> free_space(std::string_view path) override {
    if (has_nul(path)) return sys_fail(win32::kInvalidName);
    struct statvfs st;
    if (::statvfs(std::string(path).c_str(), &st) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, path));
    // f_bavail leaves out the blocks reserved for the superuser and counts in units of f_frsize:
    // 1000 blocks of 4096 bytes make 4096000.
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  }

 private:
  // Opens the regular file `from` (links followed) for a copy and fills `src` with its status.
  static SysResult<int> open_copy_source(std::string_view from, struct stat& src) {
    // O_NONBLOCK: a FIFO must not hang the open; only regular files are copied.
    UniqueFd in(::open(std::string(from).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) return std::unexpected(from_errno(errno, FsOp::kOpen, from));
    if (::fstat(in.get(), &src) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, from));
    if (!S_ISREG(src.st_mode)) return sys_fail(win32::kAccessDenied);
    // Ownership passes to the caller as a bare number; both copy methods put it into a UniqueFd at
    // once.
    return in.release();
  }

  // Copies the content of `in` into the empty file `out` and gives it the mode and times of `src`.
  SysResult<uint64_t> fill_copy(int in, const struct stat& src, int out, std::string_view from, std::string_view to,
                                const CopyCancelled& cancelled) {
    // st_blocks counts units of 512 bytes whatever the block size of the file system: 8 of them
    // are 4096 bytes. For a file with holes this can be less than st_size.
    const CopyEnds ends{in, out, static_cast<uint64_t>(src.st_size), static_cast<uint64_t>(src.st_blocks) * 512,
                        from, to};
    auto copied = copy_file_contents(ends, cancelled, copy_calls_);
    if (!copied) return copied;
    // Set after the content, because the umask may have narrowed the mode given at creation and
    // writing can clear the set-user-ID bit.
    if (::fchmod(out, src.st_mode & 07777) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, to));
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    // Comes after the content as well, since each write moves the modification time.
    if (::futimens(out, times) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, to));
    return copied;
  }

  CopyCalls copy_calls_;
};

// Null while no replacement is active. The pointer is borrowed and the object is not deleted
// through it.
std::atomic<FileSystem*> g_current{nullptr};

}  // namespace

// Serves file systems that list names only; kUnknown tells the callback that the kind must be
// asked for separately.
SysResult<void> FileSystem::list_dir_kinds(std::string_view path,
                                           const std::function<void(std::string_view name, ItemKind kind)>& on_item) {
  return list_dir(path, [&](std::string_view name) { on_item(name, ItemKind::kUnknown); });
}

// The folder refers back to this object, which must outlive it.
SysResult<std::unique_ptr<OpenFolder>> FileSystem::open_folder(std::string_view path) {
  return std::make_unique<JoiningFolder>(*this, path);
}

SysResult<SizeListing> FileSystem::open_size_listing(const std::string& path, Follow follow) {
  return SizeListing::open(path, follow);
}

// From here on the defaults ignore their arguments and refuse, so a derived file system overrides
// just what it supports.
SysResult<std::unique_ptr<File>> FileSystem::open_file(std::string_view, OpenMode) {
  return sys_fail(win32::kAccessDenied);
}

SysResult<std::unique_ptr<WritableFile>> FileSystem::create_new_file(std::string_view) {
  return sys_fail(win32::kAccessDenied);
}
SysResult<void> FileSystem::create_dir(std::string_view) { return sys_fail(win32::kAccessDenied); }
SysResult<void> FileSystem::remove_dir(std::string_view) { return sys_fail(win32::kAccessDenied); }
SysResult<void> FileSystem::remove_tree(std::string_view) { return sys_fail(win32::kAccessDenied); }
SysResult<void> FileSystem::rename(std::string_view, std::string_view, RenameMode) {
  return sys_fail(win32::kAccessDenied);
}
SysResult<void> FileSystem::create_symlink(std::string_view, std::string_view) {
  return sys_fail(win32::kAccessDenied);
}
SysResult<void> FileSystem::create_hard_link(std::string_view, std::string_view) {
  return sys_fail(win32::kAccessDenied);
}
SysResult<void> FileSystem::sync_dir(std::string_view) { return sys_fail(win32::kAccessDenied); }
SysResult<uint64_t> FileSystem::copy_file(std::string_view, std::string_view, const CopyCancelled&) {
  return sys_fail(win32::kAccessDenied);
}
// The different code lets a caller tell a missing way of copying from a refused one and turn to
// copy_file().
SysResult<uint64_t> FileSystem::copy_file_to_new(std::string_view, std::string_view, const CopyCancelled&) {
  return sys_fail(win32::kNotSupported);
}
SysResult<std::string> FileSystem::canonical_path(std::string_view) { return sys_fail(win32::kAccessDenied); }
SysResult<std::unique_ptr<File>> FileSystem::open_cached_below(std::string_view, std::string_view) {
  return sys_fail(win32::kAccessDenied);
}
SysResult<uint64_t> FileSystem::free_space(std::string_view) { return sys_fail(win32::kAccessDenied); }

// With only "/a" present, "/a/b/c" collects "/a/b/c" and "/a/b", which are then made in reverse
// order, parent first. An empty path succeeds without doing anything.
SysResult<void> create_dir_all(FileSystem& fs, std::string_view path) {
  // Walk up to the deepest existing ancestor, then create the missing ones downward.
  std::vector<std::string_view> missing;
  std::string_view p = path;
  while (!p.empty()) {
    // Any failure counts as missing here, even a denied one; create_dir() then gives the reason.
    // Links are followed, so a link to a folder serves as an ancestor.
    auto m = fs.metadata(p, Follow::kYes);
    if (m) {
      if (!m->is_dir()) return sys_fail(win32::kAlreadyExists);
      break;
    }
    missing.push_back(p);
    std::string_view parent = parent_of(p);
    if (parent == p) break;  // the root itself is missing: creating it reports why
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = fs.create_dir(*it);
    if (made) continue;
    // Someone else may have made it in between; that is fine when it is a folder now.
    auto m = fs.metadata(*it, Follow::kYes);
    if (m && m->is_dir()) continue;
    // Returns the error of create_dir(), not that of the look after it. Folders made so far stay.
    return made;
  }
  return {};
}

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

// A separate instance owned by the caller; fs() does not answer it unless a ScopedFileSystem
// installs it.
std::unique_ptr<FileSystem> posix_fs_with_copy_calls(const CopyCalls& calls) {
  return std::make_unique<PosixFileSystem>(calls);
}

// Built on the first call, and only once even when several threads arrive together.
FileSystem& real_fs() {
  static PosixFileSystem instance;
  return instance;
}

FileSystem& fs() {
  // Pairs with the release in ScopedFileSystem, so a thread that sees a replacement also sees it
  // fully built.
  FileSystem* current = g_current.load(std::memory_order_acquire);
  return current ? *current : real_fs();
}

// The replacement holds for the whole process, not just this thread, and must outlive the scope.
// Each scope puts back the pointer it found, so nested scopes must end in reverse order.
ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(g_current.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { g_current.store(previous_, std::memory_order_release); }

// Sets the whole mode instead of adding execute bits: 0600 becomes 0755 too. chmod ignores the
// umask and follows links.
SysResult<void> make_executable(std::string_view path) {
  if (has_nul(path)) return sys_fail(win32::kInvalidName);
  if (::chmod(std::string(path).c_str(), 0755) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, path));
  return {};
}

FileMetadata metadata_from_statx(const struct statx& stx) {
  FileMetadata m;
  uint16_t kind = stx.stx_mode & S_IFMT;
  if (kind == S_IFDIR) {
    m.attributes = file_attr::kDirectory;
  } else if (kind == S_IFLNK) {
    m.attributes = file_attr::kReparsePoint;
    m.reparse_tag = reparse_tag::kSymlink;
  } else {
    // Whatever is neither folder nor link lands here; `special` sets devices, FIFOs and sockets
    // apart from regular files.
    m.attributes = file_attr::kArchive;
    m.special = kind != S_IFREG;
  }
  m.size = stx.stx_size;
  m.modified = to_file_time(stx.stx_mtime);
  m.accessed = to_file_time(stx.stx_atime);
  // Not every file system stores a creation time; the kernel sets this bit only when it filled the
  // field.
  if (stx.stx_mask & STATX_BTIME) {
    m.created = to_file_time(stx.stx_btime);
    m.has_created = true;
  }
  m.hard_links = stx.stx_nlink;
  m.file_id = stx.stx_ino;
  // The major number takes the high half: major 8, minor 1 gives 0x800000001. Inode numbers are
  // unique only within a device, so comparing items takes both fields.
  m.device = (static_cast<uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
  return m;
}

}  // namespace nolvo::platform
