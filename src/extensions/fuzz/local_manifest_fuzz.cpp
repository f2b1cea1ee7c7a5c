// package.json texts of a local extension folder: a clear answer, never a crash.

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/extensions/install.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto package = nolvo::extensions::parse_local_extension_package(text);
  if (!package) return 0;
  // What was read writes back and reads again the same.
  nlohmann::json again = {{"id", package->id}, {"version", package->version}};
  if (package->name) again["name"] = *package->name;
  auto reread = nolvo::extensions::parse_local_extension_package(again.dump());
  FUZZ_CHECK(reread && reread->id == package->id && reread->version == package->version &&
             reread->name == package->name);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return {bytes(R"({"id":"demo"})"), bytes(R"({"id":"demo","version":"1.0","name":"Demo"})"),
          bytes(R"({"id":7,"version":3})"), bytes("[1,2]"), bytes("{"), bytes(R"({"id":"a/b","name":null})")};
}
