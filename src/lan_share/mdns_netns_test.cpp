// The mDNS advertisement seen from the LAN peer of testing/netns/run_in_netns.sh: dig's legacy
// query, the two announcements on the group and the withdrawal. Skipped outside the namespace.

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "runtime/runtime.hpp"
#include "src/lan_share/address.hpp"
#include "src/lan_share/dns_message.hpp"
#include "src/lan_share/mdns.hpp"
#include "testing/netns/peer.hpp"

namespace nolvo::lan_share {
namespace {

using testing::netns::GroupListener;

class MdnsNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("NOLVO_NETNS_PEER_PID") == nullptr) GTEST_SKIP() << "not inside the test network namespace";
  }
};

TEST_F(MdnsNetns, PeerSeesAnnouncementsAnswersAndWithdrawal) {
  GroupListener listener;
  auto daemon = register_lan_share_mdns(runtime::runtime(), 55000, Ipv4Address{0xC0A84D02});
  ASSERT_TRUE(daemon.has_value()) << daemon.error().message;

  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 2; ++i) {
    auto m = listener.next_response();
    ASSERT_TRUE(m.has_value()) << "announcement " << i;
    ASSERT_EQ(m->answers.size(), 4u);
    EXPECT_EQ(m->answers[0].ttl, 4500u);
    EXPECT_EQ(m->answers[3].ttl, 120u);
    if (i == 1) {
      EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    }
  }

  const std::string out = testing::netns::squeeze_blanks(testing::netns::run_in_peer(
      "dig -p 5353 @192.168.77.2 _http._tcp.local PTR +noall +answer +additional +time=2 +tries=1"));
  for (const char* line : {"_http._tcp.local. 4500 IN PTR Nolvo\\032File\\032Manager._http._tcp.local.",
                           "Manager._http._tcp.local. 4500 IN SRV 0 0 55000 nolvo-share.local.",
                           "nolvo-share.local. 120 IN A 192.168.77.2"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  const std::string none = testing::netns::run_in_peer(
      "dig -p 5353 @192.168.77.2 _ipp._tcp.local PTR +noall +answer +time=1 +tries=1");
  EXPECT_EQ(none.find("IN\tPTR"), std::string::npos) << none;

  unregister_lan_share_mdns(**daemon);
  auto goodbye = listener.next_response();
  ASSERT_TRUE(goodbye.has_value());
  ASSERT_EQ(goodbye->answers.size(), 4u);
  for (const auto& r : goodbye->answers) EXPECT_EQ(r.ttl, 0u);
}

TEST_F(MdnsNetns, PortHeldWithoutReusePortFailsWithTheDaemonText) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kMdnsPort);
  // A responder of an earlier case may still be closing its socket.
  bool bound = false;
  for (int i = 0; i < 200 && !bound; ++i) {
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(bound);
  auto daemon = register_lan_share_mdns(runtime::runtime(), 55000, Ipv4Address{0xC0A84D02});
  close(fd);
  ASSERT_FALSE(daemon.has_value());
  EXPECT_TRUE(daemon.error().message.starts_with("Failed to create mDNS daemon: ")) << daemon.error().message;
}

}  // namespace
}  // namespace nolvo::lan_share
