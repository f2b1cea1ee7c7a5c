/*
 * Pins down the request rules with tables of inputs and exact results, including the full error
 * texts. Patterns are covered twice: by their parsed form, and by which URLs they admit when used
 * through the request check. The later cases cover methods, limits and the header rules, mostly at
 * their edges.
 */
#include "src/extensions/internal/http_rules.hpp"

#include <gtest/gtest.h>

namespace nolvo::extensions {
namespace {

// Folds the outcome into one string, so a refusal is compared by its exact message. It takes the
// list by reference and so cannot pass a null one; that case calls the function directly.
std::string check(std::string_view url, const std::vector<std::string>& patterns) {
  Result<url::Url> checked = check_http_request_url(url, &patterns);
  return checked ? "ok" : checked.error().message;
}

// Written out again here instead of using the library's constant, so a change to the refusal text
// makes these checks fail.
constexpr std::string_view kBlockedText = "Access denied: target host is not allowed";

TEST(HostPattern, ParsesSchemeHostAndPort) {
  struct Case {
    std::string_view text;
    HostPattern pattern;
  };
  // Port 443 vanishes under https, where it is the default, but stays under http. In "0x7f.1" the
  // hex part is the first byte of an IPv4 address and the 1 fills the other three, giving
  // 127.0.0.1. Path, query and surrounding blanks leave no trace.
  const Case cases[] = {
      {"https://API.Example.com", {"https", "api.example.com", std::nullopt}},
      {"  https://api.example.com/v1/path?q#f ", {"https", "api.example.com", std::nullopt}},
      {"https://api.example.com:443", {"https", "api.example.com", std::nullopt}},
      {"https://api.example.com:8443", {"https", "api.example.com", 8443}},
      {"http://api.example.com:443", {"http", "api.example.com", 443}},
      {"https://api.example.com:*", {"https", "api.example.com", std::nullopt}},
      {"http://[::1]:*", {"http", "[::1]", std::nullopt}},
      {"http://[2001:DB8::1]:8080", {"http", "[2001:db8::1]", 8080}},
      {"http://0x7f.1", {"http", "127.0.0.1", std::nullopt}},
  };
  for (const Case& c : cases) {
    Result<HostPattern> pattern = parse_http_host_pattern(c.text);
    // Must be an ASSERT, since the next check dereferences the result.
    ASSERT_TRUE(pattern.has_value()) << c.text << ": " << pattern.error().message;
    EXPECT_EQ(*pattern, c.pattern) << c.text;
    EXPECT_TRUE(validate_http_host_pattern(c.text).has_value());
  }
}

TEST(HostPattern, RefusesMalformedPatterns) {
  // The wildcard port counts only at the very end, so a slash after ":*" leaves the '*' for the
  // URL parser to reject. The quoted text keeps its leading blank, because messages show the
  // pattern as it was given.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  ", "HTTP host pattern cannot be empty"},
      {"https://*.example.com", "Invalid HTTP host pattern 'https://*.example.com': invalid domain character"},
      {"https://example.com:*/", "Invalid HTTP host pattern 'https://example.com:*/': invalid port number"},
      {" example.com", "Invalid HTTP host pattern ' example.com': relative URL without a base"},
      {"ftp://example.com", "HTTP host patterns must use http or https"},
      {"mailto:someone", "HTTP host patterns must use http or https"},
  };
  for (auto [text, error] : cases) {
    Result<HostPattern> pattern = parse_http_host_pattern(text);
    ASSERT_FALSE(pattern.has_value()) << text;
    EXPECT_EQ(pattern.error().message, error);
    // The verdict-only function has to pass on the same message as the full parse.
    EXPECT_EQ(validate_http_host_pattern(text).error().message, error);
  }
}

TEST(HttpRequestUrl, PatternsAdmitExactHostsAndPorts) {
  // Without a port the pattern admits any port, but the scheme and the whole host must still be
  // equal: neither a subdomain nor the parent domain matches.
  const std::vector<std::string> any_port = {"https://api.example.com"};
  EXPECT_EQ(check("https://api.example.com/x", any_port), "ok");
  EXPECT_EQ(check("https://API.example.com:9000/x", any_port), "ok");
  EXPECT_EQ(check("https://sub.api.example.com/", any_port), kBlockedText);
  EXPECT_EQ(check("http://api.example.com/", any_port), kBlockedText);
  EXPECT_EQ(check("https://example.com/", any_port), kBlockedText);

  const std::vector<std::string> one_port = {"https://api.example.com:8443"};
  EXPECT_EQ(check("https://api.example.com:8443/", one_port), "ok");
  // A URL without a port counts as 443 here, which differs from 8443.
  EXPECT_EQ(check("https://api.example.com/", one_port), kBlockedText);
  EXPECT_EQ(check("https://api.example.com:8444/", one_port), kBlockedText);

  const std::vector<std::string> default_port = {"https://api.example.com:443"};
  // The parser drops 443 as the https default, so this pattern ends up without a port and admits
  // 1234 as well.
  EXPECT_EQ(check("https://api.example.com:1234/", default_port), "ok");

  const std::vector<std::string> http_443 = {"http://api.example.com:443"};
  EXPECT_EQ(check("http://api.example.com:443/", http_443), "ok");
  // Under http the 443 is kept, while this URL's effective port is 80.
  EXPECT_EQ(check("http://api.example.com/", http_443), kBlockedText);
  EXPECT_EQ(check("https://api.example.com:443/", http_443), kBlockedText);

  const std::vector<std::string> wildcard = {"http://localhost:*"};
  // 65535 is the highest port there is, and the host is matched whatever its case.
  EXPECT_EQ(check("http://LOCALHOST:65535/", wildcard), "ok");

  const std::vector<std::string> v6 = {"http://[::1]:8080"};
  // Both spellings of the address are reduced to "[::1]" by the parser before they are compared.
  EXPECT_EQ(check("http://[0:0::1]:8080/", v6), "ok");

  // A malformed entry is skipped, a later good one still admits.
  const std::vector<std::string> mixed = {"https://*.example.com", "", "https://api.example.com"};
  EXPECT_EQ(check("https://api.example.com/", mixed), "ok");
}

TEST(HttpRequestUrl, Refusals) {
  const std::vector<std::string> malformed = {"https://*.example.com", "ftp://x", "  ", "https://a:*/"};
  for (std::string_view url : {"https://example.com/", "https://a/", "http://x/"}) {
    EXPECT_EQ(check(url, malformed), kBlockedText) << url;
  }
  const std::vector<std::string> patterns = {"https://api.example.com"};
  EXPECT_EQ(check("ftp://api.example.com/", patterns), "Only http and https URLs are allowed");
  // A URL that does not parse is reported as such before the list is looked at.
  EXPECT_EQ(check("https://", patterns), "Invalid URL 'https://': empty host");
  // The braces make an empty list, which has a message of its own, distinct from the null list
  // below.
  EXPECT_EQ(check("https://api.example.com/", {}), "Access denied: HTTP host allowlist is empty");
  EXPECT_EQ(check_http_request_url("https://api.example.com/", nullptr).error().message,
            "Access denied: HTTP host allowlist is required");
}

TEST(HttpMethod, AcceptsTheSixMethods) {
  EXPECT_EQ(parse_http_method(std::nullopt).value(), "GET");
  // Blanks and tabs around the name are trimmed before it is upper-cased.
  EXPECT_EQ(parse_http_method(" patch\t").value(), "PATCH");
  for (std::string_view m : {"GET", "put", "Post", "HEAD", "PATCH", "delete"}) {
    EXPECT_TRUE(parse_http_method(m).has_value()) << m;
  }
  EXPECT_EQ(parse_http_method("TRACE").error().message, "Unsupported HTTP method: TRACE");
  EXPECT_EQ(parse_http_method(" options ").error().message, "Unsupported HTTP method: OPTIONS");
  // An empty string is not the same as an absent method: it does not fall back to GET.
  EXPECT_EQ(parse_http_method("").error().message, "Unsupported HTTP method: ");
  // Only the ends are trimmed, so a blank inside the name stays and nothing matches.
  EXPECT_EQ(parse_http_method("GET ME").error().message, "Unsupported HTTP method: GET ME");
}

TEST(RequestLimits, TimeOutAndBodySize) {
  using std::chrono::milliseconds;
  EXPECT_EQ(request_timeout(std::nullopt), milliseconds(30'000));
  // Zero is raised to the 1 ms minimum; it does not mean "no time-out".
  EXPECT_EQ(request_timeout(0), milliseconds(1));
  EXPECT_EQ(request_timeout(120'000), milliseconds(120'000));
  EXPECT_EQ(request_timeout(500'000), milliseconds(120'000));
  // Would turn negative if it were converted to milliseconds before being clamped.
  EXPECT_EQ(request_timeout(UINT64_MAX), milliseconds(120'000));
  // The limit is 10 * 1024 * 1024 bytes and is itself allowed; one byte more fails.
  EXPECT_TRUE(check_request_body_size(10'485'760).has_value());
  EXPECT_EQ(check_request_body_size(10'485'761).error().message,
            "HTTP request body exceeds maximum size of 10485760 bytes");
}

TEST(RequestHeaders, ForbiddenNames) {
  for (std::string_view name : {"Cookie", " HOST ", "Content-Length", "cookie"}) {
    EXPECT_TRUE(is_forbidden_request_header(name)) << name;
  }
  // Names are compared whole, so "Hosts" and "Set-Cookie" pass although they contain a forbidden
  // name.
  for (std::string_view name : {"Authorization", "X-Custom", "", "Hosts", "Set-Cookie"}) {
    EXPECT_FALSE(is_forbidden_request_header(name)) << name;
  }
}

TEST(ResponseHeaders, KeepsTheLastVisibleValue) {
  // The pairs differ in case to show that they fall under one lower-case key. 0x80 and 0x7F lie
  // just outside the visible range and '~' is its last byte, while tab is the one control
  // character let through.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"X-Twice", "first"},
      {"x-twice", "second"},
      {"X-Binary", "caf\x80"},
      {"X-Tab", "a\tb ~"},
      {"X-Kept", "good"},
      {"x-kept", "bad\x7f"},
      {"X-Newline", "a\r\nb"},
  };
  std::map<std::string, std::string> collected = collect_response_headers(headers);
  // "x-kept" holds the first value: its second one contains 0x7F and is dropped, which must not
  // remove the good value before it.
  const std::map<std::string, std::string> expected = {
      {"x-twice", "second"}, {"x-tab", "a\tb ~"}, {"x-kept", "good"}};
  EXPECT_EQ(collected, expected);
}

}  // namespace
}  // namespace nolvo::extensions
