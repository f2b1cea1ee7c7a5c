#include "obrinda/directory/mmap_directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <unordered_map>

#include "obrinda/core/debug_text.hpp"
#include "obrinda/core/log.hpp"
#include "obrinda/directory/internal/file_watcher.hpp"
#include "obrinda/directory/internal/mapping_fault_guard.hpp"
#include "obrinda/directory/internal/pread_file_source.hpp"
#include "obrinda/directory/thread_page_faults.hpp"

namespace obrinda::directory {
namespace {

constexpr std::string_view kMmapLogTarget = "obrinda::directory::mmap_directory";

void log_debug(std::string_view what, std::string_view path) {
  core::log(core::LogLevel::kDebug, kMmapLogTarget, std::string(what) + core::debug_quote(path));
}

// The I/O error for a failed system call: errno's text followed by " (os error N)"; kind
// NotFound, PermissionDenied, AlreadyExists or Other.
common::IoError os_error(int err) {
  common::IoErrorKind kind = common::IoErrorKind::kOther;
  switch (err) {
    case ENOENT: kind = common::IoErrorKind::kNotFound; break;
    case EACCES:
    case EPERM: kind = common::IoErrorKind::kPermissionDenied; break;
    case EEXIST: kind = common::IoErrorKind::kAlreadyExists; break;
    default: break;
  }
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);  // the GNU form: may return a static text
  return {kind, std::string(text) + " (os error " + std::to_string(err) + ")"};
}

common::IoError last_os_error() { return os_error(errno); }

// A file descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

Fd open_retry(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return Fd(fd);
}

common::IoResult<void> write_all_fd(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return common::io_fail(common::IoErrorKind::kOther, "failed to write whole buffer");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

common::IoResult<void> fsync_fd(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(last_os_error());
  return {};
}

// A whole file mapped read-only and watched for faults (mapping_fault_guard.hpp); unmapped when
// the last view goes.
struct MappedRegion {
  MappedRegion(void* a, std::size_t l, std::size_t slot, std::shared_ptr<std::atomic<std::uint64_t>> f,
               std::uint64_t ino)
      : addr(a), len(l), guard_slot(slot), faults(std::move(f)), inode(ino) {}
  ~MappedRegion() {
    unregister_guarded_mapping(guard_slot);
    ::munmap(addr, len);
  }
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;

  void* addr;
  std::size_t len;
  std::size_t guard_slot;
  std::shared_ptr<std::atomic<std::uint64_t>> faults;  // the directory's, kept alive while watched
  std::uint64_t inode;  // with len, tells whether the file on disk is still the one mapped
};

// The whole file read into memory: the fallback when no fault guard slot is free.
common::IoResult<common::OwnedBytes> read_whole_file(int fd, std::size_t len) {
  std::vector<std::uint8_t> bytes(len);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, bytes.data() + done, len - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;  // shrank since fstat: what is there
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return common::OwnedBytes(std::move(bytes));
}

// The sink of a new file: plain writes; terminate forces the data to stable storage.
class FileSink final : public TerminatingWrite {
 public:
  explicit FileSink(Fd fd) : fd_(std::move(fd)) {}

  common::IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    while (true) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_os_error());
    }
  }
  common::IoResult<void> flush() override { return {}; }
  common::IoResult<void> terminate() override { return fsync_fd(fd_.get()); }

 private:
  Fd fd_;
};

class FileLockGuard final : public DirectoryLock {
 public:
  FileLockGuard(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  ~FileLockGuard() override { log_debug("Releasing lock ", path_); }

 private:
  Fd fd_;  // closing it releases the lock
  std::string path_;
};

constexpr char kTmpAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kTmpPrefix = ".tmp";
constexpr std::size_t kTmpRandomLength = 6;

std::string random_tmp_name() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string name(kTmpPrefix);
  for (std::size_t i = 0; i < kTmpRandomLength; ++i) name.push_back(kTmpAlphabet[rng() % (sizeof kTmpAlphabet - 1)]);
  return name;
}

// Document stores are read block by block into the store reader's cache of decompressed blocks;
// a mapping would keep every compressed page a query touched resident besides them, so they are
// read with pread() and never mapped. Posting lists are mapped: a query decodes them in place,
// and the pages a search faults in go once they pass the budget of
// release_mapped_pages_past_budget().
bool is_read_without_mapping(std::string_view path) { return path.ends_with(".store"); }

struct OpenedFile {
  Fd fd;
  struct stat stat;
};

// Opens FULL for reading and stats it; errors name the directory-relative PATH.
std::expected<OpenedFile, core::OpenReadError> open_for_read(const std::string& full, std::string_view path) {
  OpenedFile file{open_retry(full, O_RDONLY), {}};
  if (!file.fd.valid()) {
    if (errno == ENOENT) return std::unexpected(core::OpenReadError::file_does_not_exist(std::string(path)));
    return std::unexpected(core::OpenReadError::io(last_os_error(), std::string(path)));
  }
  if (::fstat(file.fd.get(), &file.stat) != 0) {
    return std::unexpected(core::OpenReadError::io(last_os_error(), std::string(path)));
  }
  return file;
}

// Whether `name` is one random_tmp_name() gives.
bool is_atomic_write_tmp_name(std::string_view name) {
  if (name.size() != kTmpPrefix.size() + kTmpRandomLength || !name.starts_with(kTmpPrefix)) return false;
  const std::string_view alphabet(kTmpAlphabet, sizeof kTmpAlphabet - 1);
  return name.substr(kTmpPrefix.size()).find_first_not_of(alphabet) == std::string_view::npos;
}

}  // namespace

struct MmapDirectory::Inner {
  Inner(std::string root_path, std::shared_ptr<core::PollClock> clock)
      : root(std::move(root_path)), watcher(full_path("meta.json"), std::move(clock)) {}

  std::string root;
  mutable std::mutex cache_mutex;  // guards cache; held for a whole lookup, open and map
  mutable std::unordered_map<std::string, std::weak_ptr<const MappedRegion>> cache;
  // The files read without a mapping that someone still reads; guarded by cache_mutex.
  mutable std::vector<std::weak_ptr<const PreadFileSource>> unmapped;
  // Reads of this directory's mappings and pread files that met a file shrunk under them.
  std::shared_ptr<std::atomic<std::uint64_t>> faults = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Page faults counted by readers since the mapped pages were last let go of.
  std::atomic<std::uint64_t> page_faults_since_release{0};

  std::string full_path(std::string_view path) const {
    std::string full = root;
    if (full.empty() || full.back() != '/') full.push_back('/');
    full.append(path);
    return full;
  }

  MetaFileWatcher watcher;  // told to stop when the last handle goes
};

std::expected<MmapDirectory, core::OpenDirectoryError> MmapDirectory::open(std::string_view path) {
  return open(path, core::system_poll_clock());
}

std::expected<MmapDirectory, core::OpenDirectoryError> MmapDirectory::open(
    std::string_view path, std::shared_ptr<core::PollClock> watch_clock) {
  std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    return std::unexpected(core::OpenDirectoryError{core::OpenDirectoryError::Kind::kDoesNotExist, p, nullptr});
  }
  std::string root = p;
  if (char* resolved = ::realpath(p.c_str(), nullptr)) {
    root = resolved;
    std::free(resolved);
  } else if (errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) {
    // Some network and virtual file systems cannot canonicalise; their paths are used as given.
    return std::unexpected(core::OpenDirectoryError{core::OpenDirectoryError::Kind::kIoError, p,
                                              core::share_io_error(last_os_error())});
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(core::OpenDirectoryError{core::OpenDirectoryError::Kind::kNotADirectory, p, nullptr});
  }
  auto inner = std::make_shared<Inner>(std::move(root), std::move(watch_clock));
  return MmapDirectory(std::move(inner));
}

core::EngineResult<WatchHandle> MmapDirectory::watch(WatchCallback callback) const {
  return inner_->watcher.watch(std::move(callback));
}

const std::string& MmapDirectory::root() const { return inner_->root; }

std::uint64_t MmapDirectory::mapped_read_faults() const {
  // A file read without a mapping may be cut where no read has gone yet (its blocks cached): it
  // is found by its length, as a mapping's first fault would find it.
  std::lock_guard lock(inner_->cache_mutex);
  for (const auto& open : inner_->unmapped) {
    if (auto source = open.lock()) source->check_length();
  }
  return inner_->faults->load(std::memory_order_relaxed);
}

void MmapDirectory::release_mapped_pages() const {
  std::lock_guard lock(inner_->cache_mutex);
  for (const auto& [path, open] : inner_->cache) {
    // The mappings are read-only and shared: dropping their pages loses nothing.
    if (auto region = open.lock()) ::madvise(region->addr, region->len, MADV_DONTNEED);
  }
}

void MmapDirectory::release_mapped_pages_past_budget(std::uint64_t faults) const {
  // 64 faults: at most 4 MiB newly mapped with the default fault-around window.
  auto& counted = inner_->page_faults_since_release;
  if (counted.fetch_add(faults, std::memory_order_relaxed) + faults <= kMappedPageFaultBudget) return;
  // Faults counted by other readers meanwhile are let go of with these, or counted anew.
  counted.store(0, std::memory_order_relaxed);
  release_mapped_pages();
}

std::size_t MmapDirectory::mapped_file_count() const {
  std::lock_guard lock(inner_->cache_mutex);
  std::size_t alive = 0;
  for (const auto& [path, region] : inner_->cache) alive += region.expired() ? 0 : 1;
  return alive;
}

std::unique_ptr<Directory> MmapDirectory::box_clone() const {
  return std::unique_ptr<Directory>(new MmapDirectory(inner_));
}

std::string MmapDirectory::describe() const {
  return "MmapDirectory(" + core::debug_quote(inner_->root) + ")";
}

std::expected<std::shared_ptr<const common::ByteRangeSource>, core::OpenReadError>
MmapDirectory::get_file_handle(std::string_view path) const {
  log_debug("Open Read ", path);
  std::string full = inner_->full_path(path);
  if (is_read_without_mapping(path)) {
    auto file = open_for_read(full, path);
    if (!file) return std::unexpected(std::move(file.error()));
    if (file->stat.st_size == 0) return common::make_bytes_source(common::OwnedBytes());
    auto source = std::make_shared<const PreadFileSource>(
        file->fd.release(), static_cast<std::uint64_t>(file->stat.st_size), core::debug_quote(full), inner_->faults);
    std::lock_guard lock(inner_->cache_mutex);
    std::erase_if(inner_->unmapped, [](const auto& open) { return open.expired(); });
    inner_->unmapped.push_back(source);
    return source;
  }
  std::lock_guard lock(inner_->cache_mutex);

  std::shared_ptr<const MappedRegion> region;
  if (auto it = inner_->cache.find(full); it != inner_->cache.end()) {
    region = it->second.lock();
    // A file replaced or cut since it was mapped is mapped again as it is now: a reader that
    // reloads never starts on a stale length.
    struct stat now;
    if (region && (::stat(full.c_str(), &now) != 0 || static_cast<std::uint64_t>(now.st_size) != region->len ||
                   static_cast<std::uint64_t>(now.st_ino) != region->inode)) {
      region.reset();
    }
    if (!region) inner_->cache.erase(it);
  }
  if (!region) {
    auto file = open_for_read(full, path);
    if (!file) return std::unexpected(std::move(file.error()));
    const Fd& fd = file->fd;
    const struct stat& st = file->stat;
    if (st.st_size == 0) return common::make_bytes_source(common::OwnedBytes());
    auto len = static_cast<std::size_t>(st.st_size);
    void* addr = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (addr == MAP_FAILED) {
      return std::unexpected(core::OpenReadError::io(last_os_error(), std::string(path)));
    }
    auto slot = register_guarded_mapping(addr, len, inner_->faults.get());
    if (!slot) {
      ::munmap(addr, len);
      auto bytes = read_whole_file(fd.get(), len);
      if (!bytes) return std::unexpected(core::OpenReadError::io(std::move(bytes.error()), std::string(path)));
      return common::make_bytes_source(std::move(*bytes));
    }
    region = std::make_shared<const MappedRegion>(addr, len, *slot, inner_->faults,
                                                  static_cast<std::uint64_t>(st.st_ino));
    inner_->cache[full] = region;
  }
  std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(region->addr), region->len);
  return common::make_bytes_source(common::OwnedBytes(region, bytes));
}

std::expected<void, core::DeleteError> MmapDirectory::delete_file(std::string_view path) const {
  std::string full = inner_->full_path(path);
  if (::unlink(full.c_str()) != 0) {
    if (errno == ENOENT) return std::unexpected(core::DeleteError::file_does_not_exist(std::string(path)));
    return std::unexpected(core::DeleteError::io(last_os_error(), std::string(path)));
  }
  return {};
}

std::expected<bool, core::OpenReadError> MmapDirectory::exists(std::string_view path) const {
  std::string full = inner_->full_path(path);
  struct stat st;
  if (::stat(full.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(core::OpenReadError::io(last_os_error(), std::string(path)));
}

std::expected<WriteHandle, core::OpenWriteError> MmapDirectory::open_write(std::string_view path) const {
  log_debug("Open Write ", path);
  std::string full = inner_->full_path(path);
  Fd fd = open_retry(full, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!fd.valid()) {
    if (errno == EEXIST) return std::unexpected(core::OpenWriteError::file_already_exists(std::string(path)));
    return std::unexpected(core::OpenWriteError::io(last_os_error(), std::string(path)));
  }
  return WriteHandle(std::make_unique<FileSink>(std::move(fd)));
}

std::expected<std::vector<std::uint8_t>, core::OpenReadError> MmapDirectory::atomic_read(
    std::string_view path) const {
  std::string full = inner_->full_path(path);
  Fd fd = open_retry(full, O_RDONLY);
  if (!fd.valid()) {
    if (errno == ENOENT) return std::unexpected(core::OpenReadError::file_does_not_exist(std::string(path)));
    return std::unexpected(core::OpenReadError::io(last_os_error(), std::string(path)));
  }
  std::vector<std::uint8_t> bytes;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[16384];
  while (true) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::OpenReadError::io(last_os_error(), std::string(path)));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

common::IoResult<void> MmapDirectory::atomic_write(std::string_view path,
                                                   std::span<const std::uint8_t> data) const {
  log_debug("Atomic Write ", path);
  std::string full = inner_->full_path(path);
  std::string parent = full.substr(0, full.rfind('/'));
  if (parent.empty()) parent = "/";

  std::string tmp;
  Fd fd;
  while (!fd.valid()) {
    tmp = parent + "/" + random_tmp_name();
    fd = open_retry(tmp, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!fd.valid() && errno != EEXIST) return std::unexpected(last_os_error());
  }
  auto fail = [&](common::IoError error) -> common::IoResult<void> {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto ok = write_all_fd(fd.get(), data); !ok) return fail(ok.error());
  if (auto ok = fsync_fd(fd.get()); !ok) return fail(ok.error());
  fd.reset();
  if (::rename(tmp.c_str(), full.c_str()) != 0) return fail(last_os_error());
  // The rename itself is durable only once the folder is synced.
  Fd folder = open_retry(parent, O_RDONLY | O_DIRECTORY);
  if (!folder.valid()) return std::unexpected(last_os_error());
  return fsync_fd(folder.get());
}

common::IoResult<void> MmapDirectory::sync_directory() const { return {}; }

void MmapDirectory::remove_leftover_temporary_files() const {
  DIR* folder = ::opendir(inner_->root.c_str());
  if (folder == nullptr) return;
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(folder)) {
    if (is_atomic_write_tmp_name(entry->d_name)) leftovers.emplace_back(entry->d_name);
  }
  ::closedir(folder);
  for (const std::string& name : leftovers) {
    log_debug("Removing leftover temporary file ", name);
    ::unlink(inner_->full_path(name).c_str());
  }
}

std::expected<std::unique_ptr<DirectoryLock>, core::LockError> MmapDirectory::acquire_lock(
    const Lock& lock) const {
  std::string full = inner_->full_path(lock.filepath);
  Fd fd = open_retry(full, O_WRONLY | O_CREAT, 0644);
  if (!fd.valid()) return std::unexpected(core::LockError::io(last_os_error()));
  if (lock.is_blocking) {
    int rc;
    do {
      rc = ::flock(fd.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(core::LockError::io(last_os_error()));
  } else if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Whatever the cause, a failed attempt means someone else has it.
    return std::unexpected(core::LockError::busy());
  }
  return std::make_unique<FileLockGuard>(std::move(fd), std::string(lock.filepath));
}

}  // namespace obrinda::directory
