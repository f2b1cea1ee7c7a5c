// The responder on the loopback interface at a spare port: legacy (unicast) queries, the names
// it answers for, withdrawal, and a port held by a socket that does not share it.

#include "src/lan_share/internal/mdns.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <thread>

#include "runtime/runtime.hpp"
#include "src/lan_share/address.hpp"
#include "src/lan_share/dns_message.hpp"

namespace nolvo::lan_share {
namespace {

// Held in host byte order; loopback_at() turns it into network order for the socket calls.
constexpr Ipv4Address kLoopback{0x7F000001};

sockaddr_in loopback_at(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(kLoopback.value);
  return a;
}

// A UDP socket on 127.0.0.1 that waits at most `timeout_ms` for a packet.
class UdpPeer {
 public:
  // Port 0 lets the kernel pick a free port, which port() then reads back. A failed bind is
  // recorded as a test failure, but the constructor carries on.
  explicit UdpPeer(uint16_t port = 0, int timeout_ms = 2000) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a = loopback_at(port);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The timeout is split because tv_usec must stay below one million: 2000 ms becomes {2, 0} and
    // 150 ms becomes {0, 150000}.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~UdpPeer() { close(fd_); }

  uint16_t port() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
  }
  void send(const dns::Message& m, uint16_t to_port) const { send_bytes(dns::write_message(m), to_port); }
  void send_bytes(const std::vector<uint8_t>& bytes, uint16_t to_port) const {
    sockaddr_in to = loopback_at(to_port);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Nothing means the timeout passed or recv failed, so the tests that expect silence wait out the
  // whole timeout. An empty datagram would give an empty vector instead.
  std::optional<std::vector<uint8_t>> receive() const {
    std::vector<uint8_t> buffer(65536);  // the largest datagram, so nothing is cut
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }

 private:
  int fd_;
};

// The temporary peer closes its socket at the end of this statement, so the number comes back
// already released and the responder can bind it.
uint16_t spare_udp_port() { return UdpPeer().port(); }

dns::Message query(std::string_view name, uint16_t type, uint16_t id = 0x4242) {
  dns::Message q;
  q.id = id;
  q.questions.push_back({dns::name_from_text(name), type, dns::kClassIn});
  return q;
}

class MdnsLoopback : public ::testing::Test {
 protected:
  // Each test gets its own responder on its own port. A failed ASSERT here keeps the test body
  // from running, so the tests may dereference daemon_ unchecked.
  void SetUp() override {
    port_ = spare_udp_port();
    auto daemon = register_lan_share_mdns(runtime::runtime(), 8080, kLoopback, port_);
    ASSERT_TRUE(daemon.has_value()) << daemon.error().message;
    daemon_ = std::move(*daemon);
  }

  uint16_t port_ = 0;
  std::unique_ptr<MdnsDaemon> daemon_;
};

TEST_F(MdnsLoopback, LegacyPtrQueryGetsItsIdQuestionAndTheWholeService) {
  // The client sends from a port the kernel chose, not the responder's port, which is what makes
  // its queries legacy ones: the reply comes straight back to this socket with the query's id and
  // question.
  UdpPeer client;
  client.send(query("_http._tcp.local.", dns::kTypePtr, 0x1234), port_);
  auto bytes = client.receive();
  ASSERT_TRUE(bytes.has_value());
  auto reply = dns::parse_message(*bytes);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->id, 0x1234);
  EXPECT_TRUE(reply->flags & dns::kFlagResponse);
  ASSERT_EQ(reply->questions.size(), 1u);
  EXPECT_EQ(dns::to_text(reply->questions[0].name), "_http._tcp.local.");

  ASSERT_EQ(reply->answers.size(), 1u);
  const dns::Record& ptr = reply->answers[0];
  EXPECT_EQ(ptr.type, dns::kTypePtr);
  EXPECT_EQ(ptr.ttl, 4500u);
  // The name is read from the whole packet at the record's offset, not from rdata alone, because a
  // compressed name may point back to earlier bytes of the message.
  EXPECT_EQ(dns::to_text(*dns::read_name(*bytes, ptr.rdata_offset)), "Nolvo File Manager._http._tcp.local.");

  ASSERT_EQ(reply->additionals.size(), 3u);
  for (const dns::Record& r : reply->additionals) {
    EXPECT_EQ(r.klass, dns::kClassIn) << "no cache-flush bit in a legacy reply";
    if (r.type == dns::kTypeSrv) {
      EXPECT_EQ(r.ttl, 4500u);
      // SRV data is priority, weight and port, two bytes each with the high byte first, then the
      // target name. So the port sits in bytes 4 and 5 (0x1F, 0x90 for 8080) and the target starts
      // at byte 6.
      EXPECT_EQ(r.rdata[4] << 8 | r.rdata[5], 8080);
      EXPECT_EQ(dns::to_text(*dns::read_name(*bytes, r.rdata_offset + 6)), mdns_host_name() + ".");
    } else if (r.type == dns::kTypeTxt) {
      // One zero length byte is how a TXT record carries a single empty string.
      EXPECT_EQ(r.rdata, std::vector<uint8_t>{0});
    } else {
      ASSERT_EQ(r.type, dns::kTypeA);
      EXPECT_EQ(r.ttl, 120u);
      EXPECT_EQ(dns::to_text(r.name), mdns_host_name() + ".");
      EXPECT_EQ(r.rdata, (std::vector<uint8_t>{127, 0, 0, 1}));
    }
  }
}

TEST_F(MdnsLoopback, AnswersItsOwnNamesOnlyAndNothingAfterWithdrawal) {
  // The short timeout keeps the test quick, since two of its receives are expected to run into it.
  UdpPeer client(0, 150);
  client.send(query(mdns_host_name() + ".", dns::kTypeA), port_);
  auto a = client.receive();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(dns::parse_message(*a)->answers.at(0).type, dns::kTypeA);

  // Both foreign questions go out before the single receive, so one timeout shows that neither was
  // answered: another instance of our type, then a type we do not offer.
  client.send(query("Other._http._tcp.local.", dns::kTypeSrv), port_);
  client.send(query("_ipp._tcp.local.", dns::kTypePtr), port_);
  EXPECT_FALSE(client.receive().has_value());

  unregister_lan_share_mdns(*daemon_);
  // The withdrawal is not awaited, so this query follows it at once and must still find the
  // service gone.
  client.send(query("_http._tcp.local.", dns::kTypePtr), port_);
  EXPECT_FALSE(client.receive().has_value());
}

TEST_F(MdnsLoopback, MalformedAndOversizedPacketsAreDropped) {
  UdpPeer client(0, 150);
  auto good = dns::write_message(query("_http._tcp.local.", dns::kTypePtr));
  // A question ends with two bytes of type and two of class, so cutting three leaves it broken off
  // in the middle of the type.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
  std::vector<uint8_t> oversized = good;
  // The packet still begins with the good question and is padded with zeros to 100 bytes over the
  // limit.
  oversized.resize(dns::kMaxMessageSize + 100);
  sockaddr_in to = loopback_at(port_);
  // The bad packets leave from a socket of their own, so a reply to one of them could not reach
  // the client and pass for the answer to the good query below.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (const auto* packet : {&truncated, &oversized}) {
    sendto(fd, packet->data(), packet->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  close(fd);
  // The responder still answers afterwards.
  client.send(query("_http._tcp.local.", dns::kTypePtr), port_);
  EXPECT_TRUE(client.receive().has_value());
}

// A query whose names are compressed to two bytes each gets no more back for its size than a
// plain question: only what it asks about that we answer is echoed, each once.
TEST_F(MdnsLoopback, ALegacyReplyIsBoundedByWhatWasAsked) {
  UdpPeer client;
  const auto plain = dns::write_message(query("_http._tcp.local.", dns::kTypePtr));
  client.send(query("_http._tcp.local.", dns::kTypePtr), port_);
  auto plain_reply = client.receive();
  ASSERT_TRUE(plain_reply.has_value());

  // The PTR question, one long name nobody answers, then 200 questions pointing back at it.
  std::vector<uint8_t> crafted(plain.begin(), plain.end());
  // The id is 0x1234, the flags are zero and the question count is 202: the PTR question, the long
  // name and the 200 that point at it.
  const uint8_t header[12] = {0x12, 0x34, 0, 0, 0, 202, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(header), std::end(header), crafted.begin());
  // The long name starts right after the plain query: 12 header bytes, 18 for the name and 4 for
  // type and class make offset 34.
  const size_t long_name_at = crafted.size();
  // Four labels of 60 bytes, each with its length byte, and the closing zero make 245 bytes,
  // within the 255 a DNS name may have.
  for (int label = 0; label < 4; ++label) {
    crafted.push_back(60);
    crafted.insert(crafted.end(), 60, static_cast<uint8_t>('a' + label));
  }
  crafted.insert(crafted.end(), {0, 0, dns::kTypeA, 0, dns::kClassIn});
  for (int i = 0; i < 200; ++i) {
    // A compression pointer is two set high bits and a 14-bit offset, here 0xC0 0x22. Each
    // question thus costs 6 bytes, while written out in full it would take 249.
    crafted.insert(crafted.end(), {static_cast<uint8_t>(0xC0 | long_name_at >> 8), static_cast<uint8_t>(long_name_at),
                                   0, dns::kTypeA, 0, dns::kClassIn});
  }
  // Shows that the packet is well formed, so what follows tests the reply's size and not the
  // dropping of bad input.
  ASSERT_TRUE(dns::parse_message(crafted).has_value());
  client.send_bytes(crafted, port_);
  auto reply = client.receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_LE(static_cast<double>(reply->size()) / static_cast<double>(crafted.size()),
            static_cast<double>(plain_reply->size()) / static_cast<double>(plain.size()))
      << reply->size() << " bytes for " << crafted.size() << "; " << plain_reply->size() << " for " << plain.size();
  auto parsed = dns::parse_message(*reply);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->questions.size(), 1u);
}

// One asker gets a burst of answers, then a trickle; a flood draws no more.
TEST_F(MdnsLoopback, AnswersToOneAskerAreRateLimited) {
  // The counting loop below ends at the first 300 ms without a reply.
  UdpPeer client(0, 300);
  constexpr int kQueries = 40;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kQueries; ++i) client.send(query("_http._tcp.local.", dns::kTypePtr, static_cast<uint16_t>(i)), port_);
  int answered = 0;
  while (client.receive()) ++answered;
  // The elapsed time includes that last silent wait, so slow runs get a matching allowance.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(answered, 1);
  // The bound is a burst of 8, two more per second and one for rounding: after 0.3 s that is 8 + 0
  // + 1 = 9 of the 40 queries.
  EXPECT_LE(answered, 8 + static_cast<int>(2 * seconds) + 1) << "in " << seconds << " s";
  EXPECT_LT(answered, kQueries);

  // After a pause the asker is answered again.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  client.send(query("_http._tcp.local.", dns::kTypePtr), port_);
  EXPECT_TRUE(client.receive().has_value());
}

TEST(MdnsDaemon, PortHeldWithoutSharingFailsCreation) {
  // The holder lives to the end of the test, so its port is still taken when the responder tries
  // to bind.
  UdpPeer holder;  // no SO_REUSEPORT
  auto daemon = register_lan_share_mdns(runtime::runtime(), 8080, kLoopback, holder.port());
  ASSERT_FALSE(daemon.has_value());
  EXPECT_TRUE(daemon.error().message.starts_with("Failed to create mDNS daemon: Address already in use"))
      << daemon.error().message;
}

}  // namespace
}  // namespace nolvo::lan_share
