/*
 * Installs extensions from a local folder or a downloaded ZIP archive, lists the installed ones
 * and removes one. Both install paths check the id, take that id's mutex from one process-wide
 * table, fill a staging folder and only then swap it in for the installed one, so a failed copy or
 * download leaves the installed files as they were. Removal takes the same mutex, which keeps it
 * from interleaving with an install of that id. Listing takes no per-id mutex and works from the
 * folders and their manifests alone.
 */
#include "src/extensions/install.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>

#include "base/json.hpp"
#include "base/mutex.hpp"
#include "platform/fs.hpp"
#include "src/extensions/guard.hpp"
#include "src/extensions/internal/http_download.hpp"
#include "src/extensions/install_cancellation.hpp"
#include "src/extensions/processes.hpp"
#include "src/extensions/paths.hpp"

namespace nolvo::extensions {
namespace {

constexpr std::string_view kManifest = "package.json";
// A manifest larger than this is refused unread.
constexpr size_t kMaxManifestBytes = 8u << 20;

// The manifest's text, at most kMaxManifestBytes.
Result<std::string> read_manifest_text(const std::string& path) {
  // One byte past the limit is requested so that an oversized file shows itself: a file of exactly
  // 8,388,608 bytes passes, while a longer one yields 8,388,609 and is refused without reading the
  // rest.
  auto bytes = platform::fs().read_file_prefix(path, kMaxManifestBytes + 1);
  if (!bytes) return fail(platform::to_error(bytes.error(), fmt::format("Failed to read {}", kManifest)));
  if (bytes->size() > kMaxManifestBytes) return fail(fmt::format("Failed to read {}: file is too large", kManifest));
  return std::move(*bytes);
}

// The pointer leads into `doc` and is good only while that document lives unchanged. A non-object
// document, a missing key and a value of another type all give nullptr, so {"version": 2} reads
// like no version.
const std::string* string_member(const Json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Links are followed, so a link to a directory counts; a path whose metadata can't be read does
// not.
bool is_dir(const std::string& path) {
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  return meta && meta->is_dir();
}

// The caller holds the id's mutex and has validated package.id, which becomes the folder name.
Result<ExtensionInstallResult> install_locked(const Result<std::string>& app_data_dir, std::string_view source,
                                              const LocalExtensionPackage& package,
                                              const std::optional<std::string>& cancellation_id,
                                              const FsOpsTiming& timing) {
  auto target = resolve_extension_dir(app_data_dir, package.id);
  if (!target) return std::unexpected(target.error());
  auto staging = managed_sibling_path(*target, "staging", "extension", "Cannot determine managed directory parent");
  if (!staging) return std::unexpected(staging.error());
  // The steps sit in a lambda so that each early return still reaches the one cleanup after it.
  auto swap = [&]() -> Result<void> {
    // Files left in staging by an interrupted run could otherwise end up in the new version.
    if (auto removed = remove_dir_with_fallback(*staging, timing); !removed) return removed;
    if (auto ok = check_install_cancelled(cancellation_id); !ok) return ok;
    if (auto copied = copy_directory_recursive(source, *staging); !copied) return copied;
    // The copy can take long, so a cancel is tested on both sides of it. This is the last test: a
    // later cancel does not stop the swap.
    if (auto ok = check_install_cancelled(cancellation_id); !ok) return ok;
    // Stopped only once the copy is complete, so a failed or cancelled copy does not interrupt a
    // working extension, yet before the swap replaces the files those commands use.
    stop_extension_commands(package.id);
    return replace_managed_directory(*staging, *target, timing);
  };
  // The cleanup after this runs on success and failure alike, and its own result is dropped so it
  // can't hide the outcome of the swap.
  Result<void> swapped = swap();
  (void)remove_dir_with_fallback(*staging, timing);
  if (!swapped) return std::unexpected(swapped.error());
  ExtensionInstallResult done;
  done.success = true;
  done.extension_id = package.id;
  done.version = package.version;
  return done;
}

// The caller holds the id's mutex and has validated the id and version, since both go into file
// names below. The URL is checked first, so a refused one creates no folder.
Result<void> archive_install_locked(const Result<std::string>& app_data_dir, const ExtensionArchiveRequest& request,
                                    const ArchiveInstallEnvironment& env) {
  auto url = check_public_download_url(request.download_url);
  if (!url) return std::unexpected(url.error());
  auto root = resolve_app_data_subdir(app_data_dir, "extensions", "extensions directory");
  if (!root) return std::unexpected(root.error());
  auto target = resolve_extension_dir(app_data_dir, request.extension_id);
  if (!target) return std::unexpected(target.error());
  platform::FileSystem& fs = platform::fs();
  const std::string temp = *root + "/.temp";
  if (!fs.metadata(temp, platform::Follow::kYes)) {
    if (auto made = platform::create_dir_all(fs, temp); !made) {
      return fail(platform::to_error(made.error(), "Failed to create temp directory"));
    }
  }
  // Installs of different ids share the temp folder, and "a-b"+"c" names the same archive as
  // "a"+"b-c": the suffix keeps them apart.
  const std::string suffix = work_suffix();
  // Id "demo" with version "1.0" gives "demo-1.0.zip" and "demo.1.0.staging", each followed by the
  // suffix.
  const std::string archive = fmt::format("{}/{}-{}.zip{}", temp, request.extension_id, request.version, suffix);
  const std::string staging = fmt::format("{}/{}.{}.staging{}", temp, request.extension_id, request.version, suffix);
  if (auto removed = remove_dir_with_fallback(staging, env.timing); !removed) return removed;
  if (auto made = platform::create_dir_all(fs, staging); !made) {
    return fail(platform::to_error(made.error(), "Failed to create staging directory"));
  }
  auto install = [&]() -> Result<void> {
    auto client = env.build_client ? env.build_client() : build_extension_http_client();
    if (!client) return std::unexpected(client.error());
    DownloadRequest download;
    download.client = std::move(*client);
    download.candidates.primary = *url;
    // A tag archive gets a second address: "/owner/repo/archive/refs/tags/v2.zip" on the web host
    // becomes "/owner/repo/zip/refs/tags/v2" on the code-load host.
    add_fallback_url(download.candidates, build_extension_archive_url(*url, env.hosts));
    download.destination = archive;
    download.response_label = "extension response";
    download.what = fmt::format("download extension '{}'", request.extension_id);
    download.limit = kExtensionArchiveLimit;
    download.integrity = request.integrity;
    // The flag is looked up once and kept for the download. Registering the same id again midway
    // installs a different flag, and a cancel would then no longer reach this one.
    download.cancel = find_install_cancellation(request.cancellation_id);
    // Code from an unchecked plain-http download would run as the extension.
    download.https_required_without_digest = true;
    const RetryEnvironment& retry = env.retry ? *env.retry : real_retry_environment();
    if (auto done = download_with_progress(download, retry); !done) return done;
    if (auto done = extract_downloaded_zip(archive, staging, env.unpacked); !done) return done;
    // As in the folder install, commands keep running until the new content is fully unpacked.
    stop_extension_commands(request.extension_id);
    return replace_managed_directory(staging, *target, env.timing);
  };
  // Both work items are removed whatever happened; either may not exist by now, and the dropped
  // results keep that from turning a finished install into an error.
  Result<void> installed = install();
  (void)fs.remove_file(archive);
  (void)remove_dir_with_fallback(staging, env.timing);
  return installed;
}

}  // namespace

// The table's mutex is held for the lookup alone. The caller locks the returned mutex afterwards,
// so a long install of one id does not hold up lookups for others.
std::shared_ptr<Mutex> ExtensionInstallLocks::lock_for(std::string_view id) {
  MutexLock guard(&mutex_);
  auto it = locks_.find(id);
  if (it == locks_.end()) it = locks_.emplace(std::string(id), std::make_shared<Mutex>()).first;
  return it->second;
}

ExtensionInstallLocks& extension_install_locks() {
  static ExtensionInstallLocks locks;
  return locks;
}

OrderedJson to_manifest_json(const LocalExtensionPackage& p) {
  OrderedJson j;
  j["extensionId"] = p.id;
  // Both arms must have one type, hence the explicit null; a missing name is written as null, not
  // left out.
  j["name"] = p.name ? OrderedJson(*p.name) : OrderedJson(nullptr);
  j["version"] = p.version;
  return j;
}

OrderedJson to_json(const ExtensionInstallResult& r) {
  // Unset fields become null, so the answer has the same four keys on success and on failure.
  auto text = [](const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); };
  OrderedJson j;
  j["success"] = r.success;
  j["extension_id"] = text(r.extension_id);
  j["version"] = text(r.version);
  j["error"] = text(r.error);
  return j;
}

OrderedJson to_json(const InstalledExtension& e) {
  OrderedJson j;
  j["id"] = e.id;
  j["version"] = e.version;
  j["path"] = e.path;
  return j;
}

Result<LocalExtensionPackage> read_local_extension_package(std::string_view folder) {
  const std::string dir(folder);
  if (!is_dir(dir)) return fail("Source path does not exist or is not a directory");
  const std::string manifest = dir + "/" + std::string(kManifest);
  // Tested apart from the read so that a folder without a manifest gets its own message instead of
  // a read failure.
  if (!platform::fs().metadata(manifest, platform::Follow::kYes)) {
    return fail(fmt::format("No {} found in the selected folder", kManifest));
  }
  auto text = read_manifest_text(manifest);
  if (!text) return std::unexpected(text.error());
  return parse_local_extension_package(*text);
}

// The 'id' alone is required, and it is not validated here: {"id":"demo","version":2} gives id
// "demo", version "0.0.0" and no name.
Result<LocalExtensionPackage> parse_local_extension_package(std::string_view text) {
  std::string error;
  auto doc = parse_json(text, &error);
  if (!doc) return fail(fmt::format("Failed to parse {}: {}", kManifest, error));
  const std::string* id = string_member(*doc, "id");
  if (id == nullptr) return fail(fmt::format("{} missing required 'id' field", kManifest));
  const std::string* version = string_member(*doc, "version");
  const std::string* name = string_member(*doc, "name");
  return LocalExtensionPackage{.id = *id,
                               .version = version ? *version : "0.0.0",
                               .name = name ? std::optional<std::string>(*name) : std::nullopt};
}

Result<ExtensionInstallResult> install_local_extension(const Result<std::string>& app_data_dir,
                                                       std::string_view source,
                                                       const std::optional<std::string>& expected_id,
                                                       const std::optional<std::string>& cancellation_id,
                                                       const FsOpsTiming& timing) {
  auto package = read_local_extension_package(source);
  ExtensionInstallResult refused;
  if (!package) {
    refused.error = package.error().message;
    return refused;
  }
  // Without an expected id any package is accepted. A mismatch reports the id found in the folder
  // alongside the error.
  if (expected_id && *expected_id != package->id) {
    refused.extension_id = package->id;
    refused.error = "Selected extension id does not match the expected extension";
    return refused;
  }
  // Tested before the lock, so an install that is already cancelled does not wait for another one
  // of the same id.
  if (auto ok = check_install_cancelled(cancellation_id); !ok) return std::unexpected(ok.error());
  // The id comes from the manifest text. Checking it before lock_for also keeps refused ids out of
  // the lock table, whose entries are not removed.
  if (auto ok = validate_path_segment(package->id, "extension id"); !ok) return std::unexpected(ok.error());
  // Declared before the guard, so the guard unlocks first and the mutex is still alive when it
  // does.
  std::shared_ptr<Mutex> lock = extension_install_locks().lock_for(package->id);
  MutexLock held(lock.get());
  return install_locked(app_data_dir, source, *package, cancellation_id, timing);
}

Result<void> download_extension(const Result<std::string>& app_data_dir, const ExtensionArchiveRequest& request,
                                const ArchiveInstallEnvironment& env) {
  if (auto ok = validate_path_segment(request.extension_id, "extension id"); !ok) return ok;
  if (auto ok = validate_path_segment(request.version, "version"); !ok) return ok;
  std::shared_ptr<Mutex> lock = extension_install_locks().lock_for(request.extension_id);
  MutexLock held(lock.get());
  return archive_install_locked(app_data_dir, request, env);
}

Result<std::vector<InstalledExtension>> get_installed_extensions(const Result<std::string>& app_data_dir) {
  auto root = resolve_app_data_subdir(app_data_dir, "extensions", "extensions directory");
  if (!root) return std::unexpected(root.error());
  clean_leftover_trash_dirs(*root);
  platform::FileSystem& fs = platform::fs();
  std::vector<InstalledExtension> installed;
  // A missing extensions folder means nothing is installed, which is an empty list and not an
  // error.
  if (!fs.metadata(*root, platform::Follow::kYes)) return installed;
  std::vector<std::string> names;
  // The names are copied out first, and the folders are examined only after the listing has ended.
  auto listed = fs.list_dir(*root, [&](std::string_view name) { names.emplace_back(name); });
  if (!listed) return fail(platform::to_error(listed.error(), "Failed to read extensions directory"));
  for (std::string& name : names) {
    // Dot names are not extensions; the ".temp" work folder of the archive installs is one of
    // them.
    if (name.empty() || name.starts_with('.')) continue;
    std::string path = *root + "/" + name;
    if (!is_dir(path)) continue;
    auto text = read_manifest_text(path + "/" + std::string(kManifest));
    if (!text) continue;
    auto doc = parse_json(*text);
    // An unreadable or unparsable manifest drops its folder from the list without failing the
    // rest. A manifest of just [] does parse, so that folder is listed with version "unknown".
    if (!doc) continue;
    const std::string* version = string_member(*doc, "version");
    installed.push_back({.id = std::move(name), .version = version ? *version : "unknown", .path = std::move(path)});
  }
  return installed;
}

Result<void> delete_extension(const Result<std::string>& app_data_dir, std::string_view id,
                              const FsOpsTiming& timing) {
  // The id is checked first, so a refused id creates nothing.
  auto dir = resolve_extension_dir(app_data_dir, id);
  if (!dir) return std::unexpected(dir.error());
  auto root = resolve_app_data_subdir(app_data_dir, "extensions", "extensions directory");
  if (!root) return std::unexpected(root.error());
  // A running install of the id would put the folder back after the removal.
  std::shared_ptr<Mutex> lock = extension_install_locks().lock_for(id);
  MutexLock held(lock.get());
  clean_leftover_trash_dirs(*root);
  // The link itself is examined, not its target, so a dangling link in the extension's place still
  // counts as present and goes on to the removal.
  if (!platform::fs().metadata(*dir, platform::Follow::kNo)) return {};
  stop_extension_commands(id);
  return remove_dir_with_fallback(*dir, timing);
}

}  // namespace nolvo::extensions
