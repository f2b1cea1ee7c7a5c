// The share's lifecycle on the namespaced LAN of testing/netns/run_in_netns.sh (this side
// 192.168.77.2, the peer 192.168.77.1). Skipped when started any other way.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "platform/net.hpp"
#include "runtime/runtime.hpp"
#include "src/lan_share/server.hpp"
#include "src/lan_share/testing/certificate_checks.hpp"
#include "testing/netns/peer.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::lan_share {
namespace {

using Clock = std::chrono::steady_clock;
// In host byte order: C0 A8 4D 02 is 192, 168, 77, 2; htonl() turns it where an address is filled
// in.
constexpr uint32_t kOwn = 0xC0A84D02;  // 192.168.77.2

// A socket of this namespace bound to 192.168.77.2 (TCP: listening) without SO_REUSEPORT.
int hold_port(int type, uint16_t port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // A UDP socket takes the port on all addresses, against the mDNS responder. The TCP one takes
  // only this side's address, which is enough: Linux refuses a wildcard bind to a port that is
  // listened on at one address.
  a.sin_addr.s_addr = htonl(type == SOCK_DGRAM ? INADDR_ANY : kOwn);
  // A responder or server of an earlier case may still be closing its socket.
  bool bound = false;
  for (int i = 0; i < 300 && !bound; ++i) {
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(bound) << port;
  if (type == SOCK_STREAM) {
    EXPECT_EQ(listen(fd, 4), 0);
  }
  return fd;
}

// Listening TCP sockets of this namespace.
int listening_sockets() {
  // The kernel lists the IPv4 sockets here; the first line is the heading. State 0A is LISTEN, and
  // the blanks around it keep hex digits inside other columns from matching.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) {
    if (line.find(" 0A ") != std::string::npos) ++n;
  }
  return n;
}

// A TLS client connection to 192.168.77.2 at `port`, made from the peer's namespace.
class TlsClient {
 public:
  explicit TlsClient(uint16_t port) : fd_(testing::netns::peer_socket(SOCK_STREAM)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(kOwn);
    // A small receive buffer fills soon once the test stops reading, which stalls the server's
    // sending. It is set before connect() so that it holds from the first window on.
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // OpenSSL's client default does not verify the peer, so a completed handshake says nothing
    // about the certificate; the test that cares examines it itself.
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "nolvo-share.local");
    connected_ = SSL_connect(ssl_) == 1;
  }
  // SSL_set_fd() leaves the descriptor with the caller, so it is closed here, after the SSL that
  // uses it.
  ~TlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    close(fd_);
  }

  bool connected() const { return connected_; }
  // The get1 call hands over a reference of its own, so the certificate may outlive the
  // connection.
  X509Ptr certificate() const { return X509Ptr(SSL_get1_peer_certificate(ssl_)); }
  void send(const std::string& text) { SSL_write(ssl_, text.data(), static_cast<int>(text.size())); }
  // Reads up to `n` bytes; 0 at the end of the connection or on an error.
  int read(int n) {
    std::vector<char> buffer(static_cast<size_t>(n));
    return std::max(0, SSL_read(ssl_, buffer.data(), n));
  }
  // Reads until the connection ends or `limit` passes; true when it ended in time.
  bool drained_before(Clock::time_point limit) {
    // A read gives up after 200 ms, so the loop gets back to its limit even when nothing arrives.
    timeval tv{0, 200'000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<char> buffer(1 << 16);
    while (Clock::now() < limit) {
      const int n = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
      if (n > 0) continue;
      const int err = SSL_get_error(ssl_, n);
      // A timed-out read is not an end. The error queue is emptied because SSL_get_error()
      // consults it and a leftover would spoil the next answer.
      if (err == SSL_ERROR_WANT_READ || (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        ERR_clear_error();
        continue;
      }
      return true;
    }
    return false;
  }

 private:
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
};

// Warnings logged with the share's target while it lives.
class WarningLog {
 public:
  // The sink holds this object and may run on another thread than the test's, hence the mutex.
  // Other levels and targets are dropped, so a test can count the share's warnings exactly.
  WarningLog() {
    log::set_sink([this](const log::Record& r) {
      if (r.level != log::Level::Warn || r.target != kServerLogTarget) return;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(r.message);
    });
  }
  ~WarningLog() { log::set_sink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ShareNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("NOLVO_NETNS_PEER_PID") == nullptr) GTEST_SKIP() << "not inside the test network namespace";
  }
  // The slot is process-wide, so the share is stopped after each test, also one that an ASSERT cut
  // short; without a share the stop returns early. It runs before dir_ is destroyed, so the folder
  // is not removed under a running server.
  void TearDown() override { runtime::runtime().block_on(stop_lan_share_server()); }

  Result<LanShareServerInfo> start(const std::string& path, const std::string& mode = "ftp") {
    return runtime::runtime().block_on(start_lan_share(path, mode, std::nullopt));
  }
  void stop() { runtime::runtime().block_on(stop_lan_share_server()); }

  nolvo::testing::TempDir dir_;
};

TEST_F(ShareNetns, Port80TakenGivesTheFallbackPortAndTheMdnsNames) {
  // The port is held only until start() has chosen: with 80 taken it falls back to 55000, which
  // then shows in the addresses, while 443 is left out as the default of https.
  const int held = hold_port(SOCK_STREAM, 80);
  auto info = start(dir_.path());
  close(held);
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(to_json(*info).dump(), R"({"address":"http://192.168.77.2:55000","mdns_address":"nolvo-share.local:55000",)"
                                   R"("ios_address":"https://nolvo-share.local"})");
  const std::string dig = testing::netns::squeeze_blanks(testing::netns::run_in_peer(
      "dig -p 5353 @192.168.77.2 nolvo-share.local A +noall +answer +time=2 +tries=1"));
  EXPECT_NE(dig.find("nolvo-share.local. 120 IN A 192.168.77.2"), std::string::npos) << dig;
  const std::string srv = testing::netns::squeeze_blanks(testing::netns::run_in_peer(
      "dig -p 5353 @192.168.77.2 'Nolvo File Manager._http._tcp.local' SRV +noall +answer +time=2 +tries=1"));
  EXPECT_NE(srv.find("IN SRV 0 0 55000 nolvo-share.local."), std::string::npos) << srv;

  stop();
  EXPECT_FALSE(lan_share_running());
  EXPECT_TRUE(platform::tcp_port_free(55000));
  EXPECT_TRUE(platform::tcp_port_free(443));
}

TEST_F(ShareNetns, HeldMdnsPortLeavesAnIpHttpsAddressAndAWarning) {
  WarningLog warnings;
  // Taken without SO_REUSEPORT, so the responder cannot share the port; the share starts all the
  // same and uses the address as its host.
  const int held = hold_port(SOCK_DGRAM, 5353);
  auto info = start(dir_.path());
  close(held);
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(to_json(*info).dump(),
            R"({"address":"http://192.168.77.2","mdns_address":null,"ios_address":"https://192.168.77.2"})");
  const auto lines = warnings.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(
      "mDNS registration failed (sharing still works via IP): Failed to create mDNS daemon: Address already in use"))
      << lines[0];
}

TEST_F(ShareNetns, EveryStartServesItsOwnCertificateNamingHostThenAddress) {
  std::vector<X509Ptr> served;
  for (int i = 0; i < 2; ++i) {
    // The second start stops the first share, so both clients find their server on 443.
    auto info = start(dir_.path());
    ASSERT_TRUE(info.has_value()) << info.error().message;
    TlsClient client(443);
    ASSERT_TRUE(client.connected());
    served.push_back(client.certificate());
    expect_share_certificate(served.back().get(), {192, 168, 77, 2});
  }
  // X509_cmp() gives 0 for equal certificates and EVP_PKEY_eq() gives 1 for equal keys, so
  // certificate and key must both differ between the two starts.
  EXPECT_NE(X509_cmp(served[0].get(), served[1].get()), 0);
  EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(served[0].get()), X509_get0_pubkey(served[1].get())), 1);
}

TEST_F(ShareNetns, StopWithdrawsFirstAndClosesAStalledHttpsDownloadWithinTwoSeconds) {
  {
    // Writing one byte at the end makes a file of 64 MiB (67108864 bytes) without writing the
    // rest, meant to be far more than the sockets' buffers take in.
    std::ofstream big(dir_.path() + "/big.bin");
    big.seekp((64 << 20) - 1);
    big.put('x');
  }
  auto info = start(dir_.path());
  ASSERT_TRUE(info.has_value()) << info.error().message;
  testing::netns::GroupListener group;
  TlsClient client(443);
  ASSERT_TRUE(client.connected());
  client.send("GET /files/big.bin HTTP/1.1\r\nHost: nolvo-share.local\r\n\r\n");
  ASSERT_GT(client.read(1024), 0);  // the download runs, then stalls: the client reads no more

  const auto t0 = Clock::now();
  // On a thread of its own, since stop() blocks and the goodbye has to be timed meanwhile.
  auto stopped = std::async(std::launch::async, [this] {
    stop();
    return Clock::now();
  });
  std::optional<dns::Message> goodbye;
  // A TTL of 0 withdraws a record; the loop ends at the first response that starts with one, or
  // when no response comes.
  while ((goodbye = group.next_response()) && goodbye->answers.at(0).ttl != 0) {
    // skips the announcements
  }
  const auto withdrawn = Clock::now();
  // The stalled download is closed at its deadline; a stop that waited for the client would not
  // return before this hang guard.
  ASSERT_EQ(stopped.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  const auto done = stopped.get();
  ASSERT_TRUE(goodbye.has_value());
  for (const auto& r : goodbye->answers) EXPECT_EQ(r.ttl, 0u);
  EXPECT_LT(withdrawn, done) << "withdrawn while the servers are awaited";
  // The servers' deadline is 2000 ms after their stop began; the bound leaves 100 ms of slack and
  // shows that the download was not cut at once.
  EXPECT_GE(done - t0, std::chrono::milliseconds(1900));
  EXPECT_TRUE(client.drained_before(Clock::now() + std::chrono::seconds(2)));
  EXPECT_TRUE(platform::tcp_port_free(443));
}

TEST_F(ShareNetns, StartStopsTheRunningShareFirstAndAFailedStartLeavesNone) {
  auto first = start(dir_.path());
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_TRUE(lan_share_running());
  EXPECT_FALSE(platform::tcp_port_free(80));
  // A start stops the running share before it checks the path, so the first share is gone although
  // the second never comes up.
  auto second = start(dir_.path() + "/missing");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "Path does not exist");
  EXPECT_FALSE(lan_share_running());
  EXPECT_TRUE(platform::tcp_port_free(80));
  EXPECT_TRUE(platform::tcp_port_free(443));
  EXPECT_EQ(listening_sockets(), 0);
}

TEST_F(ShareNetns, OverlappingStartsLeaveOneShareAndNoStrayListener) {
  // Futures of std::async wait in their destructor, so a failed ASSERT below does not leave a
  // start using the fixture after the test.
  std::vector<std::future<Result<LanShareServerInfo>>> starts;
  for (int i = 0; i < 3; ++i) {
    starts.push_back(std::async(std::launch::async, [this] { return start(dir_.path()); }));
  }
  for (auto& s : starts) {
    auto info = s.get();
    ASSERT_TRUE(info.has_value()) << info.error().message;
    EXPECT_EQ(info->address, "http://192.168.77.2");  // each found 80 free: the one before was stopped
  }
  EXPECT_TRUE(lan_share_running());
  EXPECT_EQ(listening_sockets(), 2);  // HTTP and HTTPS of the one share kept
  stop();
  EXPECT_EQ(listening_sockets(), 0);
}

}  // namespace
}  // namespace nolvo::lan_share
