/*
 * Checks a typed name and creates one empty item under it, or makes a whole chain of folders. Item
 * creation trims and validates the name, looks at the folder, then at the target, and only then
 * writes to disk. Problems found before that write come back as refusals with their own text,
 * while an error from the write itself becomes one failed item carrying the system's text.
 */
#include "src/file_operations/create.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "platform/fs.hpp"

namespace nolvo::file_operations {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string shown_path(std::string_view path) { return unicode::lossy_utf8(path); }

}  // namespace

std::optional<std::string> validate_item_name(std::string_view name, PathPolicy policy) {
  if (name.empty()) return "Name cannot be empty";
  if (name.find_first_of("/\\") != std::string_view::npos) return "Name contains invalid path separators";
  // The size test guards name[1]. "d:notes" counts as a drive, "ab:c" does not, since the colon
  // must be the second character.
  bool drive = policy == PathPolicy::Windows && name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':';
  if (name == "." || name == ".." || drive) return fmt::format("Invalid name: {}", name);
  return std::nullopt;
}

FileOperationResult create_item(std::string_view directory_path, std::string_view name, bool is_directory) {
  std::string_view trimmed = unicode::trim(name);
  if (auto refusal = validate_item_name(trimmed)) return FileOperationResult::refused(std::move(*refusal));

  platform::FileSystem& fs = platform::fs();
  auto folder = fs.metadata(directory_path, platform::Follow::kYes);
  if (!folder) return FileOperationResult::refused(fmt::format("Directory does not exist: {}", shown_path(directory_path)));
  if (!folder->is_dir()) {
    return FileOperationResult::refused(fmt::format("Path is not a directory: {}", shown_path(directory_path)));
  }
  std::string path = join_name(directory_path, trimmed);
  // Not following links makes a link count as the item itself, even when its target is gone.
  if (fs.metadata(path, platform::Follow::kNo)) {
    return FileOperationResult::refused(fmt::format("Path already exists: {}", shown_path(path)));
  }

  // Exclusive creation either way: an item made by someone else since the look is never replaced.
  platform::SysResult<void> made;
  if (is_directory) {
    made = fs.create_dir(path);
  } else if (auto file = fs.create_new_file(path)) {
    // An error on close is reported as a failure too.
    made = (*file)->close();
  } else {
    made = std::unexpected(file.error());
  }
  if (!made) return FileOperationResult::one_failed(system_error_text(made.error()));
  return FileOperationResult::one_done();
}

FileOperationResult ensure_directory(std::string_view directory_path) {
  // A path without a parent, such as "/", has nothing to create, so the disk is left alone.
  if (directory_path.empty() || !parent_path(directory_path)) return FileOperationResult::one_done();
  if (auto made = platform::create_dir_all(platform::fs(), directory_path); !made) {
    return FileOperationResult::one_failed(system_error_text(made.error()));
  }
  return FileOperationResult::one_done();
}

}  // namespace nolvo::file_operations
