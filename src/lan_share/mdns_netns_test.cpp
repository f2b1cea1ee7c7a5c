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
#include "src/lan_share/internal/mdns.hpp"
#include "testing/netns/peer.hpp"

namespace nolvo::lan_share {
namespace {

using testing::netns::GroupListener;

// A skip in SetUp also keeps the test body from running, so the cases neither bind the mDNS port
// nor change addresses on an ordinary machine.
class MdnsNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("NOLVO_NETNS_PEER_PID") == nullptr) GTEST_SKIP() << "not inside the test network namespace";
  }
};

TEST_F(MdnsNetns, PeerSeesAnnouncementsAnswersAndWithdrawal) {
  // The listener must exist before the registration, or the first announcement could pass unheard.
  GroupListener listener;
  auto daemon = register_lan_share_mdns(runtime::runtime(), 55000, Ipv4Address{0xC0A84D02});
  ASSERT_TRUE(daemon.has_value()) << daemon.error().message;

  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 2; ++i) {
    auto m = listener.next_response();
    ASSERT_TRUE(m.has_value()) << "announcement " << i;
    ASSERT_EQ(m->answers.size(), 4u);
    EXPECT_EQ(m->answers[0].ttl, 4500u);
    // The first record lives 4500 seconds and the last 120, the values dig prints below for the
    // PTR and the A record.
    EXPECT_EQ(m->answers[3].ttl, 120u);
    if (i == 1) {
      // Announcements are sent a second apart. The clock starts only after registration has
      // returned, perhaps after the first one left, so 100 ms of slack are allowed.
      EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    }
  }

  // dig asks from an ordinary port instead of 5353, which makes this a legacy query, answered
  // straight to the asker. Its column padding is squeezed so that the expected lines can use
  // single spaces.
  const std::string out = testing::netns::squeeze_blanks(testing::netns::run_in_peer(
      "dig -p 5353 @192.168.77.2 _http._tcp.local PTR +noall +answer +additional +time=2 +tries=1"));
  // "\\032" is dig's decimal escape for a space inside a name. The SRV line is matched from
  // "Manager" on, without the escaped part.
  for (const char* line : {"_http._tcp.local. 4500 IN PTR Nolvo\\032File\\032Manager._http._tcp.local.",
                           "Manager._http._tcp.local. 4500 IN SRV 0 0 55000 nolvo-share.local.",
                           "nolvo-share.local. 120 IN A 192.168.77.2"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  const std::string none = testing::netns::run_in_peer(
      "dig -p 5353 @192.168.77.2 _ipp._tcp.local PTR +noall +answer +time=1 +tries=1");
  // This output is not squeezed, so the pattern has the tab that dig puts between class and type.
  EXPECT_EQ(none.find("IN\tPTR"), std::string::npos) << none;

  unregister_lan_share_mdns(**daemon);
  auto goodbye = listener.next_response();
  ASSERT_TRUE(goodbye.has_value());
  ASSERT_EQ(goodbye->answers.size(), 4u);
  // A lifetime of 0 tells listeners to forget a record, so the withdrawal must name the same four
  // records as the announcement.
  for (const auto& r : goodbye->answers) EXPECT_EQ(r.ttl, 0u);
}

// A query sent from the peer's socket at `source`:`port` to `to`:5353; answers whatever comes
// back to that socket within half a second.
std::optional<dns::Message> ask_from_peer(const dns::Message& query, uint32_t source, uint16_t port, uint32_t to) {
  int fd = testing::netns::peer_socket(SOCK_DGRAM);
  const int on = 1;
  // Both options let this socket bind port 5353 next to another socket in the peer that sets them
  // too, such as a listener on the group.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(source);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The limit holds for each recv: on expiry it returns -1, which ends the loop with no reply.
  timeval tv{0, 500'000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const auto bytes = dns::write_message(query);
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(kMdnsPort);
  dest.sin_addr.s_addr = htonl(to);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
  std::optional<dns::Message> reply;
  std::vector<uint8_t> buffer(9000);
  while (!reply) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) break;
    auto m = dns::parse_message(std::span(buffer.data(), static_cast<size_t>(n)));
    // Queries and datagrams that do not parse are passed over, so only a response counts as an
    // answer.
    if (m && (m->flags & dns::kFlagResponse)) reply = std::move(*m);
  }
  close(fd);
  return reply;
}

dns::Message ptr_query(bool unicast_reply) {
  dns::Message q;
  // In a question the top bit of the class asks for a unicast reply (QU): class IN is 1 without it
  // and 0x8001 with it. The cast is needed because the operator yields an int.
  q.questions.push_back({dns::name_from_text("_http._tcp.local."), dns::kTypePtr,
                         static_cast<uint16_t>(dns::kClassIn | (unicast_reply ? dns::kClassTopBit : 0))});
  return q;
}

TEST_F(MdnsNetns, AnswersGoToTheGroupOrTheAskerAndOnlyOnTheLinksSubnet) {
  constexpr uint32_t kPeer = 0xC0A84D01, kOwn = 0xC0A84D02, kGroup = 0xE00000FB, kStranger = 0x0A090909;
  auto daemon = register_lan_share_mdns(runtime::runtime(), 55000, Ipv4Address{kOwn});
  ASSERT_TRUE(daemon.has_value()) << daemon.error().message;

  // From port 5353: a QU question is answered to the asker, a QM question to the group (which
  // the asking socket, bound to its own address, does not receive); neither echoes the question.
  auto direct = ask_from_peer(ptr_query(true), kPeer, kMdnsPort, kGroup);
  ASSERT_TRUE(direct.has_value());
  EXPECT_TRUE(direct->questions.empty());
  EXPECT_EQ(direct->answers.size(), 1u);
  // Opened before the QM question goes out, so that the reply to the group waits in its socket
  // while ask_from_peer runs into its timeout.
  GroupListener group;
  EXPECT_FALSE(ask_from_peer(ptr_query(false), kPeer, kMdnsPort, kGroup).has_value());
  std::optional<dns::Message> seen;
  // Announcements carry four answers and this reply one, with the other three as additionals, so
  // the count tells them apart. Half a second of silence ends the search empty.
  while ((seen = group.next_response(std::chrono::milliseconds(500))) && seen->answers.size() != 1) {
    // skips the announcements
  }
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->questions.empty());
  EXPECT_EQ(seen->additionals.size(), 3u);

  // Port 40000 marks a legacy asker, a plain DNS client that expects its question repeated in the
  // reply.
  auto legacy = ask_from_peer(ptr_query(false), kPeer, 40000, kOwn);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(legacy->questions.size(), 1u);

  // A sender outside 192.168.77.0/24 that the responder could reach is not answered.
  testing::netns::run_in_peer("ip addr add 10.9.9.9/32 dev nvx1");
  // Without a route back a reply could not arrive anyway, and the silence checked next would prove
  // nothing.
  ASSERT_EQ(std::system("ip route add 10.9.9.9/32 dev nvx0"), 0);
  EXPECT_FALSE(ask_from_peer(ptr_query(false), kStranger, 40000, kOwn).has_value());
  // The stranger tries both ways in, directly to the host and through the group with a QU
  // question.
  EXPECT_FALSE(ask_from_peer(ptr_query(true), kStranger, kMdnsPort, kGroup).has_value());
  (void)std::system("ip route del 10.9.9.9/32 dev nvx0");
  // The namespace is shared with the other cases, so the added route and address are taken away
  // again.
  testing::netns::run_in_peer("ip addr del 10.9.9.9/32 dev nvx1");
  unregister_lan_share_mdns(**daemon);
}

TEST_F(MdnsNetns, PortHeldWithoutReusePortFailsWithTheDaemonText) {
  // Neither reuse option is set on this socket, so no second socket can bind the port while it is
  // open, whatever options that one sets.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kMdnsPort);
  // A responder of an earlier case may still be closing its socket.
  bool bound = false;
  // Up to 200 tries 10 ms apart, about two seconds.
  for (int i = 0; i < 200 && !bound; ++i) {
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(bound);
  auto daemon = register_lan_share_mdns(runtime::runtime(), 55000, Ipv4Address{0xC0A84D02});
  // Closed before the checks, so that a failing one does not leave the port taken.
  close(fd);
  ASSERT_FALSE(daemon.has_value());
  // Only the prefix is compared, as the rest depends on the system's error text.
  EXPECT_TRUE(daemon.error().message.starts_with("Failed to create mDNS daemon: ")) << daemon.error().message;
}

}  // namespace
}  // namespace nolvo::lan_share
