#include "src/lan_share/address.hpp"

#include <algorithm>
#include <variant>

namespace nolvo::lan_share {
namespace {

// 3 for 192.168/16, 2 for 10/8 and 172.16/12, 0 for no candidate.
int address_class(Ipv4Address a) {
  const uint32_t o1 = a.value >> 24, o2 = (a.value >> 16) & 0xFF;
  if (o1 == 192 && o2 == 168) return 3;
  if (o1 == 10) return 2;
  if (o1 == 172 && o2 >= 16 && o2 <= 31) return 2;
  return 0;
}

std::string with_port(std::string text, uint16_t port, uint16_t default_port) {
  if (port != default_port) {
    text += ':';
    text += std::to_string(port);
  }
  return text;
}

}  // namespace

std::string mdns_host_name() { return std::string(kMdnsLabel) + ".local"; }

Result<Ipv4Address> choose_lan_ipv4(std::span<const IpAddress> addresses) {
  Ipv4Address best;
  int best_class = 0;
  for (const IpAddress& any : addresses) {
    const auto* a = std::get_if<Ipv4Address>(&any);
    if (a == nullptr) continue;
    // Loopback, link-local and 0.0.0.0 have class 0 anyway.
    const int c = address_class(*a);
    if (c > best_class) {
      best = *a;
      best_class = c;
    }
  }
  if (best_class == 0) return fail(std::string(kNoLanAddress), ErrorKind::kNotFound);
  return best;
}

Result<Ipv4Address> pick_lan_ipv4_address(const platform::InterfaceAddressLister& lister) {
  auto addresses = lister();
  if (!addresses) return fail("Failed to enumerate network interfaces: " + addresses.error().message());
  return choose_lan_ipv4(*addresses);
}

Result<uint16_t> find_free_port(uint16_t preferred, std::span<const uint16_t> excluded, const PortProbe& probe) {
  auto is_excluded = [&](uint16_t p) { return std::find(excluded.begin(), excluded.end(), p) != excluded.end(); };
  if (!is_excluded(preferred) && probe(preferred)) return preferred;
  for (uint32_t p = kFallbackPortFirst; p <= kFallbackPortLast; ++p) {
    const auto port = static_cast<uint16_t>(p);
    if (!is_excluded(port) && probe(port)) return port;
  }
  return fail(std::string(kNoFreePort));
}

std::string format_http_share_address(Ipv4Address address, uint16_t port) {
  return with_port("http://" + to_string(address), port, kPreferredHttpPort);
}

std::string format_mdns_share_address(std::string_view host, uint16_t port) {
  return with_port(std::string(host), port, kPreferredHttpPort);
}

std::string format_https_share_address(std::string_view host, uint16_t port) {
  return with_port("https://" + std::string(host), port, kPreferredHttpsPort);
}

}  // namespace nolvo::lan_share
