#include "src/lan_share/address.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace nolvo::lan_share {
namespace {

IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return Ipv4Address{uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d};
}

std::string chosen(std::vector<IpAddress> list) {
  auto r = choose_lan_ipv4(list);
  return r ? to_string(*r) : r.error().message;
}

TEST(ChooseLanIpv4, ClassThenListOrder) {
  EXPECT_EQ(chosen({v4(10, 0, 0, 5), v4(192, 168, 1, 7)}), "192.168.1.7");
  EXPECT_EQ(chosen({v4(172, 20, 0, 2), v4(10, 0, 0, 5)}), "172.20.0.2");
  EXPECT_EQ(chosen({v4(192, 168, 1, 7), v4(192, 168, 0, 2)}), "192.168.1.7");
  EXPECT_EQ(chosen({Ipv6Address{{0xfe80, 0, 0, 0, 0, 0, 0, 1}}, v4(10, 1, 2, 3)}), "10.1.2.3");
}

TEST(ChooseLanIpv4, Edges172) {
  EXPECT_EQ(chosen({v4(172, 16, 0, 1)}), "172.16.0.1");
  EXPECT_EQ(chosen({v4(172, 31, 255, 254)}), "172.31.255.254");
  EXPECT_EQ(chosen({v4(172, 15, 0, 1)}), kNoLanAddress);
  EXPECT_EQ(chosen({v4(172, 32, 0, 1)}), kNoLanAddress);
}

TEST(ChooseLanIpv4, NoCandidate) {
  EXPECT_EQ(chosen({v4(127, 0, 0, 1), v4(169, 254, 10, 1), v4(8, 8, 8, 8), v4(100, 64, 0, 1), v4(0, 0, 0, 0)}),
            kNoLanAddress);
  EXPECT_EQ(chosen({}), kNoLanAddress);
}

TEST(PickLanIpv4Address, UsesTheListerAndReportsItsFailure) {
  auto ok = pick_lan_ipv4_address(platform::fake_interface_addresses({v4(127, 0, 0, 1), v4(192, 168, 77, 2)}));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(to_string(*ok), "192.168.77.2");

  platform::SysError err{platform::win32::kAccessDenied};
  auto bad = pick_lan_ipv4_address(platform::failing_interface_addresses(err));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "Failed to enumerate network interfaces: " + err.message());
}

struct FakePorts {
  std::set<uint16_t> taken;
  std::vector<uint16_t> probed;
  PortProbe probe() {
    return [this](uint16_t p) {
      probed.push_back(p);
      return !taken.contains(p);
    };
  }
};

TEST(FindFreePort, PreferredThenRange) {
  FakePorts ports;
  EXPECT_EQ(find_free_port(80, {}, ports.probe()), Result<uint16_t>(80));

  ports.taken = {80};
  EXPECT_EQ(find_free_port(80, {}, ports.probe()), Result<uint16_t>(55000));

  // Both preferred ports taken: HTTPS skips the port HTTP got.
  ports.taken = {80, 443};
  const uint16_t http = 55000;
  EXPECT_EQ(find_free_port(443, std::span(&http, 1), ports.probe()), Result<uint16_t>(55001));
}

TEST(FindFreePort, ExcludedPreferredIsNeverProbed) {
  FakePorts ports;
  const uint16_t excluded[] = {443, 55000};
  EXPECT_EQ(find_free_port(443, excluded, ports.probe()), Result<uint16_t>(55001));
  EXPECT_EQ(ports.probed, (std::vector<uint16_t>{55001}));
}

TEST(FindFreePort, AllTaken) {
  FakePorts ports;
  auto r = find_free_port(80, {}, [&](uint16_t p) {
    ports.probed.push_back(p);
    return false;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, kNoFreePort);
  EXPECT_EQ(ports.probed.size(), 1001u);
  EXPECT_EQ(ports.probed.back(), 55999);
}

TEST(AddressTexts, DefaultPortsAreLeftOut) {
  const Ipv4Address ip{0xC0A84D02};
  EXPECT_EQ(format_http_share_address(ip, 80), "http://192.168.77.2");
  EXPECT_EQ(format_http_share_address(ip, 55000), "http://192.168.77.2:55000");
  EXPECT_EQ(format_mdns_share_address("nolvo-share.local", 80), "nolvo-share.local");
  EXPECT_EQ(format_mdns_share_address("nolvo-share.local", 55000), "nolvo-share.local:55000");
  EXPECT_EQ(format_https_share_address("192.168.77.2", 443), "https://192.168.77.2");
  EXPECT_EQ(format_https_share_address("192.168.77.2", 55001), "https://192.168.77.2:55001");
  EXPECT_EQ(mdns_host_name(), "nolvo-share.local");
}

}  // namespace
}  // namespace nolvo::lan_share
