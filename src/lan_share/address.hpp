#pragma once
// The LAN share's IPv4 address, its ports and the address texts shown to the interface.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/ip_address.hpp"
#include "base/result.hpp"
#include "platform/net.hpp"

namespace nolvo::lan_share {

inline constexpr uint16_t kPreferredHttpPort = 80;
inline constexpr uint16_t kPreferredHttpsPort = 443;
inline constexpr uint16_t kFallbackPortFirst = 55000;
inline constexpr uint16_t kFallbackPortLast = 55999;

// The one label registered over mDNS and named in the certificate and the address texts.
inline constexpr std::string_view kMdnsLabel = "nolvo-share";
// kMdnsLabel + ".local", without a trailing dot.
std::string mdns_host_name();

inline constexpr std::string_view kNoLanAddress =
    "No suitable LAN IPv4 address found. Make sure you are connected to a local network.";
inline constexpr std::string_view kNoFreePort = "No available port found";

// The best private IPv4 address of `addresses`: any 192.168/16 beats any 10/8 or 172.16/12, the
// first in list order wins within a class; loopback, link-local, 0.0.0.0, IPv6 and every other
// address are never chosen. Fails with kNoLanAddress.
Result<Ipv4Address> choose_lan_ipv4(std::span<const IpAddress> addresses);

// choose_lan_ipv4 over the interfaces `lister` reports; a listing failure becomes
// "Failed to enumerate network interfaces: " + the system message.
Result<Ipv4Address> pick_lan_ipv4_address(
    const platform::InterfaceAddressLister& lister = platform::list_interface_addresses);

// `preferred` when not excluded and free, else the first free port of 55000..55999 not in
// `excluded`; fails with kNoFreePort. `probe` answers whether a port is free.
using PortProbe = std::function<bool(uint16_t)>;
Result<uint16_t> find_free_port(uint16_t preferred, std::span<const uint16_t> excluded,
                                const PortProbe& probe = platform::tcp_port_free);

// "http://" + address, with ":" + port unless the port is 80.
std::string format_http_share_address(Ipv4Address address, uint16_t port);
// host, with ":" + port unless the port is 80.
std::string format_mdns_share_address(std::string_view host, uint16_t port);
// "https://" + host, with ":" + port unless the port is 443.
std::string format_https_share_address(std::string_view host, uint16_t port);

}  // namespace nolvo::lan_share
