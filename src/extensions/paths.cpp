/*
 * Turns extension ids and caller-supplied paths into checked locations, and decides from an
 * extension's manifest what it may do. The id is checked before any folder is created or joined,
 * and both gates and the plain manifest read go through resolve_extension_dir. The gates locate
 * the manifest, read it with a size limit, parse it and search its permissions, answering each
 * failure on the way with an error rather than a default. Host lists are kept in one mutex-guarded
 * cache shared by the process. The containment checks expect paths and roots that are already
 * canonical.
 */
#include "src/extensions/paths.hpp"

#include <fmt/format.h>

#include <map>
#include <tuple>

#include "base/json.hpp"
#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/archive/zip_name_path.hpp"
#include "src/extensions/internal/http_rules.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::extensions {
namespace {

// True for an empty list as well, so callers must test the number of parts themselves.
bool all_normal(const std::vector<archive::NamePart>& parts) {
  for (const archive::NamePart& part : parts) {
    if (part.kind != archive::NamePartKind::kNormal) return false;
  }
  return true;
}

// Creates `path` with its parents unless something is already there.
Result<void> ensure_dir(const std::string& path, std::string_view what) {
  platform::FileSystem& fs = platform::fs();
  // Links are followed, so a link to an existing folder counts as present. The test does not ask
  // for a folder: a plain file at this path also succeeds here and shows up only when something is
  // placed below it.
  if (fs.metadata(path, platform::Follow::kYes)) return {};
  if (auto created = platform::create_dir_all(fs, path); !created) {
    return fail(platform::to_error(created.error(), fmt::format("Failed to create {}", what)));
  }
  return {};
}

}  // namespace

Result<void> check_caller_extension(const std::optional<std::string>& caller, std::string_view target) {
  // A missing identity has its own message, but both refusals carry the same error kind.
  if (!caller) return fail("Access denied: missing caller extension identity", ErrorKind::kAccessDenied);
  if (*caller != target) {
    return fail("Access denied: caller extension does not match target extension", ErrorKind::kAccessDenied);
  }
  return {};
}

Result<void> validate_path_segment(std::string_view value, std::string_view label) {
  const std::string_view trimmed = unicode::trim(value, " \t\n\r\f\v");
  if (trimmed.empty()) return fail(fmt::format("{} cannot be empty", label), ErrorKind::kInvalidInput);
  const auto parts = archive::name_parts(trimmed);
  // The count rejects names that split, such as "a/b" with its two parts, and all_normal rejects a
  // single part that is not an ordinary name, such as "..".
  if (parts.size() != 1 || !all_normal(parts)) {
    return fail(fmt::format("Invalid {}: must be a single safe path component", label), ErrorKind::kInvalidInput);
  }
  return {};
}

Result<std::string> validate_relative_path(std::string_view value, std::string_view label) {
  const std::string_view trimmed = unicode::trim(value, " \t\n\r\f\v");
  if (trimmed.empty()) return fail(fmt::format("{} cannot be empty", label), ErrorKind::kInvalidInput);
  const auto parts = archive::name_parts(trimmed);
  // The emptiness test is needed because all_normal accepts an empty list.
  if (parts.empty() || !all_normal(parts)) {
    return fail(fmt::format("Invalid {}: must be a safe relative path", label), ErrorKind::kInvalidInput);
  }
  // Only the surrounding whitespace is removed; the separators stay as the caller wrote them,
  // since the text is not rebuilt from its parts.
  return std::string(trimmed);
}

Result<std::string> resolve_app_data_subdir(const Result<std::string>& app_data_dir, std::string_view name,
                                            std::string_view label) {
  // The shell's error is kept as text only: the new error carries its message, not its kind.
  if (!app_data_dir) return fail(fmt::format("Failed to get app data dir: {}", app_data_dir.error().message));
  std::string dir = fmt::format("{}/{}", *app_data_dir, name);
  if (auto made = ensure_dir(dir, label); !made) return std::unexpected(made.error());
  return dir;
}

Result<std::string> resolve_extension_dir(const Result<std::string>& app_data_dir, std::string_view id) {
  // Checked first, so a malformed id leaves the disk untouched. With a valid id the shared
  // "extensions" folder is created even if that extension does not exist, which also happens when
  // a gate or a manifest read comes through here.
  if (auto ok = validate_path_segment(id, "extension id"); !ok) return std::unexpected(ok.error());
  auto root = resolve_app_data_subdir(app_data_dir, "extensions", "extensions directory");
  if (!root) return root;
  return fmt::format("{}/{}", *root, id);
}

Result<std::string> resolve_extension_storage_dir(const Result<std::string>& app_data_dir, std::string_view id) {
  if (auto ok = validate_path_segment(id, "extension id"); !ok) return std::unexpected(ok.error());
  auto root = resolve_app_data_subdir(app_data_dir, "extensions-storage", "extensions storage directory");
  if (!root) return root;
  std::string dir = fmt::format("{}/{}", *root, id);
  // Unlike the extension's own folder, the storage folder is made on demand, so a caller can write
  // into the result at once.
  if (auto made = ensure_dir(dir, "extension storage directory"); !made) return std::unexpected(made.error());
  return dir;
}

namespace {

constexpr std::string_view kManifest = "package.json";
// A manifest larger than this is refused unread: it is parsed whole in memory.
constexpr size_t kMaxManifestBytes = 8 * 1024 * 1024;

Result<std::string> canonicalize_failure(std::string_view label, std::string_view reason) {
  return fail(fmt::format("Failed to canonicalize {}: {}", label, reason));
}
Result<std::string> canonicalize_failure(std::string_view label, const platform::SysError& e) {
  return fail(platform::to_error(e, fmt::format("Failed to canonicalize {}", label)));
}

// The manifest's bytes, or the system's description of why they cannot be had.
std::expected<std::string, std::string> read_manifest_bytes(const std::string& path) {
  // Asks for one byte more than the limit to tell a full-size file from a larger one: 8388608
  // bytes are accepted, while a larger file yields 8388609 and is refused without loading the
  // rest.
  auto bytes = platform::fs().read_file_prefix(path, kMaxManifestBytes + 1);
  if (!bytes) return std::unexpected(bytes.error().to_string());
  if (bytes->size() > kMaxManifestBytes) return std::unexpected(std::string("file is too large"));
  return std::move(*bytes);
}

// Reads and parses the manifest for a gate; its metadata was read by the caller.
Result<Json> read_manifest_json(const std::string& path, std::string_view id) {
  auto bytes = read_manifest_bytes(path);
  if (!bytes) {
    // Read and parse failures are reported as access denied, so a gate refuses when it cannot see
    // the permissions.
    return fail(fmt::format("Access denied: failed to read {} for extension {}: {}", kManifest, id, bytes.error()),
                ErrorKind::kAccessDenied);
  }
  std::string error;
  auto json = parse_json(*bytes, &error);
  if (!json) {
    return fail(fmt::format("Access denied: failed to parse {} for extension {}: {}", kManifest, id, error),
                ErrorKind::kAccessDenied);
  }
  return std::move(*json);
}

// "{extension folder}/package.json" with its metadata, or the not-found refusal.
Result<std::pair<std::string, platform::FileMetadata>> locate_manifest(const Result<std::string>& app_data_dir,
                                                                       std::string_view id) {
  auto dir = resolve_extension_dir(app_data_dir, id);
  if (!dir) return std::unexpected(dir.error());
  std::string path = file_operations::join_name(*dir, kManifest);
  // Links are followed, so for a linked manifest the size, time and file number are those of the
  // file that is really read.
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  if (!meta) {
    return fail(fmt::format("Access denied: {} not found for extension {}", kManifest, id), ErrorKind::kAccessDenied);
  }
  return std::pair{std::move(path), *meta};
}

// What identifies one version of a manifest file: a rewrite within one timestamp tick still
// changes the size or, when replaced by rename, the file number.
struct ManifestStamp {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  uint64_t size = 0;
  // File numbers are unique only within one device, so the two are compared together.
  uint64_t device = 0;
  uint64_t file_id = 0;
  // Compares all five fields; a difference in any one of them makes a cached entry stale.
  friend bool operator==(const ManifestStamp&, const ManifestStamp&) = default;
};

ManifestStamp stamp_of(const platform::FileMetadata& m) {
  return {m.modified.seconds, m.modified.nanoseconds, m.size, m.device, m.file_id};
}

struct HttpPermissionCache {
  Mutex mutex;
  // Keyed by extension id; std::less<> allows lookup by string_view without building a string.
  // Nothing removes entries, so there is at most one per id, replaced when its manifest changes.
  std::map<std::string, std::pair<ManifestStamp, std::vector<std::string>>, std::less<>> entries NOLVO_GUARDED_BY(mutex);
};

HttpPermissionCache& http_permission_cache() {
  static HttpPermissionCache cache;
  return cache;
}

}  // namespace

// Walks the whole permissions array even after a valid http object was found, so that a later bare
// "http" string or a second http object still refuses the manifest.
Result<std::vector<std::string>> http_permission_hosts(const Json& manifest) {
  auto denied = [](std::string text) { return fail(std::move(text), ErrorKind::kAccessDenied); };
  const Json* permissions = manifest.is_object() && manifest.contains("permissions") ? &manifest["permissions"] : nullptr;
  if (permissions == nullptr || !permissions->is_array()) {
    return denied("Access denied: extension manifest permissions are missing");
  }
  std::optional<std::vector<std::string>> accepted;
  for (const Json& entry : *permissions) {
    // The bare string form carries no hosts. require_extension_permission accepts it as a name,
    // but here it would leave the reach of the permission undefined, so it is refused.
    if (entry.is_string() && entry.get_ref<const std::string&>() == "http") {
      return denied("Access denied: http permission requires a host allowlist object");
    }
    // Other permissions, whether strings or objects, do not matter here and are passed over
    // without being checked.
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string() || name->get_ref<const std::string&>() != "http") continue;
    // Two objects are refused rather than merged, even when their host lists are equal.
    if (accepted) return denied("Access denied: duplicate http permission in manifest");
    auto hosts = entry.find("hosts");
    if (hosts == entry.end() || !hosts->is_array() || hosts->empty()) {
      return denied("Access denied: http permission requires a non-empty hosts list");
    }
    std::vector<std::string> list;
    for (const Json& host : *hosts) {
      if (!host.is_string()) return denied("Access denied: http permission hosts must be strings");
      const std::string& text = host.get_ref<const std::string&>();
      // One bad pattern refuses the entire list. The message quotes the pattern as written, while
      // the list keeps it trimmed.
      if (auto valid = validate_http_host_pattern(text); !valid) {
        return denied(fmt::format("Access denied: invalid http host pattern '{}': {}", text, valid.error().message));
      }
      list.emplace_back(unicode::trim(text));
    }
    accepted = std::move(list);
  }
  if (!accepted) return denied("Access denied: http permission is missing");
  return std::move(*accepted);
}

Result<std::string> canonicalize_existing_path(std::string_view path, std::string_view label) {
  auto canonical = platform::fs().canonical_path(path);
  if (!canonical) return canonicalize_failure(label, canonical.error());
  return std::move(*canonical);
}

Result<std::string> canonicalize_target_path(std::string_view path, std::string_view label) {
  // Any failure to resolve the full path, not just a missing item, leads to the parent. If
  // "/data/link" points to "/srv", a new "/data/link/a.txt" becomes "/srv/a.txt".
  if (auto canonical = platform::fs().canonical_path(path)) return std::move(*canonical);
  std::optional<std::string_view> parent = file_operations::parent_path(path);
  // A bare name such as "a.txt" has no parent or an empty one, and is then resolved against the
  // current folder.
  std::string_view folder = parent && !parent->empty() ? *parent : std::string_view(".");
  auto canonical_parent = platform::fs().canonical_path(folder);
  if (!canonical_parent) return canonicalize_failure(label, canonical_parent.error());
  std::optional<std::string_view> name = file_operations::file_name(path);
  // Tested after the parent, so when both are bad the parent's error is the one reported.
  if (!name) return canonicalize_failure(label, "Invalid file name");
  return file_operations::join_name(*canonical_parent, *name);
}

bool is_within_root(std::string_view path, std::string_view root) {
  // Comparing whole components keeps "/data/ab" out of the root "/data/a", which a text prefix
  // test would let in.
  return file_operations::path_starts_with(path, root);
}

Result<void> ensure_within_roots(std::string_view path, std::span<const std::string> roots, std::string_view refusal) {
  // One matching root is enough, and an empty list of roots refuses every path.
  for (const std::string& root : roots) {
    if (is_within_root(path, root)) return {};
  }
  return fail(std::string(refusal), ErrorKind::kAccessDenied);
}

Result<bool> check_path_traversal(std::string_view root, std::string_view path) {
  // False is not a refusal: callers must tell "nothing there" from "inside the root" as well as
  // from an error. A link whose target is missing also counts as nothing.
  if (!platform::fs().metadata(path, platform::Follow::kYes)) return false;
  // An item that disappears after the test above ends here with the canonicalisation error, not
  // with false. Only the path is resolved; the root is compared as the caller gave it.
  auto canonical = canonicalize_existing_path(path, "file path");
  if (!canonical) return std::unexpected(canonical.error());
  if (is_within_root(*canonical, root)) return true;
  return fail("Access denied: path traversal detected", ErrorKind::kAccessDenied);
}

Result<void> require_extension_permission(const Result<std::string>& app_data_dir, std::string_view id,
                                          std::string_view permission) {
  auto manifest_path = locate_manifest(app_data_dir, id);
  if (!manifest_path) return std::unexpected(manifest_path.error());
  auto manifest = read_manifest_json(manifest_path->first, id);
  if (!manifest) return std::unexpected(manifest.error());
  // A manifest that is not an object, or whose permissions are missing or not an array, falls
  // through to the same refusal as a permission that is not listed.
  if (manifest->is_object()) {
    auto permissions = manifest->find("permissions");
    if (permissions != manifest->end() && permissions->is_array()) {
      for (const Json& entry : *permissions) {
        // Points at the entry itself for the string form or at its "name" for the object form, so
        // one comparison serves both. It refers into the parsed manifest, which lives until the
        // function returns.
        const Json* name = &entry;
        if (entry.is_object()) {
          auto named = entry.find("name");
          if (named == entry.end()) continue;
          name = &*named;
        }
        if (name->is_string() && name->get_ref<const std::string&>() == permission) return {};
      }
    }
  }
  return fail(fmt::format("Access denied: extension {} is missing the required permission: {}", id, permission),
              ErrorKind::kAccessDenied);
}

Result<std::vector<std::string>> check_extension_http_permission(const Result<std::string>& app_data_dir,
                                                                 std::string_view id) {
  auto manifest_path = locate_manifest(app_data_dir, id);
  if (!manifest_path) return std::unexpected(manifest_path.error());
  // The stamp is taken before the file is read. If the manifest is rewritten in between, the new
  // hosts are stored under the old stamp, and the next call sees a mismatch and reads again; a
  // stamp taken afterwards could tie old hosts to the new file.
  const ManifestStamp stamp = stamp_of(manifest_path->second);
  HttpPermissionCache& cache = http_permission_cache();
  {
    // Held for the lookup and the copy of the list, then released, so reading and parsing do not
    // block other extensions' calls. Two callers may therefore read the same manifest at once, and
    // the later insert wins.
    MutexLock lock(&cache.mutex);
    auto hit = cache.entries.find(id);
    if (hit != cache.entries.end() && hit->second.first == stamp) return hit->second.second;
  }
  auto manifest = read_manifest_json(manifest_path->first, id);
  if (!manifest) return std::unexpected(manifest.error());
  auto hosts = http_permission_hosts(*manifest);
  // Refusals are not cached: each call reads a bad manifest again, so a corrected one counts at
  // once.
  if (!hosts) return hosts;
  MutexLock lock(&cache.mutex);
  // Must overwrite: a plain insert would keep the stale stamp, and each later call would miss.
  cache.entries.insert_or_assign(std::string(id), std::pair{stamp, *hosts});
  return hosts;
}

Result<std::string> read_extension_manifest(const Result<std::string>& app_data_dir, std::string_view id) {
  auto dir = resolve_extension_dir(app_data_dir, id);
  if (!dir) return dir;
  std::string path = file_operations::join_name(*dir, kManifest);
  // This is a plain read, not a gate, so a missing manifest is reported as not found instead of
  // access denied.
  if (!platform::fs().metadata(path, platform::Follow::kYes)) {
    return fail(fmt::format("{} not found for extension: {}", kManifest, id), ErrorKind::kNotFound);
  }
  auto bytes = read_manifest_bytes(path);
  if (!bytes) return fail(fmt::format("Failed to read {}: {}", kManifest, bytes.error()));
  // The text is returned unparsed, so the encoding is checked here; whether it is valid JSON is
  // left to the caller.
  if (!unicode::is_valid_utf8(*bytes)) {
    return fail(fmt::format("Failed to read {}: stream did not contain valid UTF-8", kManifest));
  }
  return std::move(*bytes);
}

}  // namespace nolvo::extensions
