/*
 * Decides whether a URL may be used for an update request. validate_release_download_url parses
 * the text, then tests the scheme, the kind of host, forbidden hosts and finally the two release
 * domains; the first rule that fails supplies the message. check_release_redirect puts a redirect
 * target through the same test, but adds a hop limit and replaces the reason with one fixed text.
 */
#include "src/app_updater/internal/release_guard.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "src/extensions/guard.hpp"

namespace nolvo::app_updater {
namespace {

constexpr std::string_view kAccessDenied = "Access denied: target host is not allowed";

bool is_refused_name(std::string_view host) {
  return host == "localhost" || host.ends_with(".local") || host == "metadata" || host == extensions::kCloudMetadataHost;
}

// `host` is `domain` or a name below it.
bool is_on_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // For the domain github.com, notgithub.com has the right ending but a t where the dot must be.
  // The size test comes first so that the index cannot wrap below zero.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

std::string_view release_web_domain() { return NOLVO_RELEASE_WEB_DOMAIN; }
std::string_view release_content_domain() { return NOLVO_RELEASE_CONTENT_DOMAIN; }

bool is_internal_ip_address(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) {
    uint32_t a = v4->value;
    auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return a == 0 || a == 0xFFFFFFFFu || in(0x0A000000u, 8) || in(0x7F000000u, 8) || in(0xAC100000u, 12) ||
           in(0xC0A80000u, 16) || in(0xA9FE0000u, 16);
  }
  const auto& g = std::get<Ipv6Address>(address).groups;
  bool high_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0 && g[6] == 0;
  if (high_zero && (g[7] == 0 || g[7] == 1)) return true;
  return (g[0] & 0xFE00) == 0xFC00 || (g[0] & 0xFFC0) == 0xFE80;
}

Result<url::Url> validate_release_download_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return fail(fmt::format("Invalid URL '{}': {}", text, parsed.error().message));
  if (parsed->scheme != "https") return fail("Only HTTPS GitHub release downloads are allowed");
  if (std::holds_alternative<url::NoHost>(parsed->host)) return fail("URL host is required");
  if (const auto* v4 = std::get_if<Ipv4Address>(&parsed->host)) {
    if (is_internal_ip_address(*v4)) return fail(std::string(kAccessDenied));
  } else if (const auto* v6 = std::get_if<Ipv6Address>(&parsed->host)) {
    if (is_internal_ip_address(*v6)) return fail(std::string(kAccessDenied));
  } else {
    std::string host = unicode::ascii_lower(std::get<url::Domain>(parsed->host).name);
    if (is_refused_name(host)) return fail(std::string(kAccessDenied));
    if (is_on_domain(host, release_web_domain()) || is_on_domain(host, release_content_domain())) return parsed;
  }
  // Public IP addresses end here too: no literal address is accepted, internal ones just get a
  // different text.
  return fail("Only GitHub release download URLs are allowed");
}

std::expected<void, platform::HttpError> check_release_redirect(const url::Url& target, size_t visited) {
  // With visited at 9 the ninth redirect still passes; at 10 the tenth is refused.
  if (visited > 9 || !validate_release_download_url(target.href())) {
    return std::unexpected(platform::HttpError{platform::HttpError::Kind::kRedirect,
                                               "Redirect target is not an allowed GitHub release URL", true});
  }
  return {};
}

}  // namespace nolvo::app_updater
