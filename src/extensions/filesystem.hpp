#pragma once
// File commands of extensions (confined to the extension's folder or its storage folder), the
// generic byte-level file commands, and the extension file download. Every function blocks:
// run it on the blocking pool. Caller identity is checked by the command layer before these run.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "src/extensions/http.hpp"
#include "src/extensions/internal/http_retry.hpp"
#include "src/extensions/records.hpp"

namespace nolvo::extensions {

// Whole-file reads refuse files larger than this (the reply is held in memory, then as JSON).
inline constexpr uint64_t kMaxWholeFileBytes = 256ull * 1024 * 1024;
// The largest preview buffer for anything that is not a regular file of known size.
inline constexpr uint64_t kMaxStreamPreviewBytes = 1024 * 1024;

// `folder` joined with `path` as given: an absolute `path` stands alone.
std::string join_as_given(std::string_view folder, std::string_view path);

// False when the extension's folder or the path is missing; true when the path lies inside the
// folder; "Access denied: path traversal detected" when it leads out.
Result<bool> extension_path_exists(const Result<std::string>& app_data_dir, std::string_view id,
                                   std::string_view file_path);

// One answer per path, in order; a failing path answers false.
Result<std::vector<bool>> extension_paths_exist(const Result<std::string>& app_data_dir, std::string_view id,
                                                const std::vector<std::string>& file_paths);

// The bytes of a file inside the extension's folder.
Result<std::string> read_extension_file(const Result<std::string>& app_data_dir, std::string_view id,
                                        std::string_view file_path);

// Copies `source_path` to "{storage folder}/{target_relative_path}" through a temporary sibling
// renamed over the destination, once the destination's folder is known to lie inside the storage
// folder; answers "{storage folder}/{target_relative_path}" as sent.
Result<std::string> import_extension_storage_file(const Result<std::string>& app_data_dir, std::string_view id,
                                                  std::string_view source_path, std::string_view target_relative_path);

Result<std::string> read_file_binary(std::string_view path);
Result<void> write_file_binary(std::string_view path, std::string_view data);
Result<void> delete_file_binary(std::string_view path);
// One read of at most `max_bytes`, and one more byte to tell whether more follows.
Result<TextPreview> read_text_preview(std::string_view path, uint64_t max_bytes);
// Canonical containment; a missing `path` counts by its canonical parent and name.
Result<bool> is_path_within_directory(std::string_view path, std::string_view directory);

inline constexpr uint64_t kExtensionFileDownloadLimit = 536'870'912;

struct FileDownloadEnvironment {
  std::function<Result<HttpClientHandle>()> build_client;  // empty: build_extension_http_client
  const RetryEnvironment* retry = nullptr;                // null: real_retry_environment()
};

// Downloads `url` (a public target; https on every hop unless `integrity` is given) into the file
// `file_path` of the extension's folder, checked against `integrity`, written atomically.
Result<void> download_extension_file(const Result<std::string>& app_data_dir, std::string_view id,
                                     std::string_view file_path, std::string_view url,
                                     const std::optional<std::string>& integrity,
                                     const FileDownloadEnvironment& env = {});

}  // namespace nolvo::extensions
