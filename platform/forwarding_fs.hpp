#pragma once
// A file system that hands every call to another one. Tests derive from it and override just the
// calls they change (slow one listing, cancel one copy), the rest reaching the inner file system;
// or they fail chosen calls through the one hook every call passes (FaultyFileSystem).

#include <cstdint>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/fs_call.hpp"

namespace nolvo::platform {

// list_dir_kinds is left to the base class (list_dir with Unknown kinds), so that a test that
// changes list_dir or metadata sees every listing go through them; so is copy_file_to_new (which
// answers 50), so that every file copy goes through copy_file.
class ForwardingFileSystem : public FileSystem {
 public:
  // `inner` must outlive this object.
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  SysResult<FileMetadata> metadata(std::string_view path, Follow follow) override;
  SysResult<uint32_t> read_reparse_tag(std::string_view path) override;
  SysResult<std::string> read_link(std::string_view path) override;
  SysResult<void> list_dir(std::string_view path,
                           const std::function<void(std::string_view name)>& on_item) override;
  SysResult<std::string> read_file_prefix(std::string_view path, size_t max_bytes) override;
  SysResult<void> remove_file(std::string_view path) override;
  SysResult<SizeListing> open_size_listing(const std::string& path, Follow follow) override;
  SysResult<std::unique_ptr<File>> open_file(std::string_view path, OpenMode mode) override;
  SysResult<std::unique_ptr<WritableFile>> create_new_file(std::string_view path) override;
  SysResult<void> create_dir(std::string_view path) override;
  SysResult<void> remove_dir(std::string_view path) override;
  SysResult<void> remove_tree(std::string_view path) override;
  SysResult<void> rename(std::string_view from, std::string_view to, RenameMode mode) override;
  SysResult<void> create_symlink(std::string_view target, std::string_view link_path) override;
  SysResult<void> create_hard_link(std::string_view existing, std::string_view new_path) override;
  SysResult<void> sync_dir(std::string_view path) override;
  SysResult<uint64_t> copy_file(std::string_view from, std::string_view to,
                                const CopyCancelled& cancelled) override;
  SysResult<std::string> canonical_path(std::string_view path) override;
  SysResult<uint64_t> free_space(std::string_view path) override;

 protected:
  FileSystem& inner() { return inner_; }

  // Called before each call is handed on, with the call's path: its first path argument (the
  // source of a rename or copy), except the links, whose path is the new name. A nonzero Win32
  // code fails the call with that code, unforwarded.
  virtual uint32_t before(FsCall /*call*/, std::string_view /*path*/) { return 0; }

 private:
  FileSystem& inner_;
};

}  // namespace nolvo::platform
