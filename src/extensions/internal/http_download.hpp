#pragma once
// Streamed downloads to a file: retries and fallback URLs, a size limit, progress reports,
// cancellation and an optional SHA-256 check. The body goes to a temporary sibling of the
// destination, which is renamed onto the destination only once it is complete and checked; a
// failure removes the sibling and leaves the destination as it was.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "src/extensions/http.hpp"
#include "src/extensions/internal/http_retry.hpp"

namespace nolvo::extensions {

// Told (bytes written in this attempt, declared length or nothing); must not fail.
using DownloadProgressHook = std::function<void(uint64_t downloaded, std::optional<uint64_t> total)>;

inline constexpr uint64_t kProgressStep = 262'144;
inline constexpr std::string_view kDigestRequiredText =
    "Access denied: integrity digest required for non-HTTPS download";

struct DownloadRequest {
  HttpClientHandle client;
  UrlCandidates candidates;
  std::string destination;     // file to create or replace
  std::string response_label;  // "Failed to read {}"
  std::string what;            // starts the retry labels; "{} cancelled"
  DownloadProgressHook progress;  // may be empty
  uint64_t limit = 0;          // largest body accepted
  std::optional<std::string> integrity;  // "sha256:" and 64 hex digits, or the bare digits
  InstallCancellationFlag cancel;
  // Without an integrity value, every URL and redirect hop must be https.
  bool https_required_without_digest = false;
  // The file is made a program (0755) before it is renamed onto the destination.
  bool executable = false;
};

// Downloads with `kDownloadRetryPolicy`. Blocks; run it on the blocking pool. Reports (0, none)
// first, then per attempt (0, total), one report per 256 KiB more, and (written, total) at the
// end. The temporary sibling is ".{name}.{pid}.{n}.part" in the destination's folder.
Result<void> download_with_progress(const DownloadRequest& request,
                                    const RetryEnvironment& env = real_retry_environment());

// The same routine under the name the shared-binary downloads use.
inline Result<void> download_binary_with_progress(const DownloadRequest& request,
                                                  const RetryEnvironment& env = real_retry_environment()) {
  return download_with_progress(request, env);
}

}  // namespace nolvo::extensions
