#pragma once
// IP addresses in columns: the 16 bytes of the IPv6 form (an IPv4 address mapped into it), in
// network order. As a number, the bytes read big-endian, so byte order is numeric order.

#include <array>
#include <compare>
#include <cstdint>

namespace obrinda::columnar {

using u128 = unsigned __int128;

struct Ipv6Addr {
  std::array<std::uint8_t, 16> octets{};

  friend auto operator<=>(const Ipv6Addr&, const Ipv6Addr&) = default;
};

inline u128 ip_to_u128(const Ipv6Addr& ip) {
  u128 v = 0;
  for (std::uint8_t b : ip.octets) v = v << 8 | b;
  return v;
}

inline Ipv6Addr ip_from_u128(u128 v) {
  Ipv6Addr ip;
  for (int i = 15; i >= 0; --i) {
    ip.octets[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
  return ip;
}

}  // namespace obrinda::columnar
