#pragma once
// Helper programs of extensions: the shared store ("binaries"/{id}/{version or "latest"}) and
// the per-extension store ("extensions"/{ext}/"bin"/{id}), their name checks, downloads of a
// single executable or of an archive that holds it, and the table that merges overlapping
// shared downloads. Every function blocks; run them on the blocking pool.

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "base/thread_annotations.hpp"
#include "src/extensions/internal/fs_ops.hpp"
#include "src/extensions/http.hpp"
#include "src/extensions/internal/http_retry.hpp"
#include "src/extensions/records.hpp"

namespace nolvo::extensions {

inline constexpr uint64_t kBinaryDownloadLimit = 536'870'912;

// Results of a download, handed to every request joined to it.
using BinaryOutcome = Result<std::string>;

// The running shared downloads, one per key. The request that starts a download runs it and
// every request under the same key meanwhile receives its outcome. An outcome is always
// delivered: a task that throws answers with the exception's text, one that ends without an
// outcome with "Download channel closed".
class SharedBinaryDownloads {
 public:
  BinaryOutcome join_or_run(const std::string& key, const std::function<BinaryOutcome()>& task);

  // Requests waiting on the download running under `key` (the starter not counted).
  size_t joined(std::string_view key) const;

 private:
  struct Flight {
    std::shared_future<BinaryOutcome> outcome;
    size_t joined = 0;
  };
  mutable Mutex mutex_;  // guards flights_
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_ NOLVO_GUARDED_BY(mutex_);
};

SharedBinaryDownloads& shared_binary_downloads();

// What the downloads talk to; tests swap in loopback clients, short waits and recorders.
struct BinaryEnvironment {
  std::function<Result<HttpClientHandle>()> build_client;  // empty: build_extension_http_client
  const RetryEnvironment* retry = nullptr;                 // null: real_retry_environment()
  FsOpsTiming timing;
  EventEmitter emit;                       // events to the interface; empty: none are sent
  SharedBinaryDownloads* downloads = nullptr;  // null: shared_binary_downloads()
};

// "binaries" below the application data folder, created when missing.
Result<std::string> shared_binaries_base_dir(const Result<std::string>& app_data_dir);

// "binaries"/{id}/{version or "latest"} after checking both names; creates only "binaries".
Result<std::string> resolve_shared_binary_dir(const Result<std::string>& app_data_dir, std::string_view binary_id,
                                              const std::optional<std::string>& version);

// "extensions"/{extension id}/"bin"/{binary id} after checking both ids (the binary id first).
Result<std::string> resolve_extension_binary_dir(const Result<std::string>& app_data_dir,
                                                 std::string_view extension_id, std::string_view binary_id);

// Creates the parent of `binary_dir` when missing.
Result<void> ensure_binary_parent_dir(std::string_view binary_dir);

// Removes what downloads of processes that have ended left below `folder`: staging folders
// ".{version}.staging.{ms}.{pid}.{n}" and part files ".{name}.{pid}.{n}.part" whose pid is no
// running process. Work names of this process and of running ones stay, as does anything else;
// links are not followed, and at most kMaxSweptEntries entries are looked at. Reports nothing.
inline constexpr size_t kMaxSweptEntries = 100'000;
void clean_dead_download_leftovers(std::string_view folder);

// At start-up: clean_dead_download_leftovers of the shared store and of every extension's "bin"
// folder. Creates nothing.
void clean_binary_download_leftovers(const Result<std::string>& app_data_dir);

// The shared store's read and remove commands.
Result<bool> shared_binary_exists(const Result<std::string>& app_data_dir, std::string_view binary_id,
                                  std::string_view executable_name, const std::optional<std::string>& version);
Result<std::optional<std::string>> get_shared_binary_path(const Result<std::string>& app_data_dir,
                                                          std::string_view binary_id, std::string_view executable_name,
                                                          const std::optional<std::string>& version);
// Removes the version folder only; nothing there is success.
Result<void> remove_shared_binary(const Result<std::string>& app_data_dir, std::string_view binary_id,
                                  const std::optional<std::string>& version,
                                  const FsOpsTiming& timing = FsOpsTiming::standard());

struct SharedBinaryDownloadOptions {
  std::optional<std::string> integrity;
  std::optional<std::string> version;
  std::optional<std::string> progress_event_id;
  std::optional<std::string> cancellation_id;
};

enum class BinarySource { Raw, Archive };

// Makes sure the executable is in the shared store and answers its path: an integrity value is
// required, an executable already there is answered at once, and overlapping requests under one
// mode, id and version share one download.
BinaryOutcome download_shared_binary(const Result<std::string>& app_data_dir, BinarySource source,
                                     std::string_view binary_id, std::string_view download_url,
                                     std::string_view executable_name, const SharedBinaryDownloadOptions& options,
                                     const BinaryEnvironment& env = {});

struct BinaryDownloadOptions {
  std::optional<std::string> integrity;
  std::optional<bool> allow_missing_integrity;
  std::optional<std::string> cancellation_id;
};

// Who asks for which per-extension binary.
struct ExtensionBinaryRef {
  std::optional<std::string> caller;  // the calling extension; must equal `extension_id`
  std::string extension_id;
  std::string binary_id;
};

// Downloads an executable (or an archive holding it) into the extension's binary folder and
// answers the executable's path. Without a digest every hop must be https.
BinaryOutcome download_extension_binary(const Result<std::string>& app_data_dir, BinarySource source,
                                        const ExtensionBinaryRef& ref, std::string_view download_url,
                                        std::string_view executable_name, const BinaryDownloadOptions& options,
                                        const BinaryEnvironment& env = {});
Result<bool> extension_binary_exists(const Result<std::string>& app_data_dir, const ExtensionBinaryRef& ref,
                                     std::string_view executable_name);
Result<std::optional<std::string>> get_extension_binary_path(const Result<std::string>& app_data_dir,
                                                             const ExtensionBinaryRef& ref,
                                                             std::string_view executable_name);
// Removes the binary folder in one attempt; nothing there is success.
Result<void> remove_extension_binary(const Result<std::string>& app_data_dir, const ExtensionBinaryRef& ref);

}  // namespace nolvo::extensions
