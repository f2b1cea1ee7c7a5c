// Release list bodies over arbitrary bytes: every kept release has a version-number tag, the
// selection never offers a release scored at or below the current version.

#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/app_updater/internal/release_check.hpp"

// One input plays two parts: the whole of it is the response body, made valid UTF-8 first, and its
// first 64 raw bytes are the current version. `substr` accepts inputs shorter than that, the empty
// one included.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto releases = nolvo::app_updater::parse_github_releases(nolvo::unicode::lossy_utf8(bytes));
  for (const auto& release : releases) FUZZ_CHECK(nolvo::app_updater::is_release_tag(release.tag_name));
  const uint64_t current = nolvo::app_updater::version_score(bytes.substr(0, 64));
  for (bool portable : {false, true}) {
    auto chosen = nolvo::app_updater::select_update_release(releases, bytes.substr(0, 64), portable);
    if (chosen) FUZZ_CHECK(chosen->score > current);
  }
  return 0;
}

// Starting points for different paths: a release with an installer, a pre-release with a portable
// archive, an error object in place of a list, a version number too large for 64 bits, and arrays
// that are never closed.
std::vector<std::vector<uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return {bytes(R"([{"draft":false,"tag_name":"v2.4.0","html_url":"h","assets":[{"name":"a-setup.exe","browser_download_url":"u"}]}])"),
          bytes(R"([{"draft":false,"tag_name":"2.4.0-beta.2","assets":[{"name":"x-windows-portable.zip","browser_download_url":"u"}]}])"),
          bytes(R"({"message":"Not Found"})"), bytes("2.3.0-rc.99999999999999999999999"), bytes("[[[[[[[[[[")};
}
