#pragma once
// Rules of the extension HTTP requests: host allow-list patterns, the request URL check, the
// method and header rules, and the response headers handed back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/url.hpp"

namespace nolvo::extensions {

// One parsed allow-list entry.
struct HostPattern {
  std::string scheme;  // "http" or "https"
  std::string host;  // lower case; IPv6 literals keep their brackets
  std::optional<uint16_t> port;  // absent: any port

  friend bool operator==(const HostPattern&, const HostPattern&) = default;
};

// Parses a pattern: a URL of which the scheme, host and optional port count, or such a URL
// ending in ":*" for any port. A path, query or fragment is ignored; a host holding '*' fails.
Result<HostPattern> parse_http_host_pattern(std::string_view text);

// The same parse, keeping only the verdict.
Result<void> validate_http_host_pattern(std::string_view text);

// Parses `text` and returns it when one of `patterns` admits its scheme, host and port.
// Patterns that do not parse are skipped. No list: "Access denied: HTTP host allowlist is
// required"; an empty one: "... is empty"; none admitting: the blocked-target text.
Result<url::Url> check_http_request_url(std::string_view text,
                                        const std::vector<std::string>* patterns);

// The method, trimmed and upper-cased; absent means GET. Only GET, PUT, POST, HEAD, PATCH and
// DELETE; else "Unsupported HTTP method: {}".
Result<std::string> parse_http_method(std::optional<std::string_view> method);

// Size limits of one extension request.
inline constexpr size_t kMaxRequestBodyBytes = 10'485'760;
inline constexpr size_t kMaxResponseBodyBytes = 10'485'760;

// The whole-request time-out: 30 s when absent, at least 1 ms, at most 120 s.
std::chrono::milliseconds request_timeout(std::optional<uint64_t> timeout_ms);

// Fails with "HTTP request body exceeds maximum size of {} bytes" past kMaxRequestBodyBytes.
Result<void> check_request_body_size(size_t size);

// True for "host", "content-length" and "cookie", trimmed and in any ASCII case.
bool is_forbidden_request_header(std::string_view name);

// Response headers (name, raw value) in the response's order, into a map from lower-case
// name to value. A value holding any byte but tab and 0x20-0x7E is left out; for a repeated
// name the last value kept wins.
std::map<std::string, std::string> collect_response_headers(
    std::span<const std::pair<std::string, std::string>> headers);

}  // namespace nolvo::extensions
