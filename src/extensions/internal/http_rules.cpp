/*
 * Decides which HTTP requests an extension may make and cleans up what goes in and comes out. A
 * request URL is parsed first and then compared with each allow-list pattern, which goes through
 * the same URL parser, so both sides are compared in the same normal form. The remaining functions
 * check the method, time-out, body size and header names, or filter response headers. They share
 * no state and need no order of calls.
 */
#include "src/extensions/internal/http_rules.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.hpp"
#include "src/extensions/guard.hpp"

namespace nolvo::extensions {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through untouched.
std::string ascii_case(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool admits(const HostPattern& pattern, const url::Url& url) {
  return pattern.scheme == url.scheme && pattern.host == ascii_case(url.host_text(), false) &&
         (!pattern.port || *pattern.port == url.port_or_default());
}

}  // namespace

Result<HostPattern> parse_http_host_pattern(std::string_view text) {
  std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) return fail("HTTP host pattern cannot be empty");
  const bool any_port = trimmed.ends_with(":*");
  std::string candidate(trimmed);
  if (any_port) candidate.back() = '0';
  Result<url::Url> url = url::parse(candidate);
  if (!url) return fail(fmt::format("Invalid HTTP host pattern '{}': {}", text, url.error().message));
  // Comes before the host check, so "mailto:someone" is reported for its scheme and not for a
  // missing host.
  if (!url->is_special()) return fail("HTTP host patterns must use http or https");
  if (std::holds_alternative<url::NoHost>(url->host)) {
    return fail(fmt::format("HTTP host pattern '{}' is missing a host", text));
  }
  HostPattern pattern{url->scheme, ascii_case(url->host_text(), false), std::nullopt};
  if (!any_port) pattern.port = url->port;  // the parser leaves out the scheme's default
  return pattern;
}

Result<void> validate_http_host_pattern(std::string_view text) {
  Result<HostPattern> pattern = parse_http_host_pattern(text);
  if (!pattern) return forward_error(pattern);
  return {};
}

Result<url::Url> check_http_request_url(std::string_view text,
                                        const std::vector<std::string>* patterns) {
  Result<url::Url> url = url::parse(text);
  if (!url) return fail(fmt::format("Invalid URL '{}': {}", text, url.error().message));
  // The URL's own faults are reported before the state of the list, so an ftp URL gets this
  // message even when no list was given.
  if (!url->is_special()) return fail("Only http and https URLs are allowed");
  if (patterns == nullptr) return fail("Access denied: HTTP host allowlist is required");
  if (patterns->empty()) return fail("Access denied: HTTP host allowlist is empty");
  for (const std::string& text_pattern : *patterns) {
    Result<HostPattern> pattern = parse_http_host_pattern(text_pattern);
    // The first admitting pattern ends the search. A list of nothing but malformed patterns ends
    // in the same refusal as a list without a match.
    if (pattern && admits(*pattern, *url)) return url;
  }
  return fail(std::string(BlockedTargetError::kText));
}

Result<std::string> parse_http_method(std::optional<std::string_view> method) {
  // Only an absent method defaults to GET; an empty or blank one is refused below.
  if (!method) return std::string("GET");
  std::string upper = ascii_case(unicode::trim(*method), true);
  static constexpr std::string_view kAllowed[] = {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE"};
  if (std::find(std::begin(kAllowed), std::end(kAllowed), upper) != std::end(kAllowed)) {
    return upper;
  }
  return fail(fmt::format("Unsupported HTTP method: {}", upper));
}

std::chrono::milliseconds request_timeout(std::optional<uint64_t> timeout_ms) {
  constexpr uint64_t kDefault = 30'000;
  constexpr uint64_t kMax = 120'000;
  // Clamping happens in the unsigned type, before the conversion to signed milliseconds, so
  // UINT64_MAX becomes 120'000 and not a negative duration.
  return std::chrono::milliseconds(std::clamp<uint64_t>(timeout_ms.value_or(kDefault), 1, kMax));
}

Result<void> check_request_body_size(size_t size) {
  // A body of exactly the maximum size passes.
  if (size > kMaxRequestBodyBytes) {
    return fail(fmt::format("HTTP request body exceeds maximum size of {} bytes", kMaxRequestBodyBytes));
  }
  return {};
}

bool is_forbidden_request_header(std::string_view name) {
  std::string lower = ascii_case(unicode::trim(name), false);
  return lower == "host" || lower == "content-length" || lower == "cookie";
}

std::map<std::string, std::string> collect_response_headers(
    std::span<const std::pair<std::string, std::string>> headers) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : headers) {
    const bool visible = std::all_of(value.begin(), value.end(), [](char c) {
      // Plain char may be signed, in which case bytes from 0x80 up would compare as negative.
      auto b = static_cast<unsigned char>(c);
      return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
    // A refused value is skipped without erasing an earlier one of the same name. An empty value
    // counts as visible and is kept.
    if (visible) out[ascii_case(name, false)] = value;
  }
  return out;
}

}  // namespace nolvo::extensions
