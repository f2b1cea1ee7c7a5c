#pragma once
// IPv4 and IPv6 addresses as values, and their text forms.

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace nolvo {

// An IPv4 address; the first octet in the most significant byte.
struct Ipv4Address {
  uint32_t value = 0;

  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// An IPv6 address as eight 16-bit groups, g0 first.
struct Ipv6Address {
  std::array<uint16_t, 8> groups{};

  friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

// Dotted decimal: "127.0.0.1".
std::string to_string(Ipv4Address address);

// Lower-case hexadecimal groups with the first longest run of two or more zero groups
// compressed to "::" (the URL Standard's form, so "::ffff:a00:1"); no brackets.
std::string to_string(const Ipv6Address& address);

std::string to_string(const IpAddress& address);

}  // namespace nolvo
