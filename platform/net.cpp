/*
 * Answers questions about the machine's network interfaces and opens sockets on them. Addresses
 * are kept in host byte order and converted with htonl and ntohl where they meet the socket calls.
 * The two lister factories return callables with the result type of list_interface_addresses, so a
 * fixed list or a fixed error can stand in for it.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/unique_fd.hpp"

namespace nolvo::platform {

SysResult<std::vector<IpAddress>> list_interface_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric));
  std::vector<IpAddress> out;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs lists interfaces without an address too, with a null pointer here.
    if (it->ifa_addr == nullptr) continue;
    if (it->ifa_addr->sa_family == AF_INET) {
      sockaddr_in in{};
      // Copying into a sockaddr_in avoids reading the generic sockaddr through a pointer of
      // another type.
      std::memcpy(&in, it->ifa_addr, sizeof in);
      out.push_back(Ipv4Address{ntohl(in.sin_addr.s_addr)});
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, it->ifa_addr, sizeof in6);
      Ipv6Address a;
      for (size_t g = 0; g < 8; ++g) {
        // Each group joins two bytes, high byte first: 0xfe and 0x80 give 0xfe80.
        a.groups[g] = static_cast<uint16_t>(in6.sin6_addr.s6_addr[2 * g] << 8 | in6.sin6_addr.s6_addr[2 * g + 1]);
      }
      out.push_back(a);
    }
  }
  freeifaddrs(list);
  return out;
}

InterfaceAddressLister fake_interface_addresses(std::vector<IpAddress> addresses) {
  // The callable owns the addresses and returns a copy on each call, so it can be called
  // repeatedly.
  return [addresses = std::move(addresses)]() -> SysResult<std::vector<IpAddress>> { return addresses; };
}

InterfaceAddressLister failing_interface_addresses(SysError error) {
  return [error]() -> SysResult<std::vector<IpAddress>> { return std::unexpected(error); };
}

// Tries the port by really binding and listening on all IPv4 interfaces. The answer holds only for
// that moment, as the socket is closed again before returning. Failing to get a socket counts as
// not free.
bool tcp_port_free(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // SO_REUSEADDR keeps old connections in TIME_WAIT from making the port look taken; a socket
  // listening on it still makes this fail.
  bool free = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 128) == 0;
  close(fd);
  return free;
}

SysResult<Ipv4Address> ipv4_netmask_of(Ipv4Address address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::unexpected(from_errno(errno, FsOp::kGeneric));
  std::optional<Ipv4Address> mask;
  // The loop ends at the first interface that has the address.
  for (const ifaddrs* it = list; it != nullptr && !mask; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_netmask == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in in{}, m{};
    std::memcpy(&in, it->ifa_addr, sizeof in);
    std::memcpy(&m, it->ifa_netmask, sizeof m);
    if (ntohl(in.sin_addr.s_addr) == address.value) mask = Ipv4Address{ntohl(m.sin_addr.s_addr)};
  }
  freeifaddrs(list);
  // An address that no interface holds is reported as an invalid parameter, apart from a failure
  // of getifaddrs.
  if (!mask) return sys_fail(win32::kInvalidParameter);
  return *mask;
}

SysResult<int> open_multicast_udp_socket(Ipv4Address group, Ipv4Address interface_address, uint16_t port) {
  // UniqueFd closes the socket on each error return below.
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected(from_errno(errno, FsOp::kGeneric));
  // Returns a bool so that the calls can be chained with && and stop at the first failure.
  auto set = [&](int level, int name, const auto& value) {
    return setsockopt(fd.get(), level, name, &value, sizeof value) == 0;
  };
  // 255 is the highest TTL there is.
  const int on = 1, off = 0, ttl = 255;
  const in_addr iface{htonl(interface_address.value)};
  ip_mreq membership{};
  membership.imr_multiaddr.s_addr = htonl(group.value);
  membership.imr_interface = iface;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // Without IP_MULTICAST_ALL off, the socket would also get the group's packets from every
  // interface where any other socket joined it.
  const bool ok = set(SOL_SOCKET, SO_REUSEADDR, on) && set(SOL_SOCKET, SO_REUSEPORT, on) &&
                  bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                  set(IPPROTO_IP, IP_MULTICAST_ALL, off) && set(IPPROTO_IP, IP_ADD_MEMBERSHIP, membership) &&
                  set(IPPROTO_IP, IP_MULTICAST_IF, iface) && set(IPPROTO_IP, IP_MULTICAST_TTL, ttl) &&
                  set(IPPROTO_IP, IP_MULTICAST_LOOP, on);
  // errno still belongs to the step that failed, since && ran nothing after it and the socket is
  // closed only once the error has been built.
  if (!ok) return std::unexpected(from_errno(errno, FsOp::kGeneric));
  // From here the caller owns the descriptor and must close it.
  return fd.release();
}

}  // namespace nolvo::platform
