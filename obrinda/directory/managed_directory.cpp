/*
 * Wraps another Directory and records the names of files written through it, so that garbage
 * collection can delete those the index no longer uses. A write first registers its name in the
 * list, which is saved to disk, and then goes to the wrapped directory. Files from open_write()
 * pass through a FooterWriter and open_read() checks the footer; atomic_read() and atomic_write()
 * carry the bytes unchanged. Clones share one list and its lock through `meta_`.
 */
#include "obrinda/directory/managed_directory.hpp"

#include <mutex>

#include "obrinda/core/debug_text.hpp"
#include "obrinda/core/log.hpp"
#include "obrinda/common/utf8.hpp"
#include "obrinda/directory/footer.hpp"
#include "obrinda/directory/managed_paths.hpp"

namespace obrinda::directory {
namespace {

constexpr std::string_view kLogTarget = "obrinda::directory::managed_directory";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Loads the saved list. A missing list file means an empty list, as in a new folder; any other
// read error, or text that does not parse, fails the opening, since going on with an empty list
// would lose track of the files already there.
core::EngineResult<ManagedDirectory> open_managed_directory(std::unique_ptr<Directory> directory) {
  auto meta = std::make_shared<ManagedDirectory::MetaInformation>();
  auto bytes = directory->atomic_read(kManagedFileName);
  if (!bytes) {
    if (bytes.error().kind != core::OpenReadError::Kind::kFileDoesNotExist) {
      return std::unexpected(core::IndexEngineError::open_read(std::move(bytes.error())));
    }
  } else {
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto paths = parse_managed_paths(text);
    if (!paths) {
      return std::unexpected(core::IndexEngineError::data_corruption(core::DataCorruption{
          std::string(kManagedFileName),
          "Managed file cannot be deserialized: " + core::json_error_text(paths.error()) + ". "}));
    }
    for (std::string& path : *paths) meta->managed_paths.insert(std::move(path));
  }
  return ManagedDirectory(std::move(directory), std::move(meta));
}

// The wrapped directory is cloned but the list is shared: a name registered through one clone is
// seen by collection through another.
ManagedDirectory::ManagedDirectory(const ManagedDirectory& other)
    : directory_(other.directory_->box_clone()), meta_(other.meta_) {}

// Rewrites the whole list in one atomic replacement. The caller holds `meta_->lock` exclusively,
// so the list cannot change while it is rendered and two saves cannot overtake each other.
common::IoResult<void> ManagedDirectory::save_managed_paths() const {
  auto text = render_managed_paths(meta_->managed_paths);
  if (!text) return std::unexpected(text.error());
  return directory_->atomic_write(kManagedFileName, as_bytes(*text));
}

// Runs before the file is created. If the process ends in between, the list names a file that does
// not exist, which collection handles; the other order could leave a file that no list knows.
common::IoResult<void> ManagedDirectory::register_managed_file(std::string_view path) const {
  // Only names at the folder's root are managed, so collection never deletes elsewhere.
  if (!is_plain_file_name(path)) {
    return common::io_fail(common::IoErrorKind::kInvalidInput,
                           "Managed files must be plain file names: " + core::debug_quote(path));
  }
  // Lock files, temporary files and ".managed.json" itself are never recorded.
  if (path.front() == '.' && common::is_valid_utf8(path)) return {};
  std::unique_lock lock(meta_->lock);
  // A name already listed needs no new save, so rewriting the same file costs no extra write of
  // the list.
  if (!meta_->managed_paths.emplace(path).second) return {};
  if (auto saved = save_managed_paths(); !saved) return saved;
  // A size of 1 after the insertion means the list was empty before, so the list file may be new
  // and its folder entry is made durable too. The second name gives size 2 and skips this.
  if (meta_->managed_paths.size() <= 1) return directory_->sync_directory();
  return {};
}

// Works in three steps: choose the candidates under both locks, delete them with neither held,
// then take the list lock again to drop the deleted names. Registering and loading are thus not
// held up by slow deletions.
core::EngineResult<GarbageCollectionResult> ManagedDirectory::garbage_collect_index_files(
    const LivingFiles& living_files) const {
  core::log(core::LogLevel::kInfo, kLogTarget, "Garbage collect");
  std::vector<std::string> candidates;
  {
    // Held while the living files are computed, so no new name can enter the list between that
    // answer and the comparison. `living_files` therefore must not write new files through this
    // directory or its clones: registering them would wait for this very lock.
    std::shared_lock list_lock(meta_->lock);
    auto meta_guard = directory_->acquire_lock(meta_lock);
    if (!meta_guard) {
      core::log(core::LogLevel::kError, kLogTarget, "Failed to acquire lock for GC");
      return std::unexpected(
          core::IndexEngineError::lock_failure(std::move(meta_guard.error()), std::nullopt));
    }
    std::unordered_set<std::string> living = living_files();
    // "meta.json" is registered by atomic_write() like other files. With "a", "b" and "meta.json"
    // listed and "a" living, this line leaves "b" as the one candidate.
    living.insert("meta.json");
    for (const std::string& path : meta_->managed_paths) {
      if (!living.contains(path)) candidates.push_back(path);
    }
  }  // the meta lock goes first, then the list lock

  GarbageCollectionResult result;
  for (std::string& path : candidates) {
    auto deleted = directory_->delete_file(path);
    if (deleted) {
      // Logged before the move below, which leaves `path` without its text.
      core::log(core::LogLevel::kInfo, kLogTarget, "Deleted " + core::debug_quote(path));
      result.deleted_files.push_back(std::move(path));
    } else if (deleted.error().kind == core::DeleteError::Kind::kFileDoesNotExist) {
      // A file already gone counts as deleted; otherwise its name would stay in the list and be
      // tried again at each collection.
      result.deleted_files.push_back(std::move(path));
    } else {
      // The name stays in the list, so the next collection tries it again.
      result.failed_to_delete_files.push_back(std::move(path));
    }
  }
  if (result.deleted_files.empty()) return result;

  std::unique_lock list_lock(meta_->lock);
  for (const std::string& path : result.deleted_files) meta_->managed_paths.erase(path);
  // The deletions are made durable before the list forgets the names. A crash between the two
  // leaves names without files, which the next collection clears; in the reverse order a file
  // could reappear with no name in the list and never be collected.
  if (auto synced = directory_->sync_directory(); !synced) {
    return std::unexpected(core::IndexEngineError::io(std::move(synced.error())));
  }
  if (auto saved = save_managed_paths(); !saved) {
    return std::unexpected(core::IndexEngineError::io(std::move(saved.error())));
  }
  return result;
}

// Returns a copy made under the lock, which later registrations and collections do not change.
std::vector<std::string> ManagedDirectory::managed_paths() const {
  std::shared_lock lock(meta_->lock);
  return {meta_->managed_paths.begin(), meta_->managed_paths.end()};
}

std::unique_ptr<Directory> ManagedDirectory::box_clone() const {
  return std::make_unique<ManagedDirectory>(*this);
}

std::string ManagedDirectory::describe() const {
  std::string paths = "{";
  {
    std::shared_lock lock(meta_->lock);
    bool first = true;
    for (const std::string& path : meta_->managed_paths) {
      if (!first) paths += ", ";
      first = false;
      paths += core::debug_quote(path);
    }
  }
  paths += "}";
  return "ManagedDirectory { directory: " + directory_->describe() +
         ", meta_informations: RwLock { data: MetaInformation { managed_paths: " + paths + " } } }";
}

// Goes through open_read(), so a handle also gets the footer check. The base class builds
// open_read() on get_file_handle(), so this class must keep its own open_read(), or the two would
// call each other without end.
std::expected<std::shared_ptr<const common::ByteRangeSource>, core::OpenReadError>
ManagedDirectory::get_file_handle(std::string_view path) const {
  auto body = open_read(path);
  if (!body) return std::unexpected(std::move(body.error()));
  return common::make_slice_source(std::move(*body));
}

std::expected<common::FileSlice, core::OpenReadError> ManagedDirectory::open_read(
    std::string_view path) const {
  return open_read_with_footer_check(*directory_, path);
}

// Leaves the name in the list; a later collection finds the file missing and drops it, if the file
// is no longer living.
std::expected<void, core::DeleteError> ManagedDirectory::delete_file(std::string_view path) const {
  return directory_->delete_file(path);
}

std::expected<bool, core::OpenReadError> ManagedDirectory::exists(std::string_view path) const {
  return directory_->exists(path);
}

std::expected<WriteHandle, core::OpenWriteError> ManagedDirectory::open_write(std::string_view path) const {
  if (auto registered = register_managed_file(path); !registered) {
    return std::unexpected(core::OpenWriteError::io(std::move(registered.error()), std::string(path)));
  }
  // If this fails, the name registered above stays listed, and collection deals with it like any
  // other name.
  auto handle = directory_->open_write(path);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto sink = handle->into_sink();  // the fresh handle's buffer is empty: this cannot fail
  if (!sink) return std::unexpected(core::OpenWriteError::io(std::move(sink.error()), std::string(path)));
  return WriteHandle(std::make_unique<FooterWriter>(std::move(*sink)));
}

std::expected<std::vector<std::uint8_t>, core::OpenReadError> ManagedDirectory::atomic_read(
    std::string_view path) const {
  return directory_->atomic_read(path);
}

// Adds no footer, so such a file is read back with atomic_read(), which expects none.
common::IoResult<void> ManagedDirectory::atomic_write(std::string_view path,
                                                      std::span<const std::uint8_t> data) const {
  if (auto registered = register_managed_file(path); !registered) return registered;
  return directory_->atomic_write(path, data);
}

common::IoResult<void> ManagedDirectory::sync_directory() const {
  return directory_->sync_directory();
}

// These locks also exclude other processes. `meta_->lock` is separate and guards just the list in
// memory, among threads using this object and its clones.
std::expected<std::unique_ptr<DirectoryLock>, core::LockError> ManagedDirectory::acquire_lock(
    const Lock& lock) const {
  return directory_->acquire_lock(lock);
}

core::EngineResult<WatchHandle> ManagedDirectory::watch(WatchCallback callback) const {
  return directory_->watch(std::move(callback));
}

// This and the three methods below must be forwarded by hand: the base class has defaults that do
// nothing or return 0, so a forgotten one would still compile and hide the wrapped directory's
// work.
void ManagedDirectory::remove_leftover_temporary_files() const {
  directory_->remove_leftover_temporary_files();
}

std::uint64_t ManagedDirectory::mapped_read_faults() const { return directory_->mapped_read_faults(); }

void ManagedDirectory::release_mapped_pages() const { directory_->release_mapped_pages(); }
void ManagedDirectory::release_mapped_pages_past_budget(std::uint64_t faults) const {
  directory_->release_mapped_pages_past_budget(faults);
}

}  // namespace obrinda::directory
