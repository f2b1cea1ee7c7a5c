#pragma once
// HTTP for the extension service: the feed and guarded clients, the failure of one request
// attempt with its class (retryable or fatal), status and transport error texts, size-limited
// body reading, and the fallback URLs of repository archives and raw files.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/url.hpp"
#include "platform/http.hpp"
#include "src/app_updater/http_clients.hpp"

namespace nolvo::platform {
class Resolver;
}

namespace nolvo::extensions {

class AddressPolicy;

using app_updater::HttpClientHandle;

// One failed attempt. `retry_after` (already capped at 60 s) only on retryable failures.
struct HttpFailure {
  bool retryable = false;
  std::string message;
  std::optional<std::chrono::seconds> retry_after;

  static HttpFailure fatal(std::string message) { return {false, std::move(message), std::nullopt}; }
  static HttpFailure retry(std::string message, std::optional<std::chrono::seconds> after = std::nullopt) {
    return {true, std::move(message), after};
  }
  friend bool operator==(const HttpFailure&, const HttpFailure&) = default;
};

inline constexpr std::chrono::seconds kMaxRetryAfter{60};

// Feed client: user agent, 15 s to connect, 900 s per request, at most 10 redirects, the system
// resolver. Guarded client: the same with at most 9 redirects, each target checked by
// `check_public_download_url`, names resolved by `resolve_public_host`, every connect address
// checked, and never a proxy (a proxy would resolve names itself). Building cannot fail with
// libcurl; the Result keeps "Failed to create HTTP client: {}" in the contract.
Result<HttpClientHandle> build_feed_http_client();
Result<HttpClientHandle> build_extension_http_client();

// Tests only: the same clients with `resolver` (and `policy` for the guarded one), trusting the
// PEM CA `extra_ca`, connecting to loopback addresses only. Both referents outlive the client.
struct ForTesting {};
Result<HttpClientHandle> build_feed_http_client(ForTesting, platform::Resolver& resolver, std::string extra_ca);
Result<HttpClientHandle> build_extension_http_client(ForTesting, platform::Resolver& resolver,
                                                     const AddressPolicy& policy, std::string extra_ca);

// Puts the public-target guard on `settings`, as on the guarded client: at most 9 redirects, each
// target checked by `check_redirect_target`, names resolved by `resolve_public_host` (the system
// resolver, owned by the callbacks), every connect address checked, never a proxy. For clients
// with other time-outs that follow URLs from outside.
void guard_public_targets(platform::HttpSettings& settings);
// Tests only: the same with `resolver` and `policy`, which outlive the settings and their copies.
void guard_public_targets(ForTesting, platform::HttpSettings& settings, platform::Resolver& resolver,
                          const AddressPolicy& policy);

// The standard reason phrase of `status`, or nothing.
std::optional<std::string_view> standard_reason_phrase(uint32_t status);

// A Retry-After value: "+"digits or digits (seconds), else an HTTP date counted from `now`
// (0 when past); capped at 60 s. Nothing for anything else, or bytes outside tab and 32-126.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

// Nothing for 2xx. Else "{context}: HTTP {code} ({standard phrase or Unknown})", retryable with
// the Retry-After hint for 408, 425, 429 and 5xx, else fatal. The body is left unread.
std::optional<HttpFailure> check_http_success_status(
    std::string_view context, const platform::HttpResponse& response,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A transport error as "{context}: {part}": a refused target gives the blocked-target text
// (fatal); time-outs, connection, send and body failures are retryable; the rest fatal.
HttpFailure describe_http_error(std::string_view context, const platform::HttpError& error);

// The whole body, at most `max_bytes`: "Download exceeds size limit of {} bytes" (fatal) for a
// declared length above it (nothing read) or once more arrives; a read error is described with
// the context "Failed to read {label}".
std::expected<std::string, HttpFailure> read_body_with_limit(platform::HttpResponse& response, uint64_t max_bytes,
                                                             std::string_view label);

// Host names of the code-hosting service and its CDN.
struct CodeHostNames {
  std::string web = "github.com";
  std::string code_load = "codeload.github.com";
  std::string raw_content = "raw.githubusercontent.com";
  std::string cdn = "cdn.jsdelivr.net";
};

// owner/repo/archive/refs/{heads|tags}/{ref...}.{zip|tar.gz} on the web host becomes
// owner/repo/{zip|tar.gz}/refs/{heads|tags}/{ref} on the code-load host; else nothing.
std::optional<url::Url> build_extension_archive_url(const url::Url& url, const CodeHostNames& hosts = {});

// owner/repo/ref/path... on the raw-content host becomes /gh/owner/repo@ref/path... on the CDN.
std::optional<url::Url> raw_content_cdn_url(const url::Url& url, const CodeHostNames& hosts = {});

// A URL with the URLs to try when it fails with a retryable failure.
struct UrlCandidates {
  url::Url primary;
  std::vector<url::Url> fallbacks;
};

// Appends `url` unless absent or its text equals the primary's or a fallback's.
void add_fallback_url(UrlCandidates& candidates, std::optional<url::Url> url);

// The primary, then the fallbacks in order.
std::vector<url::Url> list_candidate_urls(const UrlCandidates& candidates);

}  // namespace nolvo::extensions
