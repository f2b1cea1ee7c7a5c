#include "base/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nolvo::url {
namespace {

struct HrefCase {
  std::string_view input;
  std::string_view href;
};

TEST(UrlParse, SerialisesSpecialUrlsByTheStandard) {
  const HrefCase cases[] = {
      {"  \x01http://Example.COM/a\t/b\n?c\r#d  ", "http://example.com/a/b?c#d"},
      {"HTTP://example.com", "http://example.com/"},
      {"http:example.com/x", "http://example.com/x"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:443/", "https://example.com/"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"https://example.com:00080/", "https://example.com:80/"},
      {"http://example.com:/", "http://example.com/"},
      {"http://user:pa:ss@example.com/", "http://user:pa%3Ass@example.com/"},
      {"http://a@b@example.com/", "http://a%40b@example.com/"},
      {"http://:@example.com/", "http://example.com/"},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"http://example.com/a/./b/../c/%2e%2E/d", "http://example.com/a/d"},
      {"http://example.com/a/..", "http://example.com/"},
      {"http://example.com/../../x", "http://example.com/x"},
      {"http://example.com/a b\"<>`{}^?q 'x\"#f `<>", "http://example.com/a%20b%22%3C%3E%60%7B%7D%5E?q%20%27x%22#f%20%60%3C%3E"},
      {"http://example.com/\xC3\xA9", "http://example.com/%C3%A9"},
      {"http://example.com/%zz%41", "http://example.com/%zz%41"},
      {"http://example.com?", "http://example.com/?"},
      {"http://example.com#", "http://example.com/#"},
      {"http://b\xC3\xBC" "cher.de/", "http://xn--bcher-kva.de/"},
      {"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/"},
      {"http://a_b.example/", "http://a_b.example/"},
      {"http://public.test\\@127.0.0.2:8080/", "http://public.test/@127.0.0.2:8080/"},
      {"http://.../", "http://.../"},
      {"http://1.2.3.09a/", "http://1.2.3.09a/"},  // "09a" is no number: a name
  };
  for (const auto& c : cases) {
    Result<Url> url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(UrlParse, BackslashEndsTheAuthority) {
  Result<Url> url = parse("http://public.test\\@127.0.0.2:8080/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host, Host{Domain{"public.test"}});
  EXPECT_EQ(url->username, "");
  EXPECT_FALSE(url->port.has_value());
  EXPECT_EQ(url->href().substr(std::string_view("http://public.test").size()), "/@127.0.0.2:8080/");
}

TEST(UrlParse, Ipv4HostsInEveryNumericForm) {
  const HrefCase cases[] = {
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://017700000001/", "http://127.0.0.1/"},
      {"http://0x7F000001/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://127.0.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.01/", "http://127.0.0.1/"},
      {"http://192.168.0.1./", "http://192.168.0.1/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://0/", "http://0.0.0.0/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "http://127.0.0.1/"},  // fullwidth digits
  };
  for (const auto& c : cases) {
    Result<Url> url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_TRUE(std::holds_alternative<Ipv4Address>(url->host)) << c.input;
  }
}

TEST(UrlParse, Ipv6HostsAreCompressed) {
  const HrefCase cases[] = {
      {"http://[::1]/", "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::ffff:10.0.0.1]/", "http://[::ffff:a00:1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]:8080/", "http://[2001:db8::1:0:0:1]:8080/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[1::]/", "http://[1::]/"},
      {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},
  };
  for (const auto& c : cases) {
    Result<Url> url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(UrlParse, RefusesMalformedUrls) {
  const std::string_view bad[] = {
      "",
      "example.com",
      "/relative",
      "http://",
      "https:",
      "http:///",
      "http://user@/",
      "http://exa mple.com/",
      "http://exa<mple.com/",
      "http://ex%00ample.com/",
      "http://ex%2Fample.com/",
      "http://*.example.com/",
      "https://*.example.com",
      "http://a*b.com/",
      "http://example.com:65536/",
      "http://example.com:99999999999999999999/",
      "http://example.com:8o/",
      "http://[::1/",
      "http://[::1:]/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[::1::]/",
      "http://[::127.0.0.01]/",
      "http://[::1.2.3]/",
      "http://[g::]/",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "http://1.2.3.256/",
      "http://4294967296/",
      "http://0x100000000/",
      "http://1.2.3.08/",
      "http://foo.0x/",
      "http://foo.09/",
      "http://xn--a.com/",
      "http://\xff\xfe.com/",
      "http://ex\xEF\xBC\x8F" "ample.com/",  // fullwidth solidus maps to '/'
  };
  for (std::string_view input : bad) {
    EXPECT_FALSE(parse(input).has_value()) << input;
  }
}

TEST(UrlParse, FullwidthNamesMapToAscii) {
  Result<Url> url = parse("http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C"
                          "\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94/");
  ASSERT_TRUE(url.has_value()) << url.error().message;
  EXPECT_EQ(url->host, Host{Domain{"localhost"}});
}

TEST(UrlParse, OtherSchemesStopAtTheScheme) {
  Result<Url> url = parse("FTP://example.com/file");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "ftp");
  EXPECT_FALSE(url->is_special());
  EXPECT_TRUE(std::holds_alternative<NoHost>(url->host));
  EXPECT_EQ(url->href(), "ftp://example.com/file");
  // Without a host they still parse, so a caller refuses them by scheme.
  EXPECT_EQ(parse("mailto:someone")->scheme, "mailto");
  EXPECT_EQ(parse("file:///etc/passwd")->scheme, "file");
}

TEST(UrlParse, ResolvesRelativeReferences) {
  Result<Url> base = parse("https://example.com:8443/a/b/c?q#f");
  ASSERT_TRUE(base.has_value());
  const HrefCase cases[] = {
      {"d", "https://example.com:8443/a/b/d"},
      {"../d", "https://example.com:8443/a/d"},
      {"/d", "https://example.com:8443/d"},
      {"\\d", "https://example.com:8443/d"},
      {"//other.test/x", "https://other.test/x"},
      {"\\\\other.test\\x", "https://other.test/x"},
      {"?z", "https://example.com:8443/a/b/c?z"},
      {"#g", "https://example.com:8443/a/b/c?q#g"},
      {"", "https://example.com:8443/a/b/c?q"},
      {"https:d", "https://example.com:8443/a/b/d"},
      {"https://x.test", "https://x.test/"},
      {"http:d", "http://d/"},
      {"http://127.0.0.1/", "http://127.0.0.1/"},
  };
  for (const auto& c : cases) {
    Result<Url> url = parse(c.input, &*base);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  EXPECT_EQ(parse("ftp://x/", &*base)->scheme, "ftp");
}

// Cases of the standard's own test data, against the base "http://example.org/foo/bar".
TEST(UrlParse, StandardTestDataCases) {
  Result<Url> base = parse("http://example.org/foo/bar");
  ASSERT_TRUE(base.has_value());
  const HrefCase cases[] = {
      {"http://f:21/ b ? d # e ", "http://f:21/%20b%20?%20d%20#%20e"},
      {"http://f:00000000000000/c", "http://f:0/c"},
      {"http::@c:29", "http://example.org/foo/:@c:29"},
      {"http://&a:foo(b]c@d:2/", "http://&a:foo(b%5Dc@d:2/"},
      {"http://::@c@d:2", "http://:%3A%40c@d:2/"},
      {"http://foo.com:b@d/", "http://foo.com:b@d/"},
      {"http://example.com/foo/%2e", "http://example.com/foo/"},
      {"http://example.com/foo/%2e%2", "http://example.com/foo/%2e%2"},
      {"http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar", "http://example.com/%2e.bar"},
      {"http://example.com////../..", "http://example.com//"},
      {"http://example.com/foo/bar//../..", "http://example.com/foo/"},
      {"http://example.com/foo/bar//..", "http://example.com/foo/bar/"},
      {"http://www/foo%2Ehtml", "http://www/foo%2Ehtml"},
      {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/"},
      {"http://[1:0::]", "http://[1::]/"},
      {"http://[0:1:0:1:0:1:0:1]", "http://[0:1:0:1:0:1:0:1]/"},
      {"http://[1:0:0:1:0:0:1:0]", "http://[1::1:0:0:1:0]/"},
      {"http://%30%78%63%30%2e%30%32%35%30.01", "http://192.168.0.1/"},
      {"http://%30%78%63%30%2e%30%32%35%30.01%2e", "http://192.168.0.1/"},
      {"/c:/foo/bar", "http://example.org/c:/foo/bar"},
      {"  \t", "http://example.org/foo/bar"},
      {"#\xCE\xB2", "http://example.org/foo/bar#%CE%B2"},
  };
  for (const auto& c : cases) {
    Result<Url> url = parse(c.input, &*base);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  for (std::string_view bad : {"http://f:b/c", "http://f: /c", "http://f:fifty-two/c",
                               "http://192.168.0.257", "http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com",
                               "http://:80/", "http://user:pass@/"}) {
    EXPECT_FALSE(parse(bad, &*base).has_value()) << bad;
  }
}

TEST(UrlParse, SerialisedTextParsesBackToItself) {
  const std::string_view inputs[] = {
      "http://u:p@[::ffff:1.2.3.4]:81/a/%2e%2E/b?x=1&y='#frag",
      "https://b\xC3\xBC" "cher.example./p%41th/",
      "http://0x7f.1/",
      "http://example.com/a b/..%2f../",
  };
  for (std::string_view input : inputs) {
    Result<Url> first = parse(input);
    ASSERT_TRUE(first.has_value()) << input;
    Result<Url> second = parse(first->href());
    ASSERT_TRUE(second.has_value()) << first->href();
    EXPECT_EQ(*second, *first) << input;
  }
}

TEST(UrlParse, PortOrDefault) {
  EXPECT_EQ(parse("http://a/")->port_or_default(), 80);
  EXPECT_EQ(parse("https://a/")->port_or_default(), 443);
  EXPECT_EQ(parse("https://a:80/")->port_or_default(), 80);
}

TEST(PercentDecode, KeepsLoneEscapesAndOptionallyPlus) {
  EXPECT_EQ(percent_decode("a+b%41%4a%4"), "a+bAJ%4");
  EXPECT_EQ(percent_decode("a+b%2B%", true), "a b+%");
  EXPECT_EQ(percent_decode("%zz%00%FF"), std::string("%zz\0\xFF", 5));
}

}  // namespace
}  // namespace nolvo::url
