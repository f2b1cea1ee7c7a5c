#pragma once
// The file-system layer. Everything above it reaches files through `fs()`, so tests can put a
// fault-injecting or scripted file system in place of the real one.
//
// Metadata is reported in Windows terms (attributes, reparse tags), since the callers keep the
// Windows rules: on Linux a symbolic link is a reparse point with the symlink tag, a folder carries
// the directory attribute, and nothing is hidden or a junction (only a fake produces those).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::platform {

namespace file_attr {
inline constexpr uint32_t kReadOnly = 0x1;
inline constexpr uint32_t kHidden = 0x2;
inline constexpr uint32_t kSystem = 0x4;
inline constexpr uint32_t kDirectory = 0x10;
inline constexpr uint32_t kArchive = 0x20;
inline constexpr uint32_t kReparsePoint = 0x400;
}  // namespace file_attr

namespace reparse_tag {
inline constexpr uint32_t kMountPoint = 0xA0000003;  // junction
inline constexpr uint32_t kSymlink = 0xA000000C;
inline constexpr uint32_t kNameSurrogateBit = 0x20000000;
}  // namespace reparse_tag

// A point in time as the system keeps it: seconds since 1970 (negative before) plus nanoseconds.
struct FileTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};

struct FileMetadata {
  uint32_t attributes = 0;   // file_attr bits
  uint32_t reparse_tag = 0;  // set only with file_attr::kReparsePoint
  uint64_t size = 0;
  FileTime modified;
  FileTime accessed;
  FileTime created;
  bool has_created = false;   // false where the file system keeps no creation time
  uint64_t hard_links = 0;    // number of names of the file (read without opening it)
  bool special = false;       // a pipe, socket or device (no Windows counterpart)
  uint64_t file_id = 0;       // the file's number on its device (inode); 0 where unknown
  uint64_t device = 0;        // the device holding it; 0 where unknown

  bool is_reparse_point() const { return (attributes & file_attr::kReparsePoint) != 0; }
  // A reparse point whose tag is a name surrogate (symbolic links and junctions).
  bool is_link() const { return is_reparse_point() && (reparse_tag & reparse_tag::kNameSurrogateBit) != 0; }
  bool is_dir() const { return !is_link() && (attributes & file_attr::kDirectory) != 0; }
  // Not a folder or link, as Windows counts files: pipes, sockets and devices too.
  bool is_file() const { return !is_link() && (attributes & file_attr::kDirectory) == 0; }
  // A file that holds data: not a folder, link, pipe, socket or device.
  bool is_regular() const { return is_file() && !special; }
  bool is_hidden() const { return (attributes & file_attr::kHidden) != 0; }
};

enum class Follow { kNo, kYes };

// True for the errors that mean "there is nothing at this path" (2 and 3).
inline bool is_not_found(const SysError& e) {
  return e.code == win32::kFileNotFound || e.code == win32::kPathNotFound;
}

// A file opened for writing by FileSystem::create_new_file. Closed when it goes (errors of that
// implicit close are lost: call close() to see them).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `bytes` at the current end.
  virtual SysResult<void> write(std::string_view bytes) = 0;
  // Flushes the file's data and metadata to the device (fsync).
  virtual SysResult<void> sync() = 0;
  virtual SysResult<void> close() = 0;
};

// The kind of a folder's item taken as itself, when its listing tells it.
enum class ItemKind {
  kUnknown,  // ask metadata() with Follow::kNo
  kFile,     // anything that is neither a folder nor a link (is_file())
  kFolder,
  kLink,
};

enum class RenameMode {
  Replace,    // an existing target file is replaced (MOVEFILE_REPLACE_EXISTING)
  NoReplace,  // an existing target fails with 183
};

// Asked between chunks of a file copy; true stops the copy with 1235.
using CopyCancelled = std::function<bool()>;

class SizeListing;  // platform/dir_walk.hpp

// A folder opened for reading its items' own metadata by name, from several threads at once.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  // FileSystem::metadata(folder path joined with `name`, Follow::kNo), same results and errors.
  virtual SysResult<FileMetadata> item_metadata(std::string_view name) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Metadata of `path`, of the link itself with Follow::kNo, of its target with Follow::kYes.
  virtual SysResult<FileMetadata> metadata(std::string_view path, Follow follow) = 0;

  // The reparse tag stored at `path` (the link itself). Fails when `path` is no reparse point.
  virtual SysResult<uint32_t> read_reparse_tag(std::string_view path) = 0;

  // The target text stored in the symbolic link or junction at `path`, as stored.
  virtual SysResult<std::string> read_link(std::string_view path) = 0;

  // Calls `on_item` with each item name of the folder at `path` (links followed), in the order
  // the system yields them, without "." and "..". Fails only when the enumeration cannot start.
  virtual SysResult<void> list_dir(std::string_view path,
                                   const std::function<void(std::string_view name)>& on_item) = 0;

  // list_dir, also passing each item's kind when the listing yields it at no extra cost. This
  // default calls list_dir and passes Unknown for every item.
  virtual SysResult<void> list_dir_kinds(std::string_view path,
                                         const std::function<void(std::string_view name, ItemKind kind)>& on_item);

  // At most `max_bytes` from the start of the regular file at `path` (links followed). Anything
  // that is not a regular file (a FIFO, a device) is refused unopened with 5.
  virtual SysResult<std::string> read_file_prefix(std::string_view path, size_t max_bytes) = 0;

  // Removes a file or a link (never a folder's contents, never through a link).
  virtual SysResult<void> remove_file(std::string_view path) = 0;

  // Opens the folder at `path` for OpenFolder::item_metadata. This default opens nothing and
  // reads each item through metadata() of the joined path; the real one stats by name relative
  // to the open folder, without walking the folder's path again for every item.
  virtual SysResult<std::unique_ptr<OpenFolder>> open_folder(std::string_view path);

  // Opens the folder at `path` for a size walk (see SizeListing). With Follow::kNo a link at
  // `path` itself is refused. This default opens the real folder.
  virtual SysResult<SizeListing> open_size_listing(const std::string& path, Follow follow);

  // The write side. A file system that cannot write (the scripted fake) refuses each with 5.

  // Opens the file at `path` (links followed) as `mode` says.
  virtual SysResult<std::unique_ptr<File>> open_file(std::string_view path, OpenMode mode);

  // Creates a new empty file, failing with 80 when anything (even a dangling link) has the name.
  virtual SysResult<std::unique_ptr<WritableFile>> create_new_file(std::string_view path);

  // Creates one folder; its parent must exist. Anything already at `path` fails with 183.
  virtual SysResult<void> create_dir(std::string_view path);

  // Removes an empty folder (never through a link).
  virtual SysResult<void> remove_dir(std::string_view path);

  // Removes `path` and, for a folder, everything below it; links are removed as themselves and
  // never followed.
  virtual SysResult<void> remove_tree(std::string_view path);

  // Renames `from` to `to`; see RenameMode. Both are taken as themselves, links are not followed.
  virtual SysResult<void> rename(std::string_view from, std::string_view to, RenameMode mode);

  // A symbolic link at `link_path` storing `target` as given. Fails with 183 when `link_path` is taken.
  virtual SysResult<void> create_symlink(std::string_view target, std::string_view link_path);

  // A second name `new_path` for the file at `existing`. Fails with 183 when `new_path` is taken.
  virtual SysResult<void> create_hard_link(std::string_view existing, std::string_view new_path);

  // Flushes a folder's entries to the device, so a rename or creation inside it survives a crash.
  virtual SysResult<void> sync_dir(std::string_view path);

  // Copies the content of the file at `from` (links followed) to `to`, replacing an existing file
  // there, and keeps the mode and modification time. Copying a file onto itself fails with 32.
  // `cancelled` (optional) is asked between chunks; when it answers true the partial target is
  // removed and the copy fails with 1235. Returns the number of bytes copied.
  virtual SysResult<uint64_t> copy_file(std::string_view from, std::string_view to,
                                        const CopyCancelled& cancelled);

  // Like copy_file to a `to` where nothing stands: the copy is written into a file without a
  // name and gets the name `to` only when complete, so a crash leaves nothing. Fails with 183 when
  // `to` is taken meanwhile (nothing is replaced, nothing stays), and with 50, having done
  // nothing, where the file system has no unnamed files; copy_file through a temporary name is
  // then the way. This default always answers 50.
  virtual SysResult<uint64_t> copy_file_to_new(std::string_view from, std::string_view to,
                                               const CopyCancelled& cancelled);

  // The absolute path of `path` with every link and "."/".." resolved; the item must exist.
  virtual SysResult<std::string> canonical_path(std::string_view path);

  // Opens for reading the regular file at `relative` below the folder `root` (links in `root`
  // followed), only where that takes no wait and no link: every name already in the system's
  // lookup cache, `relative` neither absolute nor holding a symbolic link, and no ".." above
  // `root`. Anything else fails, and the caller takes a way that may wait and follows links.
  // Nothing but a file found regular is opened; check File::info() for one put in its place
  // in between. This default always fails.
  virtual SysResult<std::unique_ptr<File>> open_cached_below(std::string_view root, std::string_view relative);

  // Bytes that the caller may still write on the file system holding `path`, which must exist
  // (statvfs: available blocks times the fragment size).
  virtual SysResult<uint64_t> free_space(std::string_view path);
};

// Creates `path` and every missing ancestor. An existing folder (also through a link) is fine;
// an existing item that is not a folder fails with 183.
SysResult<void> create_dir_all(FileSystem& fs, std::string_view path);

// Gives the file at `path` (links followed) mode 0755, for programs this program writes out.
SysResult<void> make_executable(std::string_view path);

// The id of this process, for names of temporary files.
uint32_t current_process_id();

// The POSIX file system of this machine.
FileSystem& real_fs();

// The file system in force: the real one unless a test installed another.
FileSystem& fs();

// Puts `replacement` in force for the lifetime of this object. Not for concurrent use with code
// that is already running on other threads.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& replacement);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace nolvo::platform
