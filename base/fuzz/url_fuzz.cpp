// The URL parser over arbitrary text: it never crashes, and a parsed URL's serialisation parses
// back to the same URL (what the HTTP layer connects to is what the guard checked).

#include <string>
#include <string_view>

#include "base/url.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte picks a base, so relative resolution is exercised too.
  static const nolvo::Result<nolvo::url::Url> base = nolvo::url::parse("https://u:p@b.test:8443/a/b?q#f");
  const nolvo::url::Url* with_base = nullptr;
  if (!text.empty() && (static_cast<unsigned char>(text[0]) & 1)) {
    with_base = &*base;
    text.remove_prefix(1);
  }
  nolvo::Result<nolvo::url::Url> url = nolvo::url::parse(text, with_base);
  if (!url) {
    FUZZ_CHECK(!url.error().message.empty());
    return 0;
  }
  std::string href = url->href();
  nolvo::Result<nolvo::url::Url> again = nolvo::url::parse(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == href);
  if (url->is_special()) {
    FUZZ_CHECK(!std::holds_alternative<nolvo::url::NoHost>(url->host));
    FUZZ_CHECK(url->host_text().find('*') == std::string::npos);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return {bytes("\x00http://user:pass@Example.COM:8080/a/./b/../c?x=1#y"),
          bytes("\x00http://0x7f.1/"),
          bytes("\x00https://[::ffff:10.0.0.1]/"),
          bytes("\x00http://b\xC3\xBC" "cher.de/\xC3\xA9"),
          bytes("\x00http://public.test\\@127.0.0.2:8080/"),
          bytes("\x01../x?y#z"),
          bytes("\x01//other.test\\p"),
          bytes("\x00" "ftp://x/")};
}
