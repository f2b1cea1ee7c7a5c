#pragma once
// One HTTP request of an extension to hosts its manifest allows: the first URL, every redirect
// hop and the final URL must match the extension's host patterns.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "src/app_updater/http_clients.hpp"
#include "src/extensions/records.hpp"

namespace nolvo::extensions {

struct ExtensionHttpRequest {
  std::string url{};
  std::optional<std::string> method{};
  std::vector<std::pair<std::string, std::string>> headers{};  // in the order given
  std::optional<std::string> body{};  // bytes
  std::optional<uint64_t> timeout_ms{};
};

// Checks `request` against `patterns` (the extension's trimmed host patterns), sends it with
// `client` (the shared client, or the failure text of building it) and reads the response.
// Every refusal happens before anything is sent.
Result<ExtensionHttpResponse> send_extension_http_request(const Result<app_updater::HttpClientHandle>& client,
                                                          const std::vector<std::string>& patterns,
                                                          const ExtensionHttpRequest& request);

}  // namespace nolvo::extensions
