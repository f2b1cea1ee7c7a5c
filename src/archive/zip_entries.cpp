/*
 * Turns an archive's central directory into a list of relative paths that extraction can use. Each
 * stored name takes one of two routes: with an encoding label it is decoded and then split and
 * checked by labelled_path, otherwise zip_enclosed_name does both. The separator rule is chosen
 * per entry and passed through every step, so that splitting and the folder test agree. Removing a
 * shared root needs all paths at once, so it runs after the loop, and entries left without a path
 * are dropped last.
 */
#include "src/archive/zip_entries.hpp"

#include "src/archive/encoding/decoder.hpp"
#include "src/archive/zip_name_path.hpp"

namespace nolvo::archive {
namespace {

constexpr std::string_view kUnsafePath = "Zip contains unsafe path entry";

bool is_separator(char c, Backslash backslash) {
  return c == '/' || (c == '\\' && backslash == Backslash::kSeparator);
}

// The text a top-level part stands for when roots are compared.
std::string root_text(const NamePart& part) {
  switch (part.kind) {
    case NamePartKind::kRoot: return "\\";
    case NamePartKind::kCurDir: return ".";
    case NamePartKind::kParentDir: return "..";
    // Prefixes and ordinary names stand for themselves.
    default: return std::string(part.text);
  }
}

// The path of a name decoded with an encoding label: its ordinary components joined with '/'.
Result<std::string> labelled_path(std::string_view name, Backslash backslash) {
  std::string path;
  for (const NamePart& part : name_parts(name, backslash)) {
    switch (part.kind) {
      case NamePartKind::kPrefix:
      case NamePartKind::kRoot:
      case NamePartKind::kParentDir:
        // A single ".." is refused even where it would stay inside the target: "a/../b" fails
        // here, while the enclosed-name route reduces it to "b".
        return fail(std::string(kUnsafePath));
      case NamePartKind::kCurDir:
        break;
      case NamePartKind::kNormal:
        // The separator goes in only between components, so the result never starts with '/', and
        // "a/./b" becomes "a/b".
        if (!path.empty()) path += '/';
        path += part.text;
        break;
    }
  }
  return path;
}

// '\' is a name character only in an entry made on Unix read under the POSIX policy; elsewhere
// it separates, as on Windows.
Backslash entry_backslash(const ZipEntryInfo& entry, platform::PathPolicy policy) {
  return entry.made_on_unix() && policy == platform::PathPolicy::Posix ? Backslash::kNameChar : Backslash::kSeparator;
}

}  // namespace

Result<ZipArchive> open_zip_archive(const std::string& path) {
  auto archive = ZipArchive::open(path);
  if (!archive) {
    const ZipOpenError& error = archive.error();
    return fail((error.io ? "Failed to open zip file: " : "Failed to read zip archive: ") + error.message);
  }
  // ZipArchive can be moved but not copied, so the handle is moved into the result.
  return std::move(*archive);
}

Result<std::string> decode_zip_entry_name(std::string_view bytes, std::string_view label, Backslash backslash) {
  if (bytes.find('\0') != std::string_view::npos) return fail("Zip entry name contains null bytes");
  auto encoding = encoding::encoding_for_label(label);
  if (!encoding) return forward_error(encoding);
  auto decoded = encoding::decode(*encoding, bytes);
  if (!decoded) return forward_error(decoded);
  // This view points into decoded->text, so trimming it copies nothing; the return below makes an
  // owned string before decoded goes away.
  std::string_view name = decoded->text;
  while (!name.empty() && is_separator(name.front(), backslash)) name.remove_prefix(1);
  while (name.starts_with("./")) name.remove_prefix(2);
  // A name made only of separators, such as "///", ends here. Callers may therefore rely on a
  // successful result having a last character.
  if (name.empty()) return fail("Zip entry with empty path");
  return std::string(name);
}

std::optional<std::string> single_root_folder(std::span<const std::pair<std::string, bool>> items,
                                              Backslash backslash) {
  // The kind is kept beside the text so that two roots match only when both agree.
  std::optional<std::pair<NamePartKind, std::string>> candidate;
  bool below = false;
  for (const auto& [path, is_folder] : items) {
    std::vector<NamePart> parts = name_parts(path, backslash);
    // A path without components belongs to no root, so it neither supports nor rules out a
    // candidate.
    if (parts.empty()) continue;
    if (parts.size() == 1 && !is_folder) return std::nullopt;
    std::pair<NamePartKind, std::string> root{parts[0].kind, root_text(parts[0])};
    if (!candidate) {
      candidate = std::move(root);
    } else if (*candidate != root) {
      return std::nullopt;
    }
    // A lone folder is not enough: {"docs", folder} by itself gives none, but adding
    // {"docs/a.txt", file} gives "docs".
    if (parts.size() > 1) below = true;
  }
  if (!candidate || !below) return std::nullopt;
  return candidate->second;
}

Result<std::vector<SafeZipEntry>> list_safe_zip_entries(const ZipArchive& archive,
                                                        const std::optional<std::string>& encoding,
                                                        bool strip_single_root, platform::PathPolicy policy) {
  std::vector<SafeZipEntry> entries;
  uint64_t count = archive.entry_count();
  for (uint64_t index = 0; index < count; ++index) {
    auto info = archive.entry(index);
    if (!info) return fail("Failed to read zip entry: " + info.error().message);
    SafeZipEntry entry;
    // The index is stored because the list can end up shorter than the directory, so a position in
    // the list would not identify the entry.
    entry.index = index;
    entry.size = info->size;
    // Decided for each entry, as one archive can mix entries made on different hosts.
    const Backslash backslash = entry_backslash(*info, policy);
    if (encoding) {
      auto name = decode_zip_entry_name(info->raw_name, *encoding, backslash);
      if (!name) return forward_error(name);
      auto path = labelled_path(*name, backslash);
      if (!path) return forward_error(path);
      entry.relative_path = std::move(*path);
      // Judged on the decoded name: in Shift_JIS or Big5 a trailing 0x5C byte can be the second
      // half of a character, and such a file must not turn into a folder.
      entry.is_dir = is_separator(name->back(), backslash);
    } else {
      auto enclosed = zip_enclosed_name(info->raw_name, backslash);
      if (!enclosed) return fail(std::string(kUnsafePath));
      entry.relative_path = std::move(*enclosed);
      // The raw byte is enough here: in both UTF-8 and code page 437 the byte 0x5C is always '\'.
      // The empty check must come first, since back() on an empty string is undefined.
      entry.is_dir = !info->raw_name.empty() && is_separator(info->raw_name.back(), backslash);
    }
    entries.push_back(std::move(entry));
  }
  if (strip_single_root) {
    std::vector<std::pair<std::string, bool>> items;
    items.reserve(entries.size());
    for (const SafeZipEntry& entry : entries) items.emplace_back(entry.relative_path, entry.is_dir);
    // Listed paths are joined with '/'; a '\' left in them is part of a name.
    if (auto root = single_root_folder(items, Backslash::kNameChar)) {
      for (SafeZipEntry& entry : entries) {
        std::string& path = entry.relative_path;
        if (path == *root) {
          // Emptied rather than erased, so the loop's iterators stay valid; the erase_if below
          // removes it.
          path.clear();
        } else if (path.size() > root->size() && path.starts_with(*root) && path[root->size()] == '/') {
          // With root "docs", "docs/a.txt" has '/' at position 4 and loses its first 5 characters,
          // leaving "a.txt". The separator test keeps a name that merely begins with the same
          // letters, such as "docs2/a.txt", from being cut.
          path.erase(0, root->size() + 1);
        }
      }
    }
  }
  // Runs without root removal too, because a name such as "./" has no ordinary component and so
  // yields an empty path.
  std::erase_if(entries, [](const SafeZipEntry& entry) { return entry.relative_path.empty(); });
  return entries;
}

}  // namespace nolvo::archive
