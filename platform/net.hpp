#pragma once
// Network interface addresses and TCP port probes.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/ip_address.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::platform {

// Every address of every interface (IPv4 and IPv6), in the kernel's order; interface state is
// not consulted. Fails with the system error of getifaddrs.
SysResult<std::vector<IpAddress>> list_interface_addresses();

// The address lister the LAN share uses; tests swap in a fake.
using InterfaceAddressLister = std::function<SysResult<std::vector<IpAddress>>()>;

// A lister answering `addresses` (or `error` when set), for tests.
InterfaceAddressLister fake_interface_addresses(std::vector<IpAddress> addresses);
InterfaceAddressLister failing_interface_addresses(SysError error);

// True when a TCP socket bound to 0.0.0.0:`port` with SO_REUSEADDR can listen (backlog 128);
// the socket is closed again at once, so nothing holds the port afterwards.
bool tcp_port_free(uint16_t port);

// The netmask of the interface that holds `address`; fails with 87 when no interface holds it.
SysResult<Ipv4Address> ipv4_netmask_of(Ipv4Address address);

// A non-blocking UDP socket bound to 0.0.0.0:`port` with SO_REUSEADDR and SO_REUSEPORT (another
// responder may hold the port too), a member of `group` on the interface of `interface_address`
// only, sending multicast through that interface with TTL 255. Answers the descriptor, which the
// caller owns. Fails with the system error of the first call that fails.
SysResult<int> open_multicast_udp_socket(Ipv4Address group, Ipv4Address interface_address, uint16_t port);

}  // namespace nolvo::platform
