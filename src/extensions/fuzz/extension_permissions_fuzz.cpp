// Manifest permissions and the extensions storage file's custom programs, from outside texts:
// a clear answer, never a crash.

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/extensions/command_resolution.hpp"
#include "src/extensions/internal/http_rules.hpp"
#include "src/extensions/paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = nolvo::parse_json(text);
  if (!json) return 0;
  // Reached only with text that parses as JSON. The result must be one of two things: a list with
  // at least one host, or an error whose message opens with the fixed denial prefix. An empty list
  // would be neither grant nor refusal.
  if (auto hosts = nolvo::extensions::http_permission_hosts(*json)) {
    FUZZ_CHECK(!hosts->empty());
    // Every accepted host is a valid pattern.
    for (const std::string& host : *hosts) FUZZ_CHECK(nolvo::extensions::validate_http_host_pattern(host).has_value());
  } else {
    FUZZ_CHECK(hosts.error().message.starts_with("Access denied: "));
  }
  // The id matches "usedBy" in the fourth seed, so mutations of that seed start close to an
  // accepted custom path.
  for (const std::string& path : nolvo::extensions::custom_binary_paths(*json, "demo")) FUZZ_CHECK(!path.empty());
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // Padded hosts and a padded path start the trimming code off, and "{" covers the early return
  // for broken JSON.
  return {bytes(R"({"permissions":[{"name":"http","hosts":["https://a.example:*"," http://b:8080 "]}]})"),
          bytes(R"({"permissions":["http"]})"), bytes(R"({"permissions":[{"name":"http","hosts":[1]}]})"),
          bytes(R"({"sharedBinaries":{"f":{"source":"custom","usedBy":["demo"],"path":" /opt/ffmpeg "}}})"),
          bytes("[]"), bytes("{")};
}
