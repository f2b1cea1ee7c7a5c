/*
 * Moves items into a trash folder on their own file system, lists what the trash folders hold and
 * moves items back. The mount table shows whether an item lies on a network mount or is itself a
 * mount point; device numbers decide between the home trash and the volume's own. An item is a
 * pair: the file under files/ and a record of the same name under info/. The record is created
 * first and removed last, so an interrupted move leaves at most a record without a file, which the
 * listing skips.
 */
#include "platform/trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/env.hpp"
#include "platform/unique_fd.hpp"

namespace nolvo::platform {
namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";

// Mountinfo writes a space in a path as three octal digits: \040 gives 0*64 + 4*8 + 0 = 32.
std::string unescape_mount_field(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' &&
        s[i + 1] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<MountPoint> current_mounts() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_mountinfo(ss.str());
}

std::string join(const std::string& dir, std::string_view name) {
  return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

// Real path of the nearest existing folder holding `path`, plus the part below it.
std::string resolve_parent(const std::string& path) {
  // Cuts names off the end until realpath succeeds and collects them in rest. With only /tmp
  // present, /tmp/x/y fails twice, rest grows to x/y, and the result is the real path of /tmp with
  // x/y added.
  std::string p = path;
  std::string rest;
  for (;;) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) != nullptr) return rest.empty() ? std::string(buf) : join(buf, rest);
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos || p == "/") return path;
    std::string leaf = p.substr(slash + 1);
    rest = rest.empty() ? leaf : leaf + "/" + rest;
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
}

SysResult<void> make_private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(from_errno(errno, FsOp::kMkdir, path));
  }
  struct stat st;
  // An existing name passes the mkdir above, so its type is checked here. With lstat a symbolic
  // link is refused even when it points to a folder.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, path));
  if (!S_ISDIR(st.st_mode)) return sys_fail(win32::kAccessDenied);
  return {};
}

// Recurses up to the nearest existing ancestor, then creates the folders on the way back. EEXIST
// is accepted because a folder may appear between the check and mkdir.
SysResult<void> make_dirs(const std::string& path, mode_t mode) {
  if (path.empty() || path == "/") return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {};
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto r = make_dirs(path.substr(0, slash), mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return std::unexpected(from_errno(errno, FsOp::kMkdir, path));
  }
  return {};
}

std::string home_trash_dir() {
  auto data = user_data_dir();
  return data ? join(*data, "Trash") : std::string();
}

// The trash folder for an item on the volume mounted at `top`, created when `create` is set.
SysResult<std::string> volume_trash_dir(const std::string& top, bool create) {
  const std::string uid = std::to_string(::getuid());
  const std::string shared = join(top, ".Trash");
  struct stat st;
  // The shared folder counts only when it is a real folder with the sticky bit, which stops users
  // from removing or renaming each other's entries. If the user's part of it cannot be made,
  // .Trash-uid is used.
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    std::string dir = join(shared, uid);
    if (!create) return dir;
    if (make_private_dir(dir)) return dir;
  }
  std::string dir = join(top, ".Trash-" + uid);
  if (!create) return dir;
  if (auto r = make_private_dir(dir); !r) return forward_error(r);
  // make_private_dir accepts a folder that already exists, so its owner must still be compared
  // with the caller.
  if (::lstat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid()) return sys_fail(win32::kAccessDenied);
  return dir;
}

std::string format_local_time(time_t t) {
  struct tm tm {};
  ::localtime_r(&t, &tm);
  char buf[32];
  ::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

int64_t parse_local_time(std::string_view s) {
  struct tm tm {};
  std::string text(s);
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  // A missing or malformed date gives 0, so the item is listed as if deleted at the epoch.
  if (end == nullptr) return 0;
  // Lets mktime work out whether summer time applied on that date; the zero from the initialiser
  // would mean standard time.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(::mktime(&tm));
}

// "a.txt" -> "a (n).txt"; names starting with a dot keep it in the stem.
std::string numbered_name(std::string_view name, int n) {
  size_t dot = name.find_last_of('.');
  // Only the last dot counts: a.tar.gz with 1 becomes a.tar (1).gz. With no dot, or just a leading
  // one, the number goes at the end: .bashrc (1).
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(dot));
}

void list_one(const std::string& trash_dir, const std::string& top, std::vector<TrashEntry>& out) {
  const std::string info_dir = join(trash_dir, "info");
  DIR* d = ::opendir(info_dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view file = e->d_name;
    if (file.size() <= kInfoSuffix.size() || !file.ends_with(kInfoSuffix)) continue;
    std::string name(file.substr(0, file.size() - kInfoSuffix.size()));
    const std::string info_path = join(info_dir, file);
    struct stat st;
    if (::lstat(join(join(trash_dir, "files"), name).c_str(), &st) != 0) continue;
    // Refills st from the record. info_mtime_ns below is read from it, so this must stay the last
    // stat call.
    if (::stat(info_path.c_str(), &st) != 0) continue;
    std::ifstream in(info_path);
    std::string line, path, date;
    bool in_group = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '[') {
        // Keys count only inside this group, and the first non-empty Path and DeletionDate win.
        in_group = line == "[Trash Info]";
      } else if (in_group && line.starts_with("Path=") && path.empty()) {
        path = trash_decode_path(std::string_view(line).substr(5));
      } else if (in_group && line.starts_with("DeletionDate=") && date.empty()) {
        date = line.substr(13);
      }
    }
    if (path.empty()) continue;
    TrashEntry entry;
    entry.trash_dir = trash_dir;
    entry.name = std::move(name);
    entry.original_path = path[0] == '/' ? path : join(top, path);
    entry.deletion_time = parse_local_time(date);
    entry.info_mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    out.push_back(std::move(entry));
  }
  ::closedir(d);
}

}  // namespace

std::vector<MountPoint> parse_mountinfo(std::string_view text) {
  std::vector<MountPoint> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size()) {
      size_t sp = line.find(' ', pos);
      if (sp == std::string_view::npos) sp = line.size();
      if (sp > pos) fields.push_back(line.substr(pos, sp - pos));
      pos = sp + 1;
    }
    // The number of optional fields before the lone dash varies, so the type is found by the dash
    // and not by position. In "22 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw" field 4 is the mount
    // point / and ext4 follows the dash.
    auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end()) continue;
    out.push_back({unescape_mount_field(fields[4]), std::string(*(dash + 1))});
  }
  return out;
}

const MountPoint* mount_for(std::string_view path, const std::vector<MountPoint>& mounts) {
  const MountPoint* best = nullptr;
  for (const MountPoint& m : mounts) {
    std::string_view mp = m.path;
    // The match must end at a slash or at the end of the path: /mnt/nasty is not inside /mnt/nas,
    // as its byte 8 is t.
    bool inside = mp == "/" ? path.starts_with('/')
                            : path.starts_with(mp) && (path.size() == mp.size() || path[mp.size()] == '/');
    // With >= a later mount on the same point wins, since it covers the earlier one. The result
    // points into mounts and is valid only as long as that vector.
    if (inside && (best == nullptr || mp.size() >= best->path.size())) best = &m;
  }
  return best;
}

bool is_remote_fs_type(std::string_view t) {
  static constexpr std::string_view kRemote[] = {
      "cifs", "smb3", "smbfs", "nfs", "nfs4", "sshfs", "fuse.sshfs", "9p", "afs", "ceph",
      "glusterfs", "fuse.glusterfs", "davfs", "fuse.davfs2", "fuse.rclone", "ncpfs", "coda"};
  return std::find(std::begin(kRemote), std::end(kRemote), t) != std::end(kRemote);
}

bool trash_available(const std::string& path) {
  if (path.empty() || path[0] != '/') return true;
  auto mounts = current_mounts();
  const MountPoint* m = mount_for(resolve_parent(path), mounts);
  return m == nullptr || !is_remote_fs_type(m->fs_type);
}

// Works on bytes, not characters: ü (C3 BC) becomes %C3%BC. A newline is escaped as well, which
// keeps Path= on one line. c is unsigned so that c >> 4 stays within kHex.
std::string trash_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string trash_decode_path(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a % followed by two hex digits is decoded; other text is copied as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

SysResult<TrashEntry> move_to_trash(const std::string& path) {
  if (has_nul(path)) return sys_fail(win32::kInvalidName);
  if (path.empty() || path[0] != '/') return sys_fail(win32::kInvalidParameter);
  // A trailing slash would leave an empty name below and make lstat follow a link.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.find_last_of('/');
  std::string name = trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return sys_fail(win32::kInvalidParameter);
  struct stat item;
  if (::lstat(trimmed.c_str(), &item) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric, trimmed));
  // The item itself is not resolved: a link is trashed as a link.
  char buf[PATH_MAX];
  const std::string parent_text = slash == 0 ? "/" : trimmed.substr(0, slash);
  if (::realpath(parent_text.c_str(), buf) == nullptr) {
    return std::unexpected(from_errno(errno, FsOp::kGeneric, parent_text));
  }
  const std::string original = join(buf, name);

  auto mounts = current_mounts();
  const MountPoint* item_mount = mount_for(original, mounts);
  // A mount point cannot be renamed away, so it is refused before any folder is created.
  if (item_mount != nullptr && item_mount->path == original) return sys_fail(win32::kInvalidParameter);
  if (item_mount != nullptr && is_remote_fs_type(item_mount->fs_type)) return sys_fail(win32::kAccessDenied);

  std::string trash_dir;
  std::string top;  // empty for the home trash, whose Path= is absolute
  const std::string home = home_trash_dir();
  if (!home.empty()) {
    // The folder must exist before its device can be compared with the item's. They have to be
    // equal because rename works only within one file system.
    if (auto r = make_dirs(home, 0700); !r) return forward_error(r);
    struct stat hs;
    if (::stat(home.c_str(), &hs) == 0 && hs.st_dev == item.st_dev) trash_dir = home;
  }
  if (trash_dir.empty()) {
    if (item_mount == nullptr) return sys_fail(win32::kNotSameDevice);
    top = item_mount->path;
    auto dir = volume_trash_dir(top, true);
    if (!dir) return forward_error(dir);
    trash_dir = *dir;
  }
  const std::string files_dir = join(trash_dir, "files");
  const std::string info_dir = join(trash_dir, "info");
  if (auto r = make_private_dir(files_dir); !r) return forward_error(r);
  if (auto r = make_private_dir(info_dir); !r) return forward_error(r);

  std::string rel = original;
  // With top /media/usb, /media/usb/d/a is stored as d/a, so the record still holds when the
  // volume is mounted elsewhere. For top / the path stays absolute.
  if (!top.empty() && top != "/" && original.starts_with(top + "/")) rel = original.substr(top.size() + 1);
  const time_t now = ::time(nullptr);
  const std::string info_text = "[Trash Info]\nPath=" + trash_encode_path(rel) +
                                "\nDeletionDate=" + format_local_time(now) + "\n";

  // n = 1 tries the plain name, n = 2 adds (1), n = 3 adds (2). Creating the record with O_EXCL
  // reserves the name, so two processes cannot take the same one.
  for (int n = 1;; ++n) {
    std::string candidate = n == 1 ? name : numbered_name(name, n - 1);
    const std::string info_path = join(info_dir, candidate + std::string(kInfoSuffix));
    UniqueFd fd(::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST && n < 100000) continue;
      return std::unexpected(from_errno(errno, FsOp::kCreateExclusive, info_path));
    }
    const std::string target = join(files_dir, candidate);
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {  // a file part left without its info
      ::unlink(info_path.c_str());
      continue;
    }
    // close is checked too, since a write error may show only there; release keeps the destructor
    // from closing the descriptor again.
    if (::write(fd.get(), info_text.data(), info_text.size()) != static_cast<ssize_t>(info_text.size()) ||
        ::close(fd.release()) != 0) {
      int err = errno;
      ::unlink(info_path.c_str());
      return std::unexpected(from_errno(err, FsOp::kGeneric, info_path));
    }
    // A target that appeared since the lstat makes this fail instead of being overwritten, and the
    // record is then taken back.
    if (::renameat2(AT_FDCWD, trimmed.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      int err = errno;
      ::unlink(info_path.c_str());
      return std::unexpected(from_errno(err, FsOp::kRenameNoReplace, trimmed));
    }
    TrashEntry entry;
    entry.trash_dir = trash_dir;
    entry.name = std::move(candidate);
    entry.original_path = original;
    entry.deletion_time = static_cast<int64_t>(now);
    if (::stat(info_path.c_str(), &st) == 0) {
      entry.info_mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
    return entry;
  }
}

SysResult<std::vector<TrashEntry>> list_trash() {
  std::vector<TrashEntry> out;
  // One file system can be mounted in several places, so folders are recognised by device and
  // inode, and the first visit wins.
  std::vector<std::pair<dev_t, ino_t>> seen;
  auto visit = [&](const std::string& dir, const std::string& top) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return;
    seen.push_back(key);
    list_one(dir, top, out);
  };
  if (std::string home = home_trash_dir(); !home.empty()) visit(home, "/");
  const std::string uid = std::to_string(::getuid());
  for (const MountPoint& m : current_mounts()) {
    if (is_remote_fs_type(m.fs_type)) continue;
    const std::string shared = join(m.path, ".Trash");
    struct stat st;
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
      visit(join(shared, uid), m.path);
    }
    visit(join(m.path, ".Trash-" + uid), m.path);
  }
  // Deletion dates hold whole seconds, so items trashed within the same second are ordered by the
  // record's time.
  std::stable_sort(out.begin(), out.end(), [](const TrashEntry& a, const TrashEntry& b) {
    if (a.deletion_time != b.deletion_time) return a.deletion_time < b.deletion_time;
    return a.info_mtime_ns < b.info_mtime_ns;
  });
  return out;
}

SysResult<void> restore_from_trash(const TrashEntry& entry) {
  // The name is appended to files/, so a slash or a dot name could lead to something other than an
  // item in it.
  if (entry.name.empty() || entry.name.find('/') != std::string::npos || entry.name == "." ||
      entry.name == ".." || entry.original_path.empty() || entry.original_path[0] != '/') {
    return sys_fail(win32::kInvalidParameter);
  }
  const std::string source = join(join(entry.trash_dir, "files"), entry.name);
  const std::string info = join(join(entry.trash_dir, "info"), entry.name + std::string(kInfoSuffix));
  size_t slash = entry.original_path.find_last_of('/');
  if (slash > 0) {
    if (auto r = make_dirs(entry.original_path.substr(0, slash), 0755); !r) return r;
  }
  // The record is removed only after the rename has worked, so a refused restore leaves the item
  // listed.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, entry.original_path.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(from_errno(errno, FsOp::kRenameNoReplace, entry.original_path));
  }
  ::unlink(info.c_str());
  return {};
}

}  // namespace nolvo::platform
