#include "platform/net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace nolvo::platform {
namespace {

TEST(InterfaceAddresses, ListsLoopback) {
  auto addresses = list_interface_addresses();
  ASSERT_TRUE(addresses.has_value()) << addresses.error().to_string();
  EXPECT_NE(std::find(addresses->begin(), addresses->end(), IpAddress{Ipv4Address{0x7F000001}}), addresses->end());
}

TEST(TcpPortFree, TakenWhileAnotherSocketListens) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0, left by the zeroed `addr`, makes the kernel pick a free port; getsockname below reads
  // back which.
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  uint16_t port = ntohs(addr.sin_port);

  // A listener on loopback alone already blocks the probe's wildcard address, even with
  // SO_REUSEADDR.
  EXPECT_FALSE(tcp_port_free(port));
  close(fd);
  EXPECT_TRUE(tcp_port_free(port));
  EXPECT_TRUE(tcp_port_free(port));  // the probe itself holds nothing
}

}  // namespace
}  // namespace nolvo::platform
