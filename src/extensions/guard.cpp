/*
 * Decides whether a URL, a host or a redirect may be contacted as a public target, and compares
 * downloads with an expected SHA-256. A URL check judges literal addresses through an
 * AddressPolicy but names only by their spelling. A name's addresses are judged later, in
 * resolve_public_host, so a caller needs both steps. Redirect targets pass the same URL check as
 * first requests. IPv6 forms that embed an IPv4 address are unpacked and held to the IPv4 table.
 */
#include "src/extensions/guard.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "platform/resolver.hpp"

namespace nolvo::extensions {
namespace {

constexpr std::string_view kOnlyHttp = "Only http and https URLs are allowed";

bool in_v4(uint32_t address, uint32_t network, int prefix) {
  uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (address & mask) == network;
}

uint32_t v4_of(uint16_t high, uint16_t low) { return uint32_t{high} << 16 | low; }

class PublicAddressPolicy final : public AddressPolicy {
 public:
  bool is_blocked(const IpAddress& address) const override { return is_blocked_ip(address); }
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Trailing dots are dropped first because "localhost." names the same host. The suffixes include
// their dot, so "notlocalhost" is not caught.
bool is_refused_name(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host.empty() || host == "localhost" || ends_with(host, ".localhost") ||
         host == "metadata" || host == kCloudMetadataHost || ends_with(host, ".local");
}

Result<url::Url> check_url_under(std::string_view text, const AddressPolicy& policy) {
  Result<url::Url> url = url::parse(text);
  if (!url) return fail(fmt::format("Invalid URL '{}': {}", text, url.error().message));
  if (!url->is_special()) return fail(std::string(kOnlyHttp));
  struct Refused {
    const AddressPolicy& policy;
    bool operator()(url::NoHost) const { return true; }
    // The parser lower-cases names and never leaves brackets or IP spellings in one.
    bool operator()(const url::Domain& d) const { return is_refused_name(d.name); }
    bool operator()(Ipv4Address a) const { return policy.is_blocked(a); }
    bool operator()(const Ipv6Address& a) const { return policy.is_blocked(a); }
  };
  // Handled ahead of the visit so that a missing host gets its own message. The visitor still
  // needs a NoHost overload, since std::visit requires one for each alternative.
  if (std::holds_alternative<url::NoHost>(url->host)) return fail("URL host is required");
  if (std::visit(Refused{policy}, url->host)) return fail(std::string(BlockedTargetError::kText));
  return url;
}

}  // namespace

std::string to_string(const GuardError& error) {
  if (const auto* e = std::get_if<Error>(&error)) return e->message;
  return std::string(BlockedTargetError::kText);
}

// Built on first use and kept until the program ends, so guards can hold a reference to it.
const AddressPolicy& public_address_policy() {
  static const PublicAddressPolicy policy;
  return policy;
}

bool is_blocked_ipv4(Ipv4Address address) {
  struct Range {
    uint32_t network;
    int prefix;
  };
  static constexpr Range kBlocked[] = {
      {0x00000000, 8},   // this network
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // shared address space
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local, cloud metadata
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // protocol assignments
      {0xC0000200, 24},  // documentation
      {0xC0A80000, 16},  // private
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved, broadcast
  };
  for (const Range& r : kBlocked) {
    if (in_v4(address.value, r.network, r.prefix)) return true;
  }
  return false;
}

bool is_blocked_ip(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) return is_blocked_ipv4(*v4);
  // The order of the tests matters: each embedded form returns at once with the verdict on its
  // IPv4 part, and the prefix tests at the end see only what is left.
  const auto& g = std::get<Ipv6Address>(address).groups;
  const bool first_five_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
  if (first_five_zero && g[5] == 0 && g[6] == 0 && (g[7] == 0 || g[7] == 1)) return true;
  if (first_five_zero && g[5] == 0xFFFF) return is_blocked_ipv4({v4_of(g[6], g[7])});
  // NAT64 prefixes. 64:ff9b::/96 carries an IPv4 address in its last two groups, while
  // 64:ff9b:1::/48 is blocked as a whole.
  if (g[0] == 0x0064 && g[1] == 0xFF9B) {
    if (g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0) {
      return is_blocked_ipv4({v4_of(g[6], g[7])});
    }
    return g[2] == 1;
  }
  if (g[0] == 0x2002) return is_blocked_ipv4({v4_of(g[1], g[2])});
  if (first_five_zero && g[5] == 0) return is_blocked_ipv4({v4_of(g[6], g[7])});
  // Each mask keeps just the prefix bits: fd12 & fe00 gives fc00, and febf & ffc0 gives fe80.
  return (g[0] & 0xFE00) == 0xFC00 ||            // unique local
         (g[0] & 0xFFC0) == 0xFE80 ||            // link-local
         (g[0] & 0xFFC0) == 0xFEC0 ||            // site-local
         (g[0] & 0xFF00) == 0xFF00 ||            // multicast
         (g[0] == 0x2001 && g[1] == 0) ||        // 2001::/32
         (g[0] == 0x2001 && g[1] == 0x0DB8);     // documentation
}

Result<url::Url> check_public_download_url(std::string_view text) {
  return check_url_under(text, public_address_policy());
}

PublicTargetGuard::PublicTargetGuard(platform::Resolver& resolver)
    : resolver_(resolver), policy_(public_address_policy()), lookup_limit_(kLookupLimit) {}

// The resolver and the policy are held by reference and must outlive the guard.
PublicTargetGuard::PublicTargetGuard(ForTesting, platform::Resolver& resolver,
                                     const AddressPolicy& policy,
                                     std::chrono::milliseconds lookup_limit)
    : resolver_(resolver), policy_(policy), lookup_limit_(lookup_limit) {}

Result<url::Url> PublicTargetGuard::check_url(std::string_view text) const {
  return check_url_under(text, policy_);
}

PublicLookup PublicTargetGuard::resolve_public_host(std::string_view host) const {
  platform::ResolveResult found = resolver_.resolve(host, lookup_limit_);
  if (!found) {
    if (found.error().kind == platform::ResolveFailure::Kind::kTimedOut) {
      return std::unexpected(Error{fmt::format("Timed out resolving host '{}'", host)});
    }
    return std::unexpected(Error{std::move(found.error().message)});
  }
  for (const IpAddress& address : *found) {
    if (policy_.is_blocked(address)) return std::unexpected(BlockedTargetError{});
  }
  return std::move(*found);
}

std::expected<url::Url, GuardError> PublicTargetGuard::check_redirect_target(
    std::string_view target, size_t visited) const {
  if (visited > kMaxVisitedBeforeRedirect) return std::unexpected(Error{"too many redirects"});
  Result<url::Url> url = check_url(target);
  // The reason is dropped: a target that does not parse reads the same as a blocked one.
  if (!url) return std::unexpected(BlockedTargetError{});
  return std::move(*url);
}

std::expected<url::Url, GuardError> PublicTargetGuard::check_redirect_target(
    std::string_view location, const url::Url& current, size_t visited) const {
  if (visited > kMaxVisitedBeforeRedirect) return std::unexpected(Error{"too many redirects"});
  Result<url::Url> target = url::parse(location, &current);
  if (!target) return std::unexpected(BlockedTargetError{});
  return check_redirect_target(target->href(), visited);
}

Result<void> verify_download_integrity(const Sha256Digest& actual,
                                       std::optional<std::string_view> integrity) {
  // Without an expected value nothing is compared and the call succeeds.
  if (!integrity) return {};
  // Surrounding whitespace has to go before the prefix test, or " sha256:" would stay in the
  // compared text. Hex digits may come in either case.
  std::string_view expected = unicode::trim(*integrity);
  if (expected.starts_with("sha256:")) expected.remove_prefix(7);
  std::string expected_lower = unicode::to_lower(expected);
  std::string actual_hex = to_hex(actual.data(), actual.size());
  if (expected_lower == actual_hex) return {};
  return fail(fmt::format("Integrity verification failed: expected sha256:{}, got sha256:{}",
                          expected_lower, actual_hex));
}

Result<void> verify_sha256_integrity(std::string_view bytes,
                                     std::optional<std::string_view> integrity) {
  return verify_download_integrity(sha256(bytes), integrity);
}

}  // namespace nolvo::extensions
