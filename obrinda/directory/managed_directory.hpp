#pragma once
// ManagedDirectory: the directory an open index works through. It wraps another directory,
// records in ".managed.json" the name of every file the index writes, gives every file written
// through open_write() the footer and checks it on open_read(), and deletes the recorded files
// that no live segment needs (garbage collection). Duplicates share the managed list.

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/directory/internal/directory.hpp"

namespace obrinda::directory {

struct GarbageCollectionResult {
  std::vector<std::string> deleted_files;           // gone now, removed from the list
  std::vector<std::string> failed_to_delete_files;  // still recorded; tried again next time
};

// Names of the files that must survive a collection; "meta.json" is added to them.
using LivingFiles = std::function<std::unordered_set<std::string>()>;

class ManagedDirectory final : public Directory {
 public:
  // A duplicate: the wrapped directory is duplicated, the managed list shared.
  ManagedDirectory(const ManagedDirectory& other);
  ManagedDirectory& operator=(const ManagedDirectory&) = delete;
  ManagedDirectory(ManagedDirectory&&) noexcept = default;

  // Records `path` and saves ".managed.json" if it is new. Names beginning with "." are never
  // recorded; a name that is not a plain file name is refused.
  common::IoResult<void> register_managed_file(std::string_view path) const;

  // Deletes every recorded file outside `living_files()` and "meta.json". The living files are
  // computed under the meta lock, so a reader loading a new searcher is never cut short.
  core::EngineResult<GarbageCollectionResult> garbage_collect_index_files(
      const LivingFiles& living_files) const;

  // The recorded names, in no particular order.
  std::vector<std::string> managed_paths() const;

  std::unique_ptr<Directory> box_clone() const override;
  // ManagedDirectory { directory: ..., meta_informations: [...] }
  std::string describe() const override;
  // The body of the file, without its footer.
  std::expected<std::shared_ptr<const common::ByteRangeSource>, core::OpenReadError> get_file_handle(
      std::string_view path) const override;
  std::expected<common::FileSlice, core::OpenReadError> open_read(std::string_view path) const override;
  std::expected<void, core::DeleteError> delete_file(std::string_view path) const override;
  std::expected<bool, core::OpenReadError> exists(std::string_view path) const override;
  // Records the name first; the file then ends with the footer when terminated.
  std::expected<WriteHandle, core::OpenWriteError> open_write(std::string_view path) const override;
  std::expected<std::vector<std::uint8_t>, core::OpenReadError> atomic_read(
      std::string_view path) const override;
  // Records the name first; no footer.
  common::IoResult<void> atomic_write(std::string_view path,
                                      std::span<const std::uint8_t> data) const override;
  common::IoResult<void> sync_directory() const override;
  std::expected<std::unique_ptr<DirectoryLock>, core::LockError> acquire_lock(
      const Lock& lock) const override;
  core::EngineResult<WatchHandle> watch(WatchCallback callback) const override;
  void remove_leftover_temporary_files() const override;
  std::uint64_t mapped_read_faults() const override;
  void release_mapped_pages() const override;
  void release_mapped_pages_past_budget(std::uint64_t faults) const override;

 private:
  struct MetaInformation {
    mutable std::shared_mutex lock;  // guards managed_paths and the writing of ".managed.json"
    std::unordered_set<std::string> managed_paths;
  };

  ManagedDirectory(std::unique_ptr<Directory> directory, std::shared_ptr<MetaInformation> meta)
      : directory_(std::move(directory)), meta_(std::move(meta)) {}
  // Requires: meta_->lock held for writing.
  common::IoResult<void> save_managed_paths() const;

  friend core::EngineResult<ManagedDirectory> open_managed_directory(
      std::unique_ptr<Directory> directory);

  std::unique_ptr<Directory> directory_;
  std::shared_ptr<MetaInformation> meta_;
};

// Wraps `directory`, reading its ".managed.json" (missing: an empty list). A damaged file is
// DataCorruption with the comment "Managed file cannot be deserialized: <reader error>. ".
core::EngineResult<ManagedDirectory> open_managed_directory(std::unique_ptr<Directory> directory);

}  // namespace obrinda::directory
