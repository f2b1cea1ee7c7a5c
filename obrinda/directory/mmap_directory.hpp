#pragma once
// MmapDirectory: a Directory over a real folder. Files are read through read-only memory maps
// shared by all readers of a file (a cache of weak references: a file nobody reads is unmapped
// at once), guarded against files cut under them (mapping_fault_guard.hpp); document stores
// (".store") are the exception, read with pread() (pread_file_source.hpp); new files are
// written with plain writes; atomic writes go through a temporary
// ".tmp" file, a rename and a sync of the folder; locks are flock() locks, which exclude other
// processes and other open files of this process.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "obrinda/core/poll_clock.hpp"
#include "obrinda/directory/internal/directory.hpp"

namespace obrinda::directory {

class MmapDirectory final : public Directory {
 public:
  // Opens the folder at `path`: DoesNotExist when it cannot be inspected, IoError when it
  // cannot be made canonical (a file system that does not support canonical paths keeps the
  // path as given), NotADirectory when it is something else.
  static std::expected<MmapDirectory, core::OpenDirectoryError> open(std::string_view path);
  // The same with the clock that paces the "meta.json" watcher.
  static std::expected<MmapDirectory, core::OpenDirectoryError> open(
      std::string_view path, std::shared_ptr<core::PollClock> watch_clock);

  // The folder's canonical path.
  const std::string& root() const;
  // Number of files whose mapping is alive in the cache.
  std::size_t mapped_file_count() const;
  std::uint64_t mapped_read_faults() const override;
  void release_mapped_pages() const override;
  void release_mapped_pages_past_budget(std::uint64_t faults) const override;

  std::unique_ptr<Directory> box_clone() const override;
  // MmapDirectory("<root>")
  std::string describe() const override;
  std::expected<std::shared_ptr<const common::ByteRangeSource>, core::OpenReadError> get_file_handle(
      std::string_view path) const override;
  std::expected<void, core::DeleteError> delete_file(std::string_view path) const override;
  std::expected<bool, core::OpenReadError> exists(std::string_view path) const override;
  std::expected<WriteHandle, core::OpenWriteError> open_write(std::string_view path) const override;
  std::expected<std::vector<std::uint8_t>, core::OpenReadError> atomic_read(
      std::string_view path) const override;
  common::IoResult<void> atomic_write(std::string_view path,
                                      std::span<const std::uint8_t> data) const override;
  // Does nothing: terminate() syncs a new file's data, and the folder sync that ends every
  // atomic_write() (the commit's "meta.json") makes the folder's earlier entries durable too.
  common::IoResult<void> sync_directory() const override;
  std::expected<std::unique_ptr<DirectoryLock>, core::LockError> acquire_lock(
      const Lock& lock) const override;
  // Subscribes to the folder's "meta.json" watcher, started by the first call. Never fails.
  core::EngineResult<WatchHandle> watch(WatchCallback callback) const override;
  // Deletes every ".tmp" file of atomic_write() at the root (".tmp" and six letters or digits);
  // garbage collection never sees them, since they are not recorded. Best effort.
  void remove_leftover_temporary_files() const override;

 private:
  struct Inner;
  explicit MmapDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<Inner> inner_;
};

}  // namespace obrinda::directory
