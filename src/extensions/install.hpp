#pragma once
// Installing extensions from a local folder, listing the installed ones and removing one. Every
// install of one id runs after the previous one through ExtensionInstallLocks.

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "base/thread_annotations.hpp"
#include "src/extensions/internal/archive_extract.hpp"
#include "src/extensions/internal/fs_ops.hpp"
#include "src/extensions/http.hpp"
#include "src/extensions/internal/http_retry.hpp"

namespace nolvo::extensions {

// One mutex per extension id, made on first use and kept for the process's life. Installs hold
// their id's mutex from before the first file change until their answer.
class ExtensionInstallLocks {
 public:
  std::shared_ptr<Mutex> lock_for(std::string_view id);

 private:
  Mutex mutex_;  // guards locks_
  std::map<std::string, std::shared_ptr<Mutex>, std::less<>> locks_ NOLVO_GUARDED_BY(mutex_);
};

ExtensionInstallLocks& extension_install_locks();

// What a local folder's "package.json" says.
struct LocalExtensionPackage {
  std::string id;                    // as written, unchecked
  std::string version;               // "0.0.0" unless a string
  std::optional<std::string> name;   // none unless a string
};

// Answer of the folder install.
struct ExtensionInstallResult {
  bool success = false;
  std::optional<std::string> extension_id;
  std::optional<std::string> version;
  std::optional<std::string> error;
};

struct InstalledExtension {
  std::string id;       // the folder name
  std::string version;  // "unknown" unless a string in package.json
  std::string path;
};

nlohmann::ordered_json to_manifest_json(const LocalExtensionPackage& p);
nlohmann::ordered_json to_json(const ExtensionInstallResult& r);
nlohmann::ordered_json to_json(const InstalledExtension& e);

// The package named by the text of a package.json; fails with the parse and 'id' texts.
Result<LocalExtensionPackage> parse_local_extension_package(std::string_view text);

// Reads `folder`/package.json; fails with the texts the interface shows.
Result<LocalExtensionPackage> read_local_extension_package(std::string_view folder);

// Copies `source` into a staging folder and swaps it in place of the installed version.
// Reader failures and an id mismatch are answered with `success` false; other failures
// ("Install cancelled", id, folder, copy and swap texts) are errors. `app_data_dir` is the
// shell's application data folder.
Result<ExtensionInstallResult> install_local_extension(const Result<std::string>& app_data_dir,
                                                       std::string_view source,
                                                       const std::optional<std::string>& expected_id,
                                                       const std::optional<std::string>& cancellation_id,
                                                       const FsOpsTiming& timing = FsOpsTiming::standard());

// The folders of the extensions folder that hold a readable package.json, in listing order;
// sweeps leftover trash folders on the way.
Result<std::vector<InstalledExtension>> get_installed_extensions(const Result<std::string>& app_data_dir);

// Removes the extension's folder (success when it is not installed), after its running install.
Result<void> delete_extension(const Result<std::string>& app_data_dir, std::string_view id,
                              const FsOpsTiming& timing = FsOpsTiming::standard());

// Inputs of an archive install.
struct ExtensionArchiveRequest {
  std::string extension_id;
  std::string download_url;
  std::string version;
  std::optional<std::string> integrity;
  std::optional<std::string> cancellation_id;
};

// What an archive install talks to; tests swap in loopback clients and short waits.
struct ArchiveInstallEnvironment {
  std::function<Result<HttpClientHandle>()> build_client;  // empty: build_extension_http_client
  CodeHostNames hosts;
  const RetryEnvironment* retry = nullptr;  // null: real_retry_environment()
  FsOpsTiming timing;
  SpoolLimits unpacked;  // bound of the unpacked size; tests scale it down
};

inline constexpr uint64_t kExtensionArchiveLimit = 104'857'600;

// Downloads the ZIP archive (https unless a digest is given; the code-load host as fallback for
// a tag archive), unpacks it without its single top folder (refused when its files record more
// than decoded_size_limit) and swaps it in place of the installed version. Work files in "extensions/.temp" are removed on every outcome.
Result<void> download_extension(const Result<std::string>& app_data_dir, const ExtensionArchiveRequest& request,
                                const ArchiveInstallEnvironment& env = {});

}  // namespace nolvo::extensions
