/*
 * Decides which program file an extension's command starts, and builds the PATH for it. A command
 * becomes a candidate as an absolute path or as a path below the extension folder; failing that, a
 * bare name is searched on PATH. A PATH hit is returned at once, while any other candidate is
 * canonicalized and must be on the custom allowlist or lie inside the extension or shared binaries
 * folder. The allowlist is read from the storage file for each such candidate, so a change there
 * applies to the next command.
 */
#include "src/extensions/command_resolution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "src/extensions/paths.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::extensions {
namespace {

constexpr std::string_view kResolutionLogTarget = "nolvo_file_manager_lib::extensions::processes";
// The empty suffix comes first, so an exact name wins within a folder. All suffixes are tried
// before the next PATH entry: with "tool.exe" in the first folder and "tool" in the second, the
// first is taken.
constexpr std::array<std::string_view, 5> kBareNameSuffixes = {"", ".exe", ".cmd", ".bat", ".com"};
// The storage file is the interface's; one larger than this is not read.
constexpr size_t kMaxAllowlistFileBytes = 16 * 1024 * 1024;

// Follows links, so a link to a regular file counts. A path that cannot be examined counts as no
// file.
bool is_regular_file(const std::string& path) {
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  return meta && meta->is_regular();
}

// A path text that is only a drive designator ("C:", "c:/"): one to three characters, the
// first an ASCII letter, one of them ':'.
bool is_drive_designator(std::string_view text) {
  // Setting bit 0x20 turns an ASCII capital into its small letter, 'C' (0x43) into 'c' (0x63), so
  // one range test covers both cases.
  return !text.empty() && text.size() <= 3 && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z') &&
         text.find(':') != std::string_view::npos;
}

// The first bare-name hit on PATH, absolute entries only.
std::optional<std::string> find_on_path(std::string_view name, const std::optional<std::string>& system_path) {
  if (!system_path) return std::nullopt;
  std::string_view rest = *system_path;
  while (true) {
    const size_t cut = rest.find(platform::kPathListSeparator);
    std::string_view entry = rest.substr(0, cut);
    if (!entry.empty() && entry.front() == '/') {
      for (std::string_view suffix : kBareNameSuffixes) {
        std::string candidate = file_operations::join_name(entry, fmt::format("{}{}", name, suffix));
        if (is_regular_file(candidate)) return candidate;
      }
    }
    // Tested after the entry was tried, because the last entry has no separator behind it. A
    // trailing separator leaves an empty rest, which is looked at once and skipped.
    if (cut == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(cut + 1);
  }
}

void warn_allowlist(std::string_view id, std::string_view reason) {
  log::warn(kResolutionLogTarget, "Failed to load custom binary command allowlist for extension {}: {}", id, reason);
}

bool lists_id(const Json& entry, std::string_view id) {
  auto used_by = entry.find("usedBy");
  if (used_by == entry.end() || !used_by->is_array()) return false;
  for (const Json& user : *used_by) {
    // The type test must come first, since get_ref throws when the value is not a string.
    if (user.is_string() && user.get_ref<const std::string&>() == id) return true;
  }
  return false;
}

}  // namespace

// Skips each entry with a missing or wrongly typed field, so one malformed entry does not hide the
// others. The comparison with "custom" is exact, including case.
std::vector<std::string> custom_binary_paths(const Json& storage, std::string_view id) {
  std::vector<std::string> paths;
  if (!storage.is_object()) return paths;
  auto binaries = storage.find("sharedBinaries");
  if (binaries == storage.end() || !binaries->is_object()) return paths;
  for (const Json& entry : *binaries) {
    if (!entry.is_object()) continue;
    auto source = entry.find("source");
    if (source == entry.end() || !source->is_string() || source->get_ref<const std::string&>() != "custom") continue;
    if (!lists_id(entry, id)) continue;
    auto path_value = entry.find("path");
    if (path_value == entry.end() || !path_value->is_string()) continue;
    std::string path(unicode::trim(path_value->get_ref<const std::string&>()));
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::string> load_custom_binary_allowlist(const std::string& allowlist_file, std::string_view id) {
  std::vector<std::string> allowed;
  // A missing file is the normal state without custom programs, so it gives an empty list and no
  // warning.
  if (!platform::fs().metadata(allowlist_file, platform::Follow::kYes)) return allowed;
  // The one extra byte tells a file of exactly 16,777,216 bytes, which is accepted, from a larger
  // one, which is refused instead of being parsed in part.
  auto bytes = platform::fs().read_file_prefix(allowlist_file, kMaxAllowlistFileBytes + 1);
  if (!bytes) {
    warn_allowlist(id, fmt::format("Failed to read extensions storage file: {}", bytes.error().to_string()));
    return allowed;
  }
  if (bytes->size() > kMaxAllowlistFileBytes) {
    warn_allowlist(id, "Failed to read extensions storage file: file is too large");
    return allowed;
  }
  std::string error;
  auto json = parse_json(*bytes, &error);
  if (!json) {
    warn_allowlist(id, fmt::format("Failed to parse extensions storage file: {}", error));
    return allowed;
  }
  for (const std::string& path : custom_binary_paths(*json, id)) {
    std::string slashed = path;
    // The slashes are changed only in the copy used for the drive test; the path itself is used as
    // written below.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (!is_drive_designator(slashed)) {
      // An entry that cannot be canonicalized is left out without a warning, and the loop still
      // goes on to look for its sibling.
      if (auto canonical = canonicalize_target_path(path, "custom binary path")) allowed.push_back(std::move(*canonical));
    }
    // The ffprobe program that ships beside a custom ffmpeg.
    std::optional<std::string_view> name = file_operations::file_name(path);
    std::optional<std::string_view> parent = file_operations::parent_path(path);
    if (!name || !parent) continue;
    // The whole name is lowercased and the first "ffmpeg" in it replaced, so "/opt/FFmpeg.exe"
    // leads to "/opt/ffprobe.exe". The folder comes from the path as listed, so for a link the
    // search is beside the link and not beside its target.
    std::string sibling_name = unicode::ascii_lower(*name);
    const size_t at = sibling_name.find("ffmpeg");
    if (at == std::string::npos) continue;
    sibling_name.replace(at, 6, "ffprobe");
    std::string sibling = file_operations::join_name(*parent, sibling_name);
    if (!is_regular_file(sibling)) continue;
    if (auto canonical = canonicalize_existing_path(sibling, "ffprobe sibling path")) {
      allowed.push_back(std::move(*canonical));
    }
  }
  return allowed;
}

Result<ResolvedCommand> resolve_extension_command(const Result<std::string>& app_data_dir, std::string_view id,
                                                  std::string_view command_path, const std::string& allowlist_file,
                                                  const std::optional<std::string>& system_path) {
  // Both folders are resolved before the command is looked at, so a failure here is returned even
  // for a command that would be found on PATH.
  auto extension_dir = resolve_extension_dir(app_data_dir, id);
  if (!extension_dir) return std::unexpected(extension_dir.error());
  auto canonical_extension_dir = canonicalize_existing_path(*extension_dir, "extension dir");
  if (!canonical_extension_dir) return std::unexpected(canonical_extension_dir.error());
  auto binaries_dir = resolve_app_data_subdir(app_data_dir, "binaries", "shared binaries directory");
  if (!binaries_dir) return std::unexpected(binaries_dir.error());
  auto canonical_binaries_dir = canonicalize_existing_path(*binaries_dir, "shared binaries dir");
  if (!canonical_binaries_dir) return std::unexpected(canonical_binaries_dir.error());

  std::optional<std::string> candidate;
  if (command_path.starts_with('/')) {
    candidate = std::string(command_path);
  } else {
    std::string joined = file_operations::join_name(*extension_dir, command_path);
    // Something of that name in the extension folder wins over PATH, and a bare name then has to
    // pass the folder test.
    if (platform::fs().metadata(joined, platform::Follow::kYes)) candidate = std::move(joined);
  }
  if (!candidate) {
    // A text with a slash or backslash is a path and never searched on PATH.
    if (command_path.find_first_of("/\\") != std::string_view::npos) {
      return fail(fmt::format("Command path does not exist: {}", command_path), ErrorKind::kNotFound);
    }
    if (auto found = find_on_path(command_path, system_path)) {
      return ResolvedCommand{std::move(*extension_dir), std::move(*found), true};
    }
    return fail(fmt::format("Command '{}' not found in extension directory or system PATH", command_path),
                ErrorKind::kNotFound);
  }
  // Must come before the tests below: a link or ".." inside an allowed folder is then judged by
  // where it leads. It also reports an absolute path that does not exist.
  auto program = canonicalize_existing_path(*candidate, "command path");
  if (!program) return std::unexpected(program.error());
  const std::vector<std::string> listed = load_custom_binary_allowlist(allowlist_file, id);
  // Both sides are canonical, so comparing the texts is enough.
  const bool is_listed = std::find(listed.begin(), listed.end(), *program) != listed.end();
  if (!is_listed) {
    const std::string roots[] = {*canonical_extension_dir, *canonical_binaries_dir};
    if (auto inside = ensure_within_roots(*program, roots, "Access denied: command is outside allowed directories");
        !inside) {
      return std::unexpected(inside.error());
    }
  }
  return ResolvedCommand{std::move(*extension_dir), std::move(*program), false};
}

// Duplicates are kept: a program in "bin/tool" puts that folder first and again from the listing.
// When nothing applies the result is empty.
std::string build_extension_command_path(std::string_view extension_dir, std::string_view program,
                                         const std::optional<std::string>& system_path) {
  std::vector<std::string> folders;
  if (auto parent = file_operations::parent_path(program)) folders.push_back(unicode::lossy_utf8(*parent));
  const std::string bin = file_operations::join_name(extension_dir, "bin");
  platform::FileSystem& fs = platform::fs();
  auto bin_meta = fs.metadata(bin, platform::Follow::kYes);
  if (bin_meta && bin_meta->is_dir()) {
    (void)fs.list_dir(bin, [&](std::string_view name) {
      std::string sub = file_operations::join_name(bin, name);
      auto meta = fs.metadata(sub, platform::Follow::kYes);
      // Links to folders count as folders, and plain files in "bin" are passed over.
      if (meta && meta->is_dir()) folders.push_back(std::move(sub));
    });
  }
  // Added as one piece, since it is already a joined list; coming last, it gives way to the
  // extension's own folders.
  if (system_path && !system_path->empty()) folders.push_back(*system_path);
  std::string joined;
  for (const std::string& folder : folders) {
    if (!joined.empty()) joined += platform::kPathListSeparator;
    joined += folder;
  }
  return joined;
}

}  // namespace nolvo::extensions
