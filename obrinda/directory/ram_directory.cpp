/*
 * Keeps files as a map from path to bytes inside one State, which the directory, its clones, open
 * sinks and held locks share, so it lives until the last of them is gone. open_write reserves a
 * path with an empty entry, the sink gathers bytes privately, and terminating or dropping it puts
 * the full content in place. One mutex guards both the files and the lock names, and a condition
 * variable wakes blocked lock requests.
 */
#include "obrinda/directory/ram_directory.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace obrinda::directory {

struct RamDirectory::State {
  std::mutex mutex;
  // Shared by the waiters of all lock paths, so a wake-up may concern another path and each waiter
  // rechecks its own.
  std::condition_variable lock_released;
  // Published contents; a file being written is present with an empty content.
  std::map<std::string, common::OwnedBytes, std::less<>> files;
  std::set<std::string, std::less<>> locks;
};

namespace {

// Collects the bytes and publishes them when terminated or dropped.
class RamSink final : public TerminatingWrite {
 public:
  RamSink(std::shared_ptr<RamDirectory::State> state, std::string path)
      : state_(std::move(state)), path_(std::move(path)) {}
  // Covers a sink dropped without terminate(); after terminate() this does nothing.
  ~RamSink() override { publish(); }

  common::IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    // Needs no mutex: data_ belongs to this sink alone until publish() hands it over.
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  common::IoResult<void> flush() override { return {}; }
  common::IoResult<void> terminate() override {
    publish();
    return {};
  }

 private:
  void publish() {
    // terminate() and then the destructor both come here; a second pass would store the moved-from
    // data_ over the finished file.
    if (published_) return;
    published_ = true;
    std::lock_guard guard(state_->mutex);
    state_->files.insert_or_assign(path_, common::OwnedBytes(std::move(data_)));
  }

  std::shared_ptr<RamDirectory::State> state_;
  std::string path_;
  std::vector<std::uint8_t> data_;
  bool published_ = false;
};

class RamLock final : public DirectoryLock {
 public:
  RamLock(std::shared_ptr<RamDirectory::State> state, std::string path)
      : state_(std::move(state)), path_(std::move(path)) {}
  ~RamLock() override {
    {
      std::lock_guard guard(state_->mutex);
      state_->locks.erase(path_);
    }
    // Notifies all, because waking a single waiter could pick one that wants a different path. The
    // mutex is already free here, so a woken thread need not block on it again.
    state_->lock_released.notify_all();
  }

 private:
  std::shared_ptr<RamDirectory::State> state_;
  std::string path_;
};

}  // namespace

RamDirectory::RamDirectory() : state_(std::make_shared<State>()) {}

void RamDirectory::put_file(std::string_view path, std::vector<std::uint8_t> bytes) const {
  std::lock_guard guard(state_->mutex);
  state_->files.insert_or_assign(std::string(path), common::OwnedBytes(std::move(bytes)));
}

std::optional<std::vector<std::uint8_t>> RamDirectory::file_bytes(std::string_view path) const {
  std::lock_guard guard(state_->mutex);
  auto it = state_->files.find(path);
  if (it == state_->files.end()) return std::nullopt;
  // Copied while the mutex is held, so a later replacement or deletion cannot touch the result.
  auto bytes = it->second.span();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::string> RamDirectory::list_files() const {
  std::lock_guard guard(state_->mutex);
  std::vector<std::string> names;
  // A file still being written is listed too, through its empty entry.
  for (const auto& [name, bytes] : state_->files) names.push_back(name);
  return names;
}

std::unique_ptr<Directory> RamDirectory::box_clone() const {
  // The constructor taking a State is private, out of reach of std::make_unique.
  return std::unique_ptr<Directory>(new RamDirectory(state_));
}

std::string RamDirectory::describe() const { return "RamDirectory"; }

std::expected<std::shared_ptr<const common::ByteRangeSource>, core::OpenReadError>
RamDirectory::get_file_handle(std::string_view path) const {
  std::lock_guard guard(state_->mutex);
  auto it = state_->files.find(path);
  if (it == state_->files.end()) return std::unexpected(core::OpenReadError::file_does_not_exist(std::string(path)));
  return common::make_bytes_source(it->second);
}

std::expected<void, core::DeleteError> RamDirectory::delete_file(std::string_view path) const {
  std::lock_guard guard(state_->mutex);
  auto it = state_->files.find(path);
  if (it == state_->files.end()) return std::unexpected(core::DeleteError::file_does_not_exist(std::string(path)));
  state_->files.erase(it);
  return {};
}

std::expected<bool, core::OpenReadError> RamDirectory::exists(std::string_view path) const {
  std::lock_guard guard(state_->mutex);
  return state_->files.contains(path);
}

std::expected<WriteHandle, core::OpenWriteError> RamDirectory::open_write(std::string_view path) const {
  {
    // The check and the reservation share one hold of the mutex, so of two threads opening the
    // same new path exactly one gets a handle.
    std::lock_guard guard(state_->mutex);
    if (state_->files.contains(path)) {
      return std::unexpected(core::OpenWriteError::file_already_exists(std::string(path)));
    }
    state_->files.emplace(std::string(path), common::OwnedBytes());
  }
  return WriteHandle(std::make_unique<RamSink>(state_, std::string(path)));
}

std::expected<std::vector<std::uint8_t>, core::OpenReadError> RamDirectory::atomic_read(
    std::string_view path) const {
  // file_bytes() locks the mutex itself; locking it here as well would deadlock, as std::mutex is
  // not recursive.
  auto bytes = file_bytes(path);
  if (!bytes) return std::unexpected(core::OpenReadError::file_does_not_exist(std::string(path)));
  return std::move(*bytes);
}

common::IoResult<void> RamDirectory::atomic_write(std::string_view path,
                                                  std::span<const std::uint8_t> data) const {
  // The copy is complete before put_file() swaps it in under the mutex, so readers see the old
  // content or the new, not a mixture.
  put_file(path, std::vector<std::uint8_t>(data.begin(), data.end()));
  return {};
}

common::IoResult<void> RamDirectory::sync_directory() const { return {}; }

std::expected<std::unique_ptr<DirectoryLock>, core::LockError> RamDirectory::acquire_lock(
    const Lock& lock) const {
  std::unique_lock guard(state_->mutex);
  if (state_->locks.contains(lock.filepath)) {
    if (!lock.is_blocking) return std::unexpected(core::LockError::busy());
    // Waiting releases the mutex, which ~RamLock needs to erase the path. The condition is tested
    // again with the mutex held, since another waiter may have taken the lock first.
    state_->lock_released.wait(guard, [&] { return !state_->locks.contains(lock.filepath); });
  }
  state_->locks.emplace(lock.filepath);
  return std::make_unique<RamLock>(state_, std::string(lock.filepath));
}

}  // namespace obrinda::directory
