#pragma once
// RamDirectory: a Directory held in memory, for in-memory indexes and tests. A file becomes
// visible to readers when its writer is terminated (or dropped); readers keep the bytes they
// opened. Duplicates made by box_clone() share the files. Locks are process-local.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "obrinda/directory/internal/directory.hpp"

namespace obrinda::directory {

class RamDirectory final : public Directory {
 public:
  RamDirectory();

  // Replaces a file's whole content (tests use it to damage a segment file).
  void put_file(std::string_view path, std::vector<std::uint8_t> bytes) const;
  // The content of a file, if present.
  std::optional<std::vector<std::uint8_t>> file_bytes(std::string_view path) const;
  // The file names, sorted.
  std::vector<std::string> list_files() const;

  std::unique_ptr<Directory> box_clone() const override;
  // RamDirectory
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
  common::IoResult<void> sync_directory() const override;
  std::expected<std::unique_ptr<DirectoryLock>, core::LockError> acquire_lock(
      const Lock& lock) const override;

  struct State;

 private:
  explicit RamDirectory(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace obrinda::directory
