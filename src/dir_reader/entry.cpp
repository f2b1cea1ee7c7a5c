/*
 * Turns a path into a directory entry: names, type, size, times, optional item count and link
 * details. Two sets of metadata run through the code: the item's own, which tells whether it is a
 * link, and the effective one, read through the link where that works, which supplies type, size
 * and times. Link details come from the reparse point, the shortcut file or the hard link count,
 * in that order. Counting a folder's items builds an entry for each listed name, so both follow
 * the same rules on what is left out.
 */
#include "src/dir_reader/entry.hpp"

#include "base/unicode.hpp"
#include "platform/path_policy.hpp"
#include "platform/shell_link.hpp"
#include "src/dir_reader/internal/mime.hpp"
#include "src/dir_reader/path_text.hpp"

namespace nolvo::dir_reader {
namespace {

using platform::FileMetadata;
using platform::Follow;
using platform::fs;

constexpr uint32_t kCantAccessFile = 1920;
// The shell hands a shortcut's target over in a buffer of this many UTF-16 units, NUL included.
constexpr size_t kMaxShortcutTargetUnits = 32768;

// Counts the UTF-16 length without converting. Continuation bytes add nothing, and a lead byte
// from 0xF0 up starts a character that needs a surrogate pair: the bytes 61, C3 A9, F0 9F 98 80
// give 1 + 1 + 2 = 4.
size_t utf16_units(std::string_view utf8) {
  size_t units = 0;
  for (char c : utf8) {
    auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

uint64_t unix_ms(const platform::FileTime& t) {
  // Times before 1970 become 0, since the result is unsigned and would wrap.
  if (t.seconds < 0) return 0;
  // Parts of a millisecond are cut off: 2 s and 345,678,901 ns give 2345.
  return static_cast<uint64_t>(t.seconds) * 1000 + t.nanoseconds / 1'000'000;
}

// The folder that holds `path`, without trailing separators: "" for a bare name.
LinkInfo shortcut_or_hard_link(std::string_view path, const FileMetadata& effective, const DirEntryOptions& options,
                               const std::optional<std::string>& ext) {
  LinkInfo info;
  if (ext && *ext == "lnk") {
    // Without targets the extension alone decides, and the file is not read.
    if (!options.include_shortcut_targets) {
      info.link_type = LinkType::kShortcut;
      return info;
    }
    // A .lnk file whose target cannot be resolved is not reported as a shortcut; it falls through
    // to the hard link check like any other file.
    if (auto target = resolve_shortcut_target(path)) {
      info.link_type = LinkType::kShortcut;
      auto exists = path_exists_following_links(*target);
      // No answer means the check itself failed, which is kept apart from a target known to be
      // missing.
      info.link_status = !exists ? LinkStatus::kUnknown : *exists ? LinkStatus::kValid : LinkStatus::kBroken;
      info.link_target = normalize_path_text(*target);
      return info;
    }
  }
  if (!options.include_hard_link_counts) return info;
  // Windows opens the file for its link count; statx has already read it with the metadata.
  info.hard_link_count = effective.hard_links;
  // The count is reported even when it is 1, but only a second name makes the file a hard link.
  if (effective.hard_links >= 2) {
    info.link_type = LinkType::kHardlink;
    info.link_status = LinkStatus::kValid;
  }
  return info;
}

LinkInfo link_info(std::string_view path, const FileMetadata& own, const FileMetadata& effective,
                   const DirEntryOptions& options, std::optional<uint32_t> exact_tag,
                   const std::optional<std::string>& ext) {
  // Links come before the file check, so a link to a file is reported as a link and not by its
  // target's hard links. An absent tag compares unequal to the mount point tag.
  if (exact_tag == platform::reparse_tag::kMountPoint || own.is_link()) {
    LinkInfo info;
    info.link_type = exact_tag == platform::reparse_tag::kMountPoint ? LinkType::kJunction : LinkType::kSymlink;
    auto [target, status] = read_link_target(path, options.include_shortcut_targets);
    info.link_target = std::move(target);
    info.link_status = status;
    return info;
  }
  if (!effective.is_file()) return {};
  return shortcut_or_hard_link(path, effective, options, ext);
}

}  // namespace

DirEntryOptions entry_options(const ReadDirOptions& options) {
  return DirEntryOptions{options.include_shortcut_targets, options.include_hard_link_counts,
                         options.include_item_counts, options.include_hidden_item_counts};
}

// An item without a reparse point and a tag that could not be read both give no value, so callers
// cannot tell them apart.
std::optional<uint32_t> read_reparse_tag(std::string_view path, uint32_t attributes) {
  if (!(attributes & platform::file_attr::kReparsePoint)) return std::nullopt;
  auto tag = fs().read_reparse_tag(path);
  if (!tag) return std::nullopt;
  return *tag;
}

UnixTimes file_times_to_unix_ms(const FileMetadata& meta) {
  return UnixTimes{unix_ms(meta.modified), unix_ms(meta.accessed), meta.has_created ? unix_ms(meta.created) : 0};
}

std::optional<DirEntry> build_dir_entry(std::string path, const DirEntryOptions& options) {
  return build_dir_entry(std::move(path), options, [](const std::string& p) { return fs().metadata(p, Follow::kNo); });
}

std::optional<DirEntry> build_dir_entry(std::string path, const DirEntryOptions& options,
                                        const OwnMetadataReader& read_own) {
  // Windows leaves out names it cannot turn into Unicode; here that is a name that is not UTF-8.
  if (is_protected_system_item(path) || !unicode::is_valid_utf8(path)) return std::nullopt;
  // The caller supplies the reader, so metadata it already holds need not be read again; the
  // shorter overload reads it without following links.
  auto own = read_own(path);
  if (!own) return std::nullopt;

  // Starts as the item's own metadata and is replaced only if following succeeds. A broken symlink
  // or junction therefore still gets an entry, described by the link itself.
  FileMetadata effective = *own;
  std::optional<uint32_t> exact_tag;
  if (own->is_reparse_point()) {
    exact_tag = read_reparse_tag(path, own->attributes);
    auto followed = fs().metadata(path, Follow::kYes);
    if (followed) {
      effective = *followed;
    } else if (!own->is_link() && exact_tag != platform::reparse_tag::kMountPoint) {
      return std::nullopt;  // a placeholder that cannot be opened through
    }
  }

  DirEntry e;
  e.name = entry_name(path);
  e.ext = entry_ext(path);
  // Taken from the item's own metadata, while the next two use the effective one: a link to a
  // folder is both a symlink and a directory.
  e.is_symlink = own->is_link();
  e.is_file = effective.is_file();
  e.is_dir = effective.is_dir();
  e.size = e.is_file ? effective.size : 0;
  UnixTimes times = file_times_to_unix_ms(effective);
  e.modified_time = times.modified;
  e.accessed_time = times.accessed;
  e.created_time = times.created;
  if (options.include_item_counts && e.is_dir) {
    e.item_count = count_dir_items(path, options.include_hidden_item_counts);
  }
  if (e.is_file && e.ext) e.mime = mime_for_extension(*e.ext);
  e.link = link_info(path, *own, effective, options, exact_tag, e.ext);
  e.is_hidden = effective.is_hidden();
  // The path is moved only now, because the name, the item count and the link details above read
  // it in its original form.
  e.path = std::move(path);
  normalize_path_text_in_place(e.path);
  return e;
}

std::optional<uint32_t> count_dir_items(std::string_view path, bool include_hidden) {
  DirEntryOptions inner;
  inner.include_hidden_item_counts = include_hidden;
  uint32_t count = 0;
  auto listed = fs().list_dir(path, [&](std::string_view name) {
    // Names for which no entry can be built are not counted, so the number agrees with what
    // build_dir_entry would yield.
    auto entry = build_dir_entry(platform::join(kPolicy, path, name), inner);
    if (!entry) return;
    // Hidden means the attribute or a leading dot: a.txt and .git count as 1, or as 2 with hidden
    // items included.
    if (include_hidden || (!entry->is_hidden && !entry->name.starts_with('.'))) ++count;
  });
  // A listing that fails part way gives no count instead of a partial one.
  if (!listed) return std::nullopt;
  return count;
}

LinkInfo compute_link_info(std::string_view path, const FileMetadata& own, const FileMetadata& effective,
                           const DirEntryOptions& options, std::optional<uint32_t> exact_tag) {
  return link_info(path, own, effective, options, exact_tag, entry_ext(path));
}

std::pair<std::optional<std::string>, std::optional<LinkStatus>> read_link_target(std::string_view path,
                                                                                bool include_shortcut_targets) {
  // Without targets the link is not read at all, so the status is absent, not unknown.
  if (!include_shortcut_targets) return {std::nullopt, std::nullopt};
  auto stored = fs().read_link(path);
  if (!stored) return {std::nullopt, LinkStatus::kUnknown};
  // A relative target is resolved against the folder that holds the link, not the process's
  // working directory.
  std::string target = platform::is_absolute(kPolicy, *stored) ? std::move(*stored)
                                                                : platform::join(kPolicy, platform::parent_of(path), *stored);
  // The check uses the stored bytes. The lossy conversion comes afterwards and only for the
  // returned text, since replaced bytes could name another path.
  auto exists = path_exists_following_links(target);
  LinkStatus status = !exists ? LinkStatus::kUnknown : *exists ? LinkStatus::kValid : LinkStatus::kBroken;
  return {normalize_path_text(unicode::lossy_utf8(target)), status};
}

std::optional<std::string> resolve_shortcut_target(std::string_view path) {
  // Asks for one byte more than the limit, so a file of exactly the limit is accepted and a longer
  // one is noticed without reading it whole.
  auto bytes = fs().read_file_prefix(path, platform::kMaxShellLinkBytes + 1);
  if (!bytes || bytes->size() > platform::kMaxShellLinkBytes) return std::nullopt;
  auto link = platform::parse_shell_link(*bytes);
  if (!link) return std::nullopt;
  auto target = platform::shell_link_raw_target(*link);
  // The limit includes the NUL, so 32767 units still fit and 32768 do not.
  if (!target || target->empty() || utf16_units(*target) >= kMaxShortcutTargetUnits) return std::nullopt;
  return target;
}

platform::SysResult<bool> path_exists_following_links(std::string_view path) {
  auto meta = fs().metadata(path, Follow::kYes);
  if (meta) return true;
  if (platform::is_not_found(meta.error())) return false;
  // These errors mean something is there but cannot be opened now, so the path counts as existing.
  if (meta.error().code == platform::win32::kSharingViolation || meta.error().code == kCantAccessFile) return true;
  // Other errors leave the question open, and the callers here report them as an unknown status.
  return forward_error(meta);
}

}  // namespace nolvo::dir_reader
