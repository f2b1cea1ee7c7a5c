#pragma once
// The guard that keeps the updater's requests on the release service: a download URL is
// checked before the request, and every redirect target of both update requests.

#include <cstddef>
#include <string_view>

#include "base/ip_address.hpp"
#include "base/result.hpp"
#include "base/url.hpp"
#include "platform/http.hpp"

namespace nolvo::app_updater {

// The service's web domain (release pages, asset links, the API host below it) and its
// user-content domain (where asset downloads are redirected); settings of the build.
std::string_view release_web_domain();
std::string_view release_content_domain();

// The parsed URL when it is an https URL on one of the two domains; else the rule's text
// ("Invalid URL '{}': {}", "Access denied: target host is not allowed", ...).
Result<url::Url> validate_release_download_url(std::string_view text);

// True for unspecified, broadcast, loopback, private and link-local addresses (IPv4), and
// ::, ::1, fc00::/7 and fe80::/10 (IPv6).
bool is_internal_ip_address(const IpAddress& address);

// Redirect policy of the update clients: `visited` counts the URLs requested so far, the
// first included. More than nine, or a refused target, fail with one fixed text.
std::expected<void, platform::HttpError> check_release_redirect(const url::Url& target, size_t visited);

}  // namespace nolvo::app_updater
