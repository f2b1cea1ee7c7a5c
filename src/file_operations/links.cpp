/*
 * Creates links to a list of sources in one folder and reports the outcome per source. Each source
 * is looked up, given a base name, matched with a free name in the destination and handed to the
 * maker for the requested kind. A source that fails is recorded and the loop goes on, so earlier
 * links stay in place. All disk access goes through platform::fs(), and the result converts to
 * JSON with a fixed key order.
 */
#include "src/file_operations/links.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/shell_link.hpp"
#include "src/file_operations/paths.hpp"
#include "src/file_operations/result.hpp"

namespace nolvo::file_operations {

namespace {

using platform::Follow;
using platform::SysError;
namespace win32 = platform::win32;

// Says whether a failed lookup means that the name is free. Any other error, such as a refused
// access, counts the name as taken, so the search moves on to the next candidate.
bool is_free_probe(const SysError& e) {
  return platform::is_not_found(e) || e.code == 15 || e.code == 53 || e.code == 67;
}

std::string link_text(std::string_view text) { return relative_path_text(text); }

// The fallback "link" covers sources without a last component, such as "/", and names that are
// blank or not valid UTF-8.
std::string base_name(std::string_view source) {
  auto name = file_name(source);
  if (!name || !unicode::is_valid_utf8(*name) || unicode::trim(*name).empty()) return "link";
  return std::string(*name);
}

// The first free candidate among base, "base (1)", "base (2)" and so on.
std::optional<std::string> free_link_path(std::string_view destination, const std::string& base,
                                          const std::set<std::string>& reserved) {
  for (int n = 0; n < kMaxLinkNameCandidates; ++n) {
    std::string name = n == 0 ? base : fmt::format("{} ({})", base, n);
    std::string candidate = join_name(destination, name);
    // The lookup doesn't follow links, so a broken link still occupies its name. The reserved set
    // adds the names already chosen in this call, including those whose link then failed.
    auto probe = platform::fs().metadata(candidate, Follow::kNo);
    if (!probe && is_free_probe(probe.error()) && !reserved.contains(link_text(candidate))) return candidate;
  }
  return std::nullopt;
}

// Elevation does not exist on this platform: the request is refused.
Result<void> create_symlink_elevated(std::string_view, std::string_view, bool) {
  return fail(fmt::format("Administrator approval was cancelled or failed: {}",
                          system_error_text(SysError{win32::kPrivilegeNotHeld})));
}

Result<void> make_symlink(std::string_view source, std::string_view link, bool is_dir) {
  auto made = platform::fs().create_symlink(source, link);
  if (made) return {};
  uint32_t code = made.error().code;
  // Both codes end in the approval message instead of the plain system error.
  if (code == win32::kPrivilegeNotHeld || code == win32::kAccessDenied) {
    return create_symlink_elevated(source, link, is_dir);
  }
  return fail(system_error_text(made.error()));
}

Result<void> make_shortcut(std::string_view source, std::string_view link, uint32_t attributes) {
  std::optional<std::string_view> working_dir;
  auto parent = parent_path(source);
  // The parent of a bare "a.txt" is empty, so that shortcut gets no working directory; for
  // "/data/a.txt" it is "/data".
  if (parent && !parent->empty()) working_dir = *parent;
  auto bytes = platform::build_shell_link(source, working_dir, attributes);
  if (!bytes) return forward_error(bytes);
  platform::FileSystem& fs = platform::fs();
  auto file = fs.create_new_file(link);
  if (!file) return fail(system_error_text(file.error()));
  auto written = (*file)->write(*bytes);
  // An error on closing counts as a failed write, since data may reach the disk only then.
  if (written) written = (*file)->close();
  if (!written) {
    // The file handle is released before the removal, which keeps a half-written shortcut from
    // staying under the chosen name. The removal's own result is ignored because the write error
    // is the one to report.
    file->reset();
    (void)fs.remove_file(link);
    return fail(system_error_text(written.error()));
  }
  return {};
}

Result<void> make_hard_link(std::string_view source, std::string_view link, bool is_dir) {
  if (is_dir) return fail("Hard links can only be created for files");
  auto made = platform::fs().create_hard_link(source, link);
  if (!made) return fail(system_error_text(made.error()));
  return {};
}

}  // namespace

std::optional<LinkCreationKind> parse_link_creation_kind(std::string_view text) {
  if (text == "symlink") return LinkCreationKind::kSymlink;
  if (text == "shortcut") return LinkCreationKind::kShortcut;
  if (text == "hardlink") return LinkCreationKind::kHardlink;
  if (text == "junction") return LinkCreationKind::kJunction;
  return std::nullopt;
}

void to_json(OrderedJson& j, const FailedItem& item) {
  j = OrderedJson::object();
  // JSON text has to be UTF-8, while a path here may hold any bytes, so a reported path can differ
  // from the real one.
  j["sourcePath"] = unicode::lossy_utf8(item.source_path);
  j["error"] = unicode::lossy_utf8(item.error);
}

void to_json(OrderedJson& j, const LinkCreationResult& result) {
  j = OrderedJson::object();
  j["success"] = result.success;
  OrderedJson created = OrderedJson::array();
  for (const std::string& p : result.created_paths) created.push_back(unicode::lossy_utf8(p));
  j["createdPaths"] = std::move(created);
  OrderedJson failed = OrderedJson::array();
  for (const FailedItem& f : result.failed_items) failed.push_back(OrderedJson(f));
  j["failedItems"] = std::move(failed);
}

Result<void> create_junction(std::string_view target, std::string_view link, bool target_is_dir) {
  if (!target_is_dir) return fail("Junctions can only be created for folders");
  std::string absolute(target);
  // A relative symlink target is resolved from the link's own folder, not from the current
  // directory, so it is made absolute first. A target that is already absolute is stored as given.
  if (!target.starts_with('/')) {
    auto canonical = platform::fs().canonical_path(target);
    if (!canonical) return fail(system_error_text(canonical.error()));
    absolute = std::move(*canonical);
  }
  auto made = platform::fs().create_symlink(absolute, link);
  if (!made) return fail(system_error_text(made.error()));
  return {};
}

Result<LinkCreationResult> create_links(const std::vector<std::string>& sources, std::string_view destination,
                                        LinkCreationKind kind) {
  platform::FileSystem& fs = platform::fs();
  auto dest = fs.metadata(destination, Follow::kYes);
  if (!dest || !dest->is_dir()) return fail("Destination is not a directory");
  LinkCreationResult result;
  std::set<std::string> reserved;
  for (const std::string& source : sources) {
    // Following links makes a link to a folder count as a folder, and makes a broken link fail
    // here as a source.
    auto meta = fs.metadata(source, Follow::kYes);
    if (!meta) {
      result.failed_items.push_back({source, system_error_text(meta.error())});
      continue;
    }
    bool is_dir = meta->is_dir();
    std::string base = base_name(source);
    // "a.txt" becomes "a.txt - Shortcut.lnk"; a counter is added after the extension, as in "a.txt
    // - Shortcut.lnk (1)".
    if (kind == LinkCreationKind::kShortcut) base = fmt::format("{} - Shortcut.lnk", base);
    auto link = free_link_path(destination, base, reserved);
    if (!link) {
      result.failed_items.push_back({source, fmt::format("No free name for the link in {}", destination)});
      continue;
    }
    reserved.insert(link_text(*link));
    Result<void> made;
    switch (kind) {
      case LinkCreationKind::kSymlink: made = make_symlink(source, *link, is_dir); break;
      case LinkCreationKind::kShortcut: made = make_shortcut(source, *link, meta->attributes); break;
      case LinkCreationKind::kHardlink: made = make_hard_link(source, *link, is_dir); break;
      case LinkCreationKind::kJunction: made = create_junction(source, *link, is_dir); break;
    }
    if (made) {
      result.created_paths.push_back(link_text(*link));
    } else {
      result.failed_items.push_back({source, made.error().message});
    }
  }
  // An empty source list therefore gives false with no failed items.
  result.success = !result.created_paths.empty() && result.failed_items.empty();
  return result;
}

}  // namespace nolvo::file_operations
