#pragma once
// The program's HTTP clients of the updater: the process-wide shared client, built once on
// first use, and the update clients built per call. All are settings of `platform::HttpClient`.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.hpp"
#include "platform/http.hpp"

namespace nolvo::app_updater {

using HttpClientHandle = std::shared_ptr<const platform::HttpClient>;

// "nolvo-file-manager/{version} (+{project page})".
const std::string& program_user_agent();

// Settings of the shared client: the program's user agent, 15 s to connect, no total time-out,
// at most 5 redirects with no target checks of its own, the system resolver.
platform::HttpSettings shared_client_settings();

// A set-once cell: the first `get` runs `build`, concurrent first callers wait for it, and
// every later call answers the same client or the same failure text.
class SharedHttpClientCell {
 public:
  explicit SharedHttpClientCell(std::function<Result<HttpClientHandle>()> build) : build_(std::move(build)) {}
  Result<HttpClientHandle> get();

 private:
  std::function<Result<HttpClientHandle>()> build_;
  std::once_flag once_;
  Result<HttpClientHandle> value_;
};

// The process-wide shared client, or "Failed to create HTTP client: {}" for good.
Result<HttpClientHandle> shared_http_client();

// An update client: 5 s to connect, `total` from request start to the end of the body, no user
// agent of its own (each request adds one), each redirect decided by `check_release_redirect`.
HttpClientHandle build_update_http_client(std::chrono::seconds total);

}  // namespace nolvo::app_updater
