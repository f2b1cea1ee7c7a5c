/*
 * Passes each operation to an inner file system after asking the virtual before() hook, which can
 * stop it with a Win32 code. The hook runs first, so a stopped call has no effect on the inner
 * file system. Operations not overridden here keep the base class behaviour, which for listings
 * with kinds and for open folders comes back through list_dir() and metadata() of this object, and
 * so through the hook.
 */
#include "platform/forwarding_fs.hpp"

#include "platform/dir_walk.hpp"

namespace nolvo::platform {

// Expands to an `if` that returns from the enclosing method, so it must stand as a full statement
// ahead of the forwarding; a code of 0 lets the call go on.
#define NOLVO_BEFORE(call, path) \
  if (uint32_t code = before(call, path)) return sys_fail(code)

SysResult<FileMetadata> ForwardingFileSystem::metadata(std::string_view path, Follow follow) {
  // Two call kinds, so that a test can fail the look at a link itself while the look at its target
  // still works, or the reverse.
  NOLVO_BEFORE(follow == Follow::kNo ? FsCall::kMetadata : FsCall::kMetadataFollow, path);
  return inner_.metadata(path, follow);
}
SysResult<uint32_t> ForwardingFileSystem::read_reparse_tag(std::string_view path) {
  NOLVO_BEFORE(FsCall::kReadReparseTag, path);
  return inner_.read_reparse_tag(path);
}
SysResult<std::string> ForwardingFileSystem::read_link(std::string_view path) {
  NOLVO_BEFORE(FsCall::kReadLink, path);
  return inner_.read_link(path);
}
SysResult<void> ForwardingFileSystem::list_dir(std::string_view path,
                                               const std::function<void(std::string_view name)>& on_item) {
  // Asked once for the whole listing, not for each name.
  NOLVO_BEFORE(FsCall::kListDir, path);
  return inner_.list_dir(path, on_item);
}
SysResult<std::string> ForwardingFileSystem::read_file_prefix(std::string_view path, size_t max_bytes) {
  NOLVO_BEFORE(FsCall::kReadFilePrefix, path);
  return inner_.read_file_prefix(path, max_bytes);
}
SysResult<void> ForwardingFileSystem::remove_file(std::string_view path) {
  NOLVO_BEFORE(FsCall::kRemoveFile, path);
  return inner_.remove_file(path);
}
SysResult<SizeListing> ForwardingFileSystem::open_size_listing(const std::string& path, Follow follow) {
  NOLVO_BEFORE(FsCall::kOpenSizeListing, path);
  return inner_.open_size_listing(path, follow);
}
SysResult<std::unique_ptr<File>> ForwardingFileSystem::open_file(std::string_view path, OpenMode mode) {
  // The opened file is handed back unwrapped, so the hook sees the open but not the reads that
  // follow. The same holds for writes after create_new_file().
  NOLVO_BEFORE(FsCall::kOpenFile, path);
  return inner_.open_file(path, mode);
}
SysResult<std::unique_ptr<WritableFile>> ForwardingFileSystem::create_new_file(std::string_view path) {
  NOLVO_BEFORE(FsCall::kCreateNewFile, path);
  return inner_.create_new_file(path);
}
SysResult<void> ForwardingFileSystem::create_dir(std::string_view path) {
  NOLVO_BEFORE(FsCall::kCreateDir, path);
  return inner_.create_dir(path);
}
SysResult<void> ForwardingFileSystem::remove_dir(std::string_view path) {
  NOLVO_BEFORE(FsCall::kRemoveDir, path);
  return inner_.remove_dir(path);
}
SysResult<void> ForwardingFileSystem::remove_tree(std::string_view path) {
  // One hook call covers the whole tree; the single deletions happen inside the inner file system.
  NOLVO_BEFORE(FsCall::kRemoveTree, path);
  return inner_.remove_tree(path);
}
SysResult<void> ForwardingFileSystem::rename(std::string_view from, std::string_view to, RenameMode mode) {
  // Only `from` reaches the hook, so a fault aimed at the target path of a rename or copy will not
  // trigger.
  NOLVO_BEFORE(FsCall::kRename, from);
  return inner_.rename(from, to, mode);
}
SysResult<void> ForwardingFileSystem::create_symlink(std::string_view target, std::string_view link_path) {
  NOLVO_BEFORE(FsCall::kCreateSymlink, link_path);
  return inner_.create_symlink(target, link_path);
}
SysResult<void> ForwardingFileSystem::create_hard_link(std::string_view existing, std::string_view new_path) {
  NOLVO_BEFORE(FsCall::kCreateHardLink, new_path);
  return inner_.create_hard_link(existing, new_path);
}
SysResult<void> ForwardingFileSystem::sync_dir(std::string_view path) {
  NOLVO_BEFORE(FsCall::kSyncDir, path);
  return inner_.sync_dir(path);
}
SysResult<uint64_t> ForwardingFileSystem::copy_file(std::string_view from, std::string_view to,
                                                    const CopyCancelled& cancelled) {
  NOLVO_BEFORE(FsCall::kCopyFile, from);
  return inner_.copy_file(from, to, cancelled);
}
SysResult<std::string> ForwardingFileSystem::canonical_path(std::string_view path) {
  NOLVO_BEFORE(FsCall::kCanonicalPath, path);
  return inner_.canonical_path(path);
}
SysResult<uint64_t> ForwardingFileSystem::free_space(std::string_view path) {
  NOLVO_BEFORE(FsCall::kFreeSpace, path);
  return inner_.free_space(path);
}

#undef NOLVO_BEFORE

}  // namespace nolvo::platform
