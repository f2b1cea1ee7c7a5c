// Runs inside testing/netns/run_in_netns.sh: this machine holds 192.168.77.2/24 on a veth whose
// other end, 192.168.77.1, is the LAN peer. Skipped when started any other way.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "src/lan_share/address.hpp"

namespace nolvo::lan_share {
namespace {

// The address and port expectations hold only in the namespace, so the skip in SetUp keeps each
// body from running elsewhere.
class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("NOLVO_NETNS_PEER_PID") == nullptr) GTEST_SKIP() << "not inside the test network namespace";
  }
};

TEST_F(NetnsTest, LocalIpIsTheVethAddress) {
  auto address = pick_lan_ipv4_address();
  ASSERT_TRUE(address.has_value()) << address.error().message;
  EXPECT_EQ(to_string(*address), "192.168.77.2");
}

TEST_F(NetnsTest, PreferredPortsAreFreeAndATakenOneFallsBack) {
  // The first call shows that port 80 can be had here, so the fallback below is due to the socket
  // and not to a missing right to bind it.
  EXPECT_EQ(find_free_port(kPreferredHttpPort, {}), Result<uint16_t>(80));

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(80);
  addr.sin_addr.s_addr = htonl(0xC0A84D02);  // 192.168.77.2
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  // Asked while the socket still listens; closing it first would free port 80 again and there
  // would be no fallback to see.
  auto port = find_free_port(kPreferredHttpPort, {});
  close(fd);
  EXPECT_EQ(port, Result<uint16_t>(kFallbackPortFirst));
  // The port is written out because 55000 is not HTTP's default.
  EXPECT_EQ(format_http_share_address(Ipv4Address{0xC0A84D02}, *port), "http://192.168.77.2:55000");
}

}  // namespace
}  // namespace nolvo::lan_share
