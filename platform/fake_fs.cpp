/*
 * Keeps a file tree in memory as one flat map from full path to node; a folder's node also lists
 * its children's names in the order they were added. The add calls all go through add, which keeps
 * the map and those lists in step. Queries look for a scripted failure before they touch the tree.
 * They then use find for the item itself, or resolve when links are to be followed. Errors are
 * Win32 codes, whatever the host.
 */
#include "platform/fake_fs.hpp"

#include "platform/path_policy.hpp"

#include <algorithm>

namespace nolvo::platform {
namespace {

// Bounds the lookups in resolve, so a link that leads back to itself ends in an error. A chain of
// 39 links and its target still resolves; 40 links do not.
constexpr int kMaxLinkDepth = 40;

std::string_view name_of(std::string_view path) {
  path = trim_trailing_slashes(path);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

FileMetadata plain(uint32_t attributes) {
  FileMetadata m;
  m.attributes = attributes;
  m.hard_links = 1;
  // One fixed time for new items keeps results independent of the clock.
  m.modified = m.accessed = m.created = FileTime{1'600'000'000, 0};
  m.has_created = true;
  return m;
}

}  // namespace

// The returned reference stays good while other items are added, since a std::map does not move
// its nodes; it ends when this item is removed.
FakeFileSystem::Node& FakeFileSystem::add(const std::string& path, FileMetadata meta) {
  std::string key(trim_trailing_slashes(path));
  std::string_view parent = parent_of(key);
  // Recurses through add_dir until an ancestor exists: adding "/a/b/c" first adds "/a/b", which
  // first adds "/a". A path that is its own parent stops it.
  if (!parent.empty() && parent != key && !find(parent)) add_dir(std::string(parent));
  auto [it, inserted] = nodes_.try_emplace(key);
  it->second.meta = meta;
  // Adding a path again replaces its metadata but must not list its name twice. The parent lookup
  // needs no check, because the step above made sure the folder exists.
  if (inserted && !parent.empty() && parent != key) {
    nodes_.find(parent)->second.children.emplace_back(name_of(key));
  }
  return it->second;
}

FileMetadata& FakeFileSystem::add_dir(const std::string& path) {
  return add(path, plain(file_attr::kDirectory)).meta;
}

FileMetadata& FakeFileSystem::add_file(const std::string& path, std::string contents) {
  FileMetadata meta = plain(file_attr::kArchive);
  // The size must be read before `contents` is moved into the node.
  meta.size = contents.size();
  Node& node = add(path, meta);
  node.contents = std::move(contents);
  return node.meta;
}

FileMetadata& FakeFileSystem::add_symlink(const std::string& path, std::string target) {
  FileMetadata meta = plain(file_attr::kReparsePoint);
  meta.reparse_tag = reparse_tag::kSymlink;
  Node& node = add(path, meta);
  node.link_target = std::move(target);
  return node.meta;
}

FileMetadata& FakeFileSystem::add_junction(const std::string& path, std::string target) {
  FileMetadata meta = plain(file_attr::kReparsePoint | file_attr::kDirectory);
  meta.reparse_tag = reparse_tag::kMountPoint;
  Node& node = add(path, meta);
  node.link_target = std::move(target);
  return node.meta;
}

FileMetadata& FakeFileSystem::add_reparse_point(const std::string& path, uint32_t tag, uint32_t attributes) {
  FileMetadata meta = plain(attributes | file_attr::kReparsePoint);
  meta.reparse_tag = tag;
  return add(path, meta).meta;
}

void FakeFileSystem::fail(FsCall op, const std::string& path, uint32_t code) {
  // The path is kept as spelled and later compared exactly, whereas node lookups drop trailing
  // slashes. Failures are not used up; for the same operation and path, the first one scripted
  // wins.
  failures_[path].emplace_back(op, code);
}

const FakeFileSystem::Node* FakeFileSystem::find(std::string_view path) const {
  auto it = nodes_.find(trim_trailing_slashes(path));
  return it == nodes_.end() ? nullptr : &it->second;
}

// Null means nothing is scripted. The pointer leads into failures_, so use it before the next call
// of fail.
const uint32_t* FakeFileSystem::scripted_failure(FsCall op, std::string_view path) const {
  auto it = failures_.find(path);
  if (it == failures_.end()) return nullptr;
  for (const auto& [what, code] : it->second) {
    if (what == op) return &code;
  }
  return nullptr;
}

SysResult<const FakeFileSystem::Node*> FakeFileSystem::resolve(std::string_view path) const {
  std::string current(path);
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    const Node* node = find(current);
    // With "/a" present, a missing "/a/x" is a missing file; without "/a" it is a missing path.
    if (!node) return sys_fail(find(parent_of(current)) ? win32::kFileNotFound : win32::kPathNotFound);
    if (!node->meta.is_link()) return node;
    const std::string& target = node->link_target;
    if (target.starts_with('/')) {
      current = target;
    } else {
      std::string parent(parent_of(current));
      // A relative target starts from the link's own folder: "/a/l" to "b" gives "/a/b". For a
      // link in "/" no second slash is added.
      current = parent.empty() ? target : (parent == "/" ? "/" : parent + "/") + target;
    }
  }
  return sys_fail(win32::kCantResolveFilename);
}

SysResult<FileMetadata> FakeFileSystem::metadata(std::string_view path, Follow follow) {
  if (has_nul(path)) return sys_fail(win32::kInvalidName);
  // The two ways of asking are separate operations, so a test can fail the followed lookup while
  // the item itself still reads well.
  if (const uint32_t* code = scripted_failure(follow == Follow::kNo ? FsCall::kMetadata : FsCall::kMetadataFollow, path)) {
    return sys_fail(*code);
  }
  if (follow == Follow::kNo) {
    const Node* node = find(path);
    if (!node) return sys_fail(find(parent_of(path)) ? win32::kFileNotFound : win32::kPathNotFound);
    return node->meta;
  }
  auto node = resolve(path);
  if (!node) return forward_error(node);
  FileMetadata meta = (*node)->meta;
  // `meta` is a copy, so the stored node keeps its tag for later calls.
  if (meta.is_reparse_point()) {  // a reparse point that is no link reads as itself when opened
    meta.attributes &= ~file_attr::kReparsePoint;
    meta.reparse_tag = 0;
  }
  return meta;
}

SysResult<uint32_t> FakeFileSystem::read_reparse_tag(std::string_view path) {
  if (const uint32_t* code = scripted_failure(FsCall::kReadReparseTag, path)) return sys_fail(*code);
  const Node* node = find(path);
  if (!node) return sys_fail(win32::kFileNotFound);
  return node->meta.is_reparse_point() ? node->meta.reparse_tag : 0;
}

SysResult<std::string> FakeFileSystem::read_link(std::string_view path) {
  if (const uint32_t* code = scripted_failure(FsCall::kReadLink, path)) return sys_fail(*code);
  const Node* node = find(path);
  if (!node) return sys_fail(win32::kFileNotFound);
  // The item comes from find, as resolve would already have gone past the link.
  if (!node->meta.is_link()) return sys_fail(win32::kInvalidParameter);
  return node->link_target;
}

SysResult<void> FakeFileSystem::list_dir(std::string_view path,
                                         const std::function<void(std::string_view name)>& on_item) {
  if (const uint32_t* code = scripted_failure(FsCall::kListDir, path)) return sys_fail(*code);
  auto node = resolve(path);
  if (!node) return forward_error(node);
  if (!(*node)->meta.is_dir()) return sys_fail(win32::kPathNotFound);
  // `on_item` must not add to or remove from this folder, because the loop walks the folder's own
  // vector.
  for (const std::string& name : (*node)->children) on_item(name);
  return {};
}

SysResult<std::string> FakeFileSystem::read_file_prefix(std::string_view path, size_t max_bytes) {
  if (const uint32_t* code = scripted_failure(FsCall::kReadFilePrefix, path)) return sys_fail(*code);
  auto node = resolve(path);
  if (!node) return forward_error(node);
  if ((*node)->meta.is_dir()) return sys_fail(win32::kAccessDenied);
  return (*node)->contents.substr(0, std::min(max_bytes, (*node)->contents.size()));
}

SysResult<void> FakeFileSystem::remove_file(std::string_view path) {
  if (const uint32_t* code = scripted_failure(FsCall::kRemoveFile, path)) return sys_fail(*code);
  auto it = nodes_.find(trim_trailing_slashes(path));
  if (it == nodes_.end()) return sys_fail(win32::kFileNotFound);
  if (it->second.meta.is_dir()) return sys_fail(win32::kAccessDenied);
  // Both strings are copied because they derive from the key that the erase destroys.
  std::string name(name_of(it->first));
  std::string parent(parent_of(it->first));
  nodes_.erase(it);
  // The folder's list has to lose the name too, or list_dir would go on reporting the removed
  // file.
  if (auto p = nodes_.find(parent); p != nodes_.end()) {
    auto& children = p->second.children;
    children.erase(std::remove(children.begin(), children.end(), name), children.end());
  }
  return {};
}

}  // namespace nolvo::platform
