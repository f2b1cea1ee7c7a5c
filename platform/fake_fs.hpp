#pragma once
// A scripted file system for tests: the Windows branches Linux cannot produce (junctions, the
// hidden attribute, reparse points that are no links, sharing violations) and injected failures.
// Script it before use; once scripted it may be read from several threads at once.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "platform/fs_call.hpp"

namespace nolvo::platform {

class FakeFileSystem final : public FileSystem {
 public:
  // Each `add_*` creates missing parent folders, appends the item to its folder's enumeration
  // order and returns the item's own metadata for further tweaks (times, size, attributes).
  FileMetadata& add_dir(const std::string& path);
  FileMetadata& add_file(const std::string& path, std::string contents = {});
  FileMetadata& add_symlink(const std::string& path, std::string target);
  FileMetadata& add_junction(const std::string& path, std::string target);
  // A reparse point that is no link (a cloud placeholder, say); followed, it reads as itself
  // without the reparse attribute unless a MetadataFollow failure is scripted.
  FileMetadata& add_reparse_point(const std::string& path, uint32_t tag, uint32_t attributes);

  // Makes `op` on exactly `path` fail with `code`. Scripted failures reach metadata, reparse tags,
  // links, listings, file reads and removals; the fake answers other calls as it would anyway.
  void fail(FsCall op, const std::string& path, uint32_t code);

  SysResult<FileMetadata> metadata(std::string_view path, Follow follow) override;
  SysResult<uint32_t> read_reparse_tag(std::string_view path) override;
  SysResult<std::string> read_link(std::string_view path) override;
  SysResult<void> list_dir(std::string_view path,
                           const std::function<void(std::string_view name)>& on_item) override;
  SysResult<std::string> read_file_prefix(std::string_view path, size_t max_bytes) override;
  SysResult<void> remove_file(std::string_view path) override;

 private:
  struct Node {
    FileMetadata meta;
    std::string contents;             // files
    std::string link_target;          // symbolic links and junctions
    std::vector<std::string> children;  // folders, in enumeration order
  };

  Node& add(const std::string& path, FileMetadata meta);
  const Node* find(std::string_view path) const;
  const uint32_t* scripted_failure(FsCall op, std::string_view path) const;
  // The node a path names with links followed, or the error of that lookup.
  SysResult<const Node*> resolve(std::string_view path) const;

  std::map<std::string, Node, std::less<>> nodes_;
  std::map<std::string, std::vector<std::pair<FsCall, uint32_t>>, std::less<>> failures_;
};

}  // namespace nolvo::platform
