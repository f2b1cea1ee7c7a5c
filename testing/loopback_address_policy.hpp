#pragma once
// The address policy for tests of guarded HTTP clients against servers on 127.0.0.1.

#include "src/extensions/guard.hpp"

namespace nolvo::testing {

// 127.0.0.1, the one address the policy below lets through.
inline constexpr IpAddress kLoopbackIpv4 = Ipv4Address{0x7F000001};

// The production policy, except that exactly 127.0.0.1 counts as public, so a test server on
// the loopback address can stand in for a public host. Reaches a guard only through
// `PublicTargetGuard::ForTesting`.
class LoopbackAddressPolicy final : public extensions::AddressPolicy {
 public:
  bool is_blocked(const IpAddress& address) const override {
    if (address == kLoopbackIpv4) return false;
    return extensions::is_blocked_ip(address);
  }
};

}  // namespace nolvo::testing
