#include "base/ip_address.hpp"

#include <cstdio>

namespace nolvo {

std::string to_string(Ipv4Address address) {
  uint32_t v = address.value;
  return std::to_string(v >> 24) + '.' + std::to_string((v >> 16) & 0xFF) + '.' +
         std::to_string((v >> 8) & 0xFF) + '.' + std::to_string(v & 0xFF);
}

std::string to_string(const Ipv6Address& address) {
  const auto& g = address.groups;
  // First longest run of zero groups, when it is at least two long.
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(g[i]));
    out += buf;
    if (i != 7) out += ':';
  }
  return out;
}

std::string to_string(const IpAddress& address) {
  return std::visit([](const auto& a) { return to_string(a); }, address);
}

}  // namespace nolvo
