#pragma once
// Directory: the index engine's only way to its folder. Paths are relative to the directory's
// root (the index uses plain file names). Every operation may be called from any thread, also
// concurrently; duplicates made by box_clone() share everything behind the object.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/common/file_slice.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/core/directory_error.hpp"
#include "obrinda/directory/lock.hpp"
#include "obrinda/directory/watch_event_router.hpp"
#include "obrinda/directory/write_handle.hpp"

namespace obrinda::directory {

class Directory {
 public:
  virtual ~Directory() = default;

  // A new owned directory sharing this one's state.
  virtual std::unique_ptr<Directory> box_clone() const = 0;
  // The diagnostic text of the directory.
  virtual std::string describe() const = 0;
  // An immutable view of the whole file as it was when opened; it stays valid while held.
  virtual std::expected<std::shared_ptr<const common::ByteRangeSource>, core::OpenReadError>
  get_file_handle(std::string_view path) const = 0;
  // get_file_handle() wrapped in a slice over its whole length.
  virtual std::expected<common::FileSlice, core::OpenReadError> open_read(std::string_view path) const;
  // Removes one file; a missing file is FileDoesNotExist.
  virtual std::expected<void, core::DeleteError> delete_file(std::string_view path) const = 0;
  // False for a missing file; fails only when the file system cannot answer.
  virtual std::expected<bool, core::OpenReadError> exists(std::string_view path) const = 0;
  // A new, empty file, created exclusively: an existing file is never touched and yields
  // FileAlreadyExists.
  virtual std::expected<WriteHandle, core::OpenWriteError> open_write(std::string_view path) const = 0;
  // The whole content in one piece.
  virtual std::expected<std::vector<std::uint8_t>, core::OpenReadError> atomic_read(
      std::string_view path) const = 0;
  // Replaces the whole file: readers see the old or the new content, never a mixture.
  virtual common::IoResult<void> atomic_write(std::string_view path,
                                              std::span<const std::uint8_t> data) const = 0;
  // Makes earlier changes durable.
  virtual common::IoResult<void> sync_directory() const = 0;
  // Blocking locks wait; a non-blocking lock held elsewhere is LockBusy at once. A lock file
  // that cannot be opened is IoError.
  virtual std::expected<std::unique_ptr<DirectoryLock>, core::LockError> acquire_lock(
      const Lock& lock) const = 0;
  // Registers a callback called on a background thread whenever "meta.json" gets new
  // content; it stays registered while the handle is held. Directories that cannot watch
  // answer SystemError.
  virtual core::EngineResult<WatchHandle> watch(WatchCallback callback) const;
  // Deletes the temporary files of atomic writes that never finished (a writer killed before
  // its rename). Requires: the writer lock is held, so no atomic write of this index runs.
  // Directories without such files do nothing.
  virtual void remove_leftover_temporary_files() const {}
  // Reads of mapped files that met a file cut shorter under them since the directory was
  // opened (their bytes read as zeros), and files read without a mapping found shorter than
  // when they were opened; the index is damaged once this is above 0.
  virtual std::uint64_t mapped_read_faults() const { return 0; }
  // Lets go of the resident pages of the mapped files: the next read maps them again from the
  // system's file cache. Directories without mappings do nothing.
  virtual void release_mapped_pages() const {}
  // Counts `faults` page faults taken while this directory's files were read; once more than
  // a small budget have been counted since the last release, lets go of the mapped pages as
  // release_mapped_pages() does. Each fault maps at most the kernel's fault-around window (64
  // KiB by default), so the count bounds what can have been mapped since, while the hot pages
  // of small searches stay mapped from one search to the next instead of being faulted in
  // again each time. Directories without mappings do nothing.
  virtual void release_mapped_pages_past_budget(std::uint64_t faults) const { (void)faults; }
};

}  // namespace obrinda::directory
