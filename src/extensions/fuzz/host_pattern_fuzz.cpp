// Host patterns and request URLs over arbitrary text: a pattern that parses has an http(s)
// scheme and a lower-case host without '*', and an admitted URL matches the pattern's host.

#include <string>
#include <string_view>
#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/extensions/internal/http_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Input "pattern\nurl": the pattern alone, then the URL against it.
  size_t cut = text.find('\n');
  std::string_view pattern_text = text.substr(0, cut);
  std::string_view url_text = cut == std::string_view::npos ? "https://example.com/" : text.substr(cut + 1);

  nolvo::Result<nolvo::extensions::HostPattern> pattern =
      nolvo::extensions::parse_http_host_pattern(pattern_text);
  if (pattern) {
    FUZZ_CHECK(pattern->scheme == "http" || pattern->scheme == "https");
    FUZZ_CHECK(!pattern->host.empty());
    FUZZ_CHECK(pattern->host.find('*') == std::string::npos);
    for (char c : pattern->host) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  } else {
    FUZZ_CHECK(!pattern.error().message.empty());
  }
  const std::vector<std::string> patterns = {std::string(pattern_text)};
  nolvo::Result<nolvo::url::Url> url = nolvo::extensions::check_http_request_url(url_text, &patterns);
  if (url) {
    FUZZ_CHECK(pattern.has_value());
    FUZZ_CHECK(url->host_text() == pattern->host);
    FUZZ_CHECK(url->scheme == pattern->scheme);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return {bytes("https://api.example.com\nhttps://api.example.com/x"),
          bytes("https://api.example.com:*\nhttps://api.example.com:9/"),
          bytes("http://[::1]:8080\nhttp://[0::1]:8080/"),
          bytes("https://*.example.com\nhttps://a.example.com/"),
          bytes("https://b\xC3\xBC" "cher.de:443/p\nhttps://xn--bcher-kva.de/")};
}
