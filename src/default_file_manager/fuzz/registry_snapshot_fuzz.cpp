// The registry snapshot reader over arbitrary bytes: an error or a record, and a record written
// back reads as the same record.

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/default_file_manager/internal/registry_snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace dfm = nolvo::default_file_manager;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto snapshot = dfm::parse_registry_snapshot(text);
  // Rejected input is a normal outcome; the harness looks for crashes and for records that change
  // on a round trip.
  if (!snapshot) return 0;
  (void)dfm::validate_registry_snapshot(*snapshot);
  // The validator's verdict is ignored above, so records it would refuse are round-tripped too.
  // Serializing may fail, and then there is nothing to compare.
  auto written = dfm::serialize_registry_snapshot(*snapshot);
  if (written) {
    auto again = dfm::parse_registry_snapshot(*written);
    FUZZ_CHECK(again && *again == *snapshot);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  namespace dfm = nolvo::default_file_manager;
  std::vector<std::vector<uint8_t>> seeds;
  auto snapshot = dfm::new_registry_snapshot("/bin/x", dfm::empty_registry_roots());
  snapshot.original_keys[0].existed = true;
  // Two bytes, the second a zero, so the seed exercises data that a C string would cut short.
  snapshot.original_keys[0].values = {{"", "REG_SZ", std::string("a\0", 2)}};
  std::string text = *dfm::serialize_registry_snapshot(snapshot);
  seeds.emplace_back(text.begin(), text.end());
  // Repeats "version" so that the fuzzer starts next to duplicate-key handling.
  std::string_view dup = R"({"version":1,"version":1,"created_at_unix_seconds":0,"executable_path":"",)"
                         R"("original_keys":[],"owned_keys":[]})";
  seeds.emplace_back(dup.begin(), dup.end());
  return seeds;
}
