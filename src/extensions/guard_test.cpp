/*
 * Exercises the public-target guard from plain URL text up to redirects and digests. The URL and
 * address tests call the free functions, which use the production policy and need no resolver. The
 * name and redirect tests share a fixture whose table resolver returns fixed addresses, so no
 * network is involved. Two of them build a second guard with another time limit or policy to show
 * that these belong to the guard instance.
 */
#include "src/extensions/guard.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/loopback_address_policy.hpp"
#include "testing/table_resolver.hpp"

namespace nolvo::extensions {
namespace {

using namespace std::chrono_literals;

// Spelled out instead of taken from `BlockedTargetError::kText`, so that a changed text in the
// header makes these tests fail.
constexpr std::string_view kBlocked = "Access denied: target host is not allowed";

// Folds both results into one string for table tests. The "ok " prefix keeps an accepted URL from
// being mistaken for an error text, and `href` shows the normalized form.
std::string outcome(std::string_view text) {
  Result<url::Url> url = check_public_download_url(text);
  return url ? "ok " + url->href() : url.error().message;
}

TEST(PublicDownloadUrl, RefusesInternalHosts) {
  const std::string_view refused[] = {
      "http://localhost/",
      "http://LocalHost/",
      "http://localhost./",
      "http://localhost.../x",
      "http://api.localhost/",
      "http://printer.local/",
      "http://printer.LOCAL./",
      "http://metadata/",
      "http://metadata.google.internal/computeMetadata/v1/",
      "http://.../",
      "http://./",
      "http://0x7f.1/",
      "http://2130706433/",
      "http://127.0.0.1/",
      "http://10.1.2.3/",
      "http://169.254.169.254/",
      "http://192.168.0.1/",
      "http://100.64.0.1/",
      "http://[::1]/",
      "http://[fe80::1]/",
      "http://[::ffff:127.0.0.1]/",
      "http://[64:ff9b::a00:1]/",
      "http://[2002:a00:1::]/",
      "http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F"
      "\xEF\xBD\x93\xEF\xBD\x94/",  // fullwidth "localhost"
      "http://LOCALHOST\xE3\x80\x82/",  // ideographic full stop
      "http://%6C%6F%63%61%6C%68%6F%73%74/",
      "http://127.0.0.1%2e/",
      "http://user:pw@[::1]:8080/",
  };
  for (std::string_view text : refused) EXPECT_EQ(outcome(text), kBlocked) << text;
  EXPECT_EQ(kCloudMetadataHost.size(), 24u);
}

TEST(PublicDownloadUrl, AcceptsPublicHostsWithoutLookingThemUp) {
  const std::pair<std::string_view, std::string_view> accepted[] = {
      {"http://198.18.0.1/", "http://198.18.0.1/"},
      {"https://8.8.8.8/", "https://8.8.8.8/"},
      {"http://[2001:4860::8888]/", "http://[2001:4860::8888]/"},
      {"http://[64:ff9b::808:808]/", "http://[64:ff9b::808:808]/"},
      {"https://Example.COM:443/a", "https://example.com/a"},
      {"http://localhost.example/", "http://localhost.example/"},
      {"http://public.test\\@127.0.0.2:8080/", "http://public.test/@127.0.0.2:8080/"},
      {"http://134744072/", "http://8.8.8.8/"},
  };
  for (auto [text, href] : accepted) EXPECT_EQ(outcome(text), "ok " + std::string(href)) << text;
}

TEST(PublicDownloadUrl, RefusesOtherSchemesAndMalformedUrls) {
  EXPECT_EQ(outcome("ftp://example.com/file"), "Only http and https URLs are allowed");
  EXPECT_EQ(outcome("file:///etc/passwd"), "Only http and https URLs are allowed");
  EXPECT_EQ(outcome("http://[::1/"), "Invalid URL 'http://[::1/': unclosed IPv6 address");
  EXPECT_EQ(outcome("not a url"), "Invalid URL 'not a url': relative URL without a base");
  // An empty host is already refused by the parser, so its text appears here and not "URL host is
  // required".
  EXPECT_EQ(outcome("https://"), "Invalid URL 'https://': empty host");
}

TEST(BlockedAddress, RangeBoundaries) {
  struct Case {
    std::string_view host;
    bool blocked;
  };
  const Case cases[] = {
      {"100.63.255.255", false}, {"100.64.0.0", true},      {"100.127.255.255", true},
      {"100.128.0.0", false},    {"172.15.255.255", false}, {"172.16.0.0", true},
      {"172.31.255.255", true},  {"172.32.0.0", false},     {"169.253.255.255", false},
      {"169.254.0.0", true},     {"192.0.0.255", true},     {"192.0.1.0", false},
      {"192.0.2.0", true},       {"198.51.100.255", true},  {"198.51.101.0", false},
      {"203.0.113.7", true},     {"223.255.255.255", false}, {"224.0.0.0", true},
      {"255.255.255.255", true}, {"0.0.0.0", true},         {"1.0.0.0", false},
      {"11.0.0.0", false},       {"9.255.255.255", false},  {"126.255.255.255", false},
      {"128.0.0.0", false},      {"198.17.255.255", false}, {"198.19.255.255", false},
      {"[::]", true},            {"[::1]", true},           {"[::2]", true},
      {"[::ffff:10.0.0.1]", true}, {"[::ffff:8.8.4.4]", false}, {"[::c0a8:1]", true},
      {"[::808:808]", false},    {"[64:ff9b:1::1]", true},  {"[64:ff9b:2::1]", false},
      {"[64:ff9b::8.8.8.8]", false}, {"[64:ff9b::127.0.0.1]", true}, {"[64:ff9b:0:0:1::]", false},
      {"[2002:808:808::]", false}, {"[2002:c0a8:1::]", true}, {"[2001:0:1::1]", true},
      {"[2001:db8::1]", true},   {"[2001:1::1]", false},    {"[2001:db9::1]", false},
      {"[fc00::]", true},        {"[fdff::1]", true},       {"[fe00::1]", false},
      {"[fe80::1]", true},       {"[febf::1]", true},       {"[fec0::1]", true},
      {"[feff::1]", true},       {"[ff02::1]", true},       {"[2606:4700::1111]", false},
  };
  for (const Case& c : cases) {
    Result<url::Url> url = url::parse("http://" + std::string(c.host) + "/");
    ASSERT_TRUE(url.has_value()) << c.host;
    // The table may hold address literals only: a host that parsed as a name would make the second
    // `std::get` throw.
    IpAddress address = std::holds_alternative<Ipv4Address>(url->host)
                            ? IpAddress{std::get<Ipv4Address>(url->host)}
                            : IpAddress{std::get<Ipv6Address>(url->host)};
    EXPECT_EQ(is_blocked_ip(address), c.blocked) << c.host;
    // Runs the same address through the whole URL check, so the address function and the URL guard
    // cannot drift apart.
    EXPECT_EQ(outcome(url->href()) == kBlocked, c.blocked) << c.host;
  }
}

class PublicHostResolverTest : public ::testing::Test {
 protected:
  PublicHostResolverTest() {
    resolver.add("mixed.test", {{Ipv4Address{0x08080808}, Ipv4Address{0xC0A80001}}});
    resolver.add("public.test",
                 {{Ipv4Address{0x08080808}, Ipv6Address{{0x2606, 0x4700, 0, 0, 0, 0, 0, 0x1111}}}});
    resolver.add("v6-private.test", {{Ipv6Address{{0xfd00, 0, 0, 0, 0, 0, 0, 1}}}});
    resolver.add("loopback.test", {{Ipv4Address{0x7F000001}}});
    resolver.add("slow.test", {{Ipv4Address{0x08080808}}, 5s});
  }

  // Must stay declared before `guard`, which refers to it: members are built in this order and
  // destroyed in reverse.
  testing::TableResolver resolver;
  PublicTargetGuard guard{resolver};
};

TEST_F(PublicHostResolverTest, HandsOverEveryAddressOfAPublicName) {
  PublicLookup found = guard.resolve_public_host("public.test");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size(), 2u);
  EXPECT_EQ(found->front(), IpAddress{Ipv4Address{0x08080808}});
}

TEST_F(PublicHostResolverTest, OneBlockedAddressRefusesTheWholeName) {
  // mixed.test lists its public address first, so a check that stopped at the first address would
  // let it through.
  for (std::string_view name : {"mixed.test", "v6-private.test", "loopback.test"}) {
    PublicLookup found = guard.resolve_public_host(name);
    ASSERT_FALSE(found.has_value()) << name;
    EXPECT_TRUE(std::holds_alternative<BlockedTargetError>(found.error())) << name;
    EXPECT_EQ(to_string(found.error()), kBlocked);
  }
}

TEST_F(PublicHostResolverTest, TimeOutAndResolverErrors) {
  // The 20 ms limit runs out long before the 5 s entry of slow.test.
  PublicTargetGuard quick(PublicTargetGuard::ForTesting{}, resolver, public_address_policy(), 20ms);
  PublicLookup slow = quick.resolve_public_host("slow.test");
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(to_string(slow.error()), "Timed out resolving host 'slow.test'");

  resolver.missing_text = "failed to lookup address information: Temporary failure";
  PublicLookup missing = guard.resolve_public_host("unknown.test");
  ASSERT_FALSE(missing.has_value());
  // An ordinary lookup failure must not carry the marker, because the marker turns a retryable
  // connection error into a final one.
  EXPECT_FALSE(std::holds_alternative<BlockedTargetError>(missing.error()));
  EXPECT_EQ(to_string(missing.error()), resolver.missing_text);
}

TEST_F(PublicHostResolverTest, TheTestPolicyAdmitsExactlyTheLoopbackAddress) {
  testing::LoopbackAddressPolicy loopback;
  PublicTargetGuard test_guard(PublicTargetGuard::ForTesting{}, resolver, loopback, 1s);
  EXPECT_TRUE(test_guard.resolve_public_host("loopback.test").has_value());
  EXPECT_TRUE(test_guard.check_url("http://127.0.0.1:8080/file").has_value());
  EXPECT_EQ(test_guard.check_url("http://127.0.0.2/").error().message, kBlocked);
  EXPECT_EQ(test_guard.check_url("http://localhost/").error().message, kBlocked);
  EXPECT_FALSE(test_guard.resolve_public_host("mixed.test").has_value());
  // The production guard still refuses it.
  EXPECT_EQ(guard.check_url("http://127.0.0.1:8080/file").error().message, kBlocked);
}

TEST_F(PublicHostResolverTest, RedirectsAreCheckedAndCounted) {
  // `visited` includes the first URL, so a value of 9 asks for the ninth redirect, the last one
  // allowed.
  for (size_t visited = 1; visited <= 9; ++visited) {
    auto next = guard.check_redirect_target("https://cdn.example.com/" + std::to_string(visited), visited);
    ASSERT_TRUE(next.has_value()) << visited;
  }
  auto tenth = guard.check_redirect_target("https://cdn.example.com/10", 10);
  ASSERT_FALSE(tenth.has_value());
  EXPECT_EQ(to_string(tenth.error()), "too many redirects");
  EXPECT_FALSE(std::holds_alternative<BlockedTargetError>(tenth.error()));

  // A wrong scheme or a malformed URL also comes back as the blocked marker here, unlike in
  // `check_url`, which reports them with their own texts.
  for (std::string_view target : {"http://10.0.0.1/", "http://[::1]/", "ftp://x/", "http://[::1"}) {
    auto hop = guard.check_redirect_target(target, 1);
    ASSERT_FALSE(hop.has_value()) << target;
    EXPECT_TRUE(std::holds_alternative<BlockedTargetError>(hop.error())) << target;
  }

  const url::Url current = *url::parse("https://example.com/a/b");
  EXPECT_EQ(guard.check_redirect_target("../c?d", current, 1)->href(), "https://example.com/c?d");
  EXPECT_EQ(guard.check_redirect_target("//cdn.example.net/x", current, 1)->href(),
            "https://cdn.example.net/x");
  for (std::string_view location : {"//127.0.0.1/", "http:\\\\[::1]/", "//[::1", "//0x7f.1"}) {
    auto hop = guard.check_redirect_target(location, current, 1);
    ASSERT_FALSE(hop.has_value()) << location;
    EXPECT_TRUE(std::holds_alternative<BlockedTargetError>(hop.error())) << location;
  }
  EXPECT_EQ(to_string(guard.check_redirect_target("/x", current, 10).error()), "too many redirects");
}

TEST(DownloadIntegrity, AcceptsEitherSpellingOfTheDigest) {
  const std::string_view bytes = "abc";
  const std::string hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_TRUE(verify_sha256_integrity(bytes, std::nullopt).has_value());
  EXPECT_TRUE(verify_sha256_integrity(bytes, "sha256:" + upper).has_value());
  EXPECT_TRUE(verify_sha256_integrity(bytes, hex).has_value());
  EXPECT_TRUE(verify_sha256_integrity(bytes, " \t" + upper + "\n").has_value());
  EXPECT_TRUE(verify_download_integrity(sha256(bytes), "sha256:" + hex).has_value());

  // Only the digits ignore case, not the prefix. "SHA256:" is therefore kept as part of the
  // expected digest, lowercased in the message, which is why the prefix appears twice.
  Result<void> wrong_prefix = verify_sha256_integrity(bytes, "SHA256:" + hex);
  ASSERT_FALSE(wrong_prefix.has_value());
  EXPECT_EQ(wrong_prefix.error().message,
            "Integrity verification failed: expected sha256:sha256:" + hex + ", got sha256:" + hex);

  // The digest is given in upper case but reported in lower case, so both halves of the message
  // can be compared by eye.
  Result<void> mismatch = verify_sha256_integrity("abd", "sha256:" + upper);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message, "Integrity verification failed: expected sha256:" + hex +
                                          ", got sha256:" + to_hex(sha256("abd").data(), 32));
}

}  // namespace
}  // namespace nolvo::extensions
