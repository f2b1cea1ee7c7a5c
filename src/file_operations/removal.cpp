#include "src/file_operations/removal.hpp"

#include "platform/fs.hpp"
#include "src/file_operations/result.hpp"

namespace nolvo::file_operations {

Result<void> remove_path_permanently(std::string_view path) {
  // "link/" would make the system look through the link; the link itself is meant.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  platform::FileSystem& fs = platform::fs();
  auto meta = fs.metadata(path, platform::Follow::kNo);
  if (!meta) return fail(system_error_text(meta.error()));
  platform::SysResult<void> removed;
  if (meta->is_link()) {
    // A folder-like link (a junction) goes as a folder, any other link as a file.
    bool folder_like = (meta->attributes & platform::file_attr::kDirectory) != 0;
    removed = folder_like ? fs.remove_dir(path) : fs.remove_file(path);
  } else if (meta->is_dir()) {
    removed = fs.remove_tree(path);
  } else {
    removed = fs.remove_file(path);
  }
  if (!removed) return fail(system_error_text(removed.error()));
  return {};
}

platform::SysResult<void> rename_replacing(std::string_view from, std::string_view to) {
  return platform::fs().rename(from, to, platform::RenameMode::Replace);
}

}  // namespace nolvo::file_operations
