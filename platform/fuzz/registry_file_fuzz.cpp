// The registry file reader over arbitrary bytes: an error or canonical text, and canonical text
// reads back to itself.

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "platform/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto text = nolvo::platform::canonical_registry_text(bytes);
  // Rejected input ends the run without a check; only accepted text is canonicalised a second
  // time.
  if (text) {
    auto again = nolvo::platform::canonical_registry_text(*text);
    // `again` is tested before it is dereferenced, so canonical text that is refused on the second
    // pass fails the check too.
    FUZZ_CHECK(again && *again == *text);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  // The first two literals join into one nested tree. The others hold value names differing only
  // in case, and a subkey name containing a backslash.
  for (std::string_view text : {
           R"({"format":1,"root":{"values":[{"name":"","type":32,"data":[0,255]}],)"
           R"("subkeys":[{"name":"Software","values":[],"subkeys":[{"name":"x","values":[],"subkeys":[]}]}]}})",
           R"({"format":1,"root":{"values":[{"name":"a","type":1,"data":[]},{"name":"A","type":1,"data":[]}],"subkeys":[]}})",
           R"({"format":1,"root":{"values":[],"subkeys":[{"name":"a\\b","values":[],"subkeys":[]}]}})",
       }) {
    seeds.emplace_back(text.begin(), text.end());
  }
  return seeds;
}
