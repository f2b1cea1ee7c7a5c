#pragma once
// The public-target guard of the extension downloads: a URL check before each request, a
// name lookup that refuses names pointing at internal addresses, a redirect check, and the
// SHA-256 integrity check of downloaded bytes.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ip_address.hpp"
#include "base/result.hpp"
#include "base/sha256.hpp"
#include "base/url.hpp"

namespace nolvo::platform {
class Resolver;
}

namespace nolvo::extensions {

// Host name of a cloud provider's instance-metadata service (24 characters). The update
// guard refuses the same name.
inline constexpr std::string_view kCloudMetadataHost = "metadata.google.internal";

// A target the guard refused, as returned from inside the HTTP client so that the transport
// error mapping can find it among a failure's causes.
struct BlockedTargetError {
  static constexpr std::string_view kText = "Access denied: target host is not allowed";
  static constexpr std::string_view kDebugText = "BlockedTargetError";

  friend bool operator==(BlockedTargetError, BlockedTargetError) = default;
};

// Failure of a guarded lookup or redirect: the blocked-target marker or another text.
using GuardError = std::variant<BlockedTargetError, Error>;

// The display text of a guard failure.
std::string to_string(const GuardError& error);

// Decides which addresses count as internal. Production uses `is_blocked_ip`; a policy for
// tests on 127.0.0.1 lives with the test support and reaches the guard only through its test
// constructor.
class AddressPolicy {
 public:
  virtual ~AddressPolicy() = default;
  virtual bool is_blocked(const IpAddress& address) const = 0;
};

// The production policy: `is_blocked_ip`.
const AddressPolicy& public_address_policy();

// True for the IPv4 ranges the extension service must not contact (private, loopback,
// link-local, shared, documentation, multicast, reserved).
bool is_blocked_ipv4(Ipv4Address address);

// IPv4 by `is_blocked_ipv4`; IPv6 by its own ranges, or by the embedded IPv4 address for
// mapped, compatible, 64:ff9b::/96 and 6to4 addresses.
bool is_blocked_ip(const IpAddress& address);

// Parses `text` and returns the URL to request, under the production policy. Fails with
// "Invalid URL '{}': {}", "Only http and https URLs are allowed", "URL host is required" or
// the blocked-target text; names are refused by their text only, without a lookup.
Result<url::Url> check_public_download_url(std::string_view text);

using PublicLookup = std::expected<std::vector<IpAddress>, GuardError>;

// The guard with its resolver and address policy, for the HTTP client to plug in.
class PublicTargetGuard {
 public:
  static constexpr std::chrono::milliseconds kLookupLimit = std::chrono::seconds(10);
  static constexpr size_t kMaxVisitedBeforeRedirect = 9;

  // Production: `public_address_policy` and the 10 s lookup limit. `resolver` must outlive
  // the guard.
  explicit PublicTargetGuard(platform::Resolver& resolver);

  // Tests only: another address policy and lookup limit; both referents outlive the guard.
  struct ForTesting {};
  PublicTargetGuard(ForTesting, platform::Resolver& resolver, const AddressPolicy& policy,
                    std::chrono::milliseconds lookup_limit);

  // `check_public_download_url` under this guard's policy.
  Result<url::Url> check_url(std::string_view text) const;

  // All addresses of `host` in the resolver's order. Fails with "Timed out resolving host '{}'",
  // the resolver's own text, or BlockedTargetError when any address is blocked (the whole name
  // is refused). Not for IP literals, which the client connects to directly.
  PublicLookup resolve_public_host(std::string_view host) const;

  // The redirect policy: `target` is the absolute URL of the next hop, `visited` the number of
  // URLs this request has visited (its first URL included). Fails with "too many redirects"
  // after nine, and with BlockedTargetError for any target `check_url` refuses.
  std::expected<url::Url, GuardError> check_redirect_target(std::string_view target,
                                                            size_t visited) const;

  // The same for a "Location" value, resolved against the URL that answered with it.
  std::expected<url::Url, GuardError> check_redirect_target(std::string_view location,
                                                            const url::Url& current,
                                                            size_t visited) const;

 private:
  platform::Resolver& resolver_;
  const AddressPolicy& policy_;
  std::chrono::milliseconds lookup_limit_;
};

// Compares `actual` with the optional expected text, bare 64 hexadecimal digits or
// "sha256:" and the digits, blanks around it ignored, case-insensitive digits.
// Fails with "Integrity verification failed: expected sha256:{}, got sha256:{}".
Result<void> verify_download_integrity(const Sha256Digest& actual,
                                       std::optional<std::string_view> integrity);

// `verify_download_integrity` of the SHA-256 digest of `bytes`.
Result<void> verify_sha256_integrity(std::string_view bytes,
                                     std::optional<std::string_view> integrity);

}  // namespace nolvo::extensions
