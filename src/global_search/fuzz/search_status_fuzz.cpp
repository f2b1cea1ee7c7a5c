// The strict reader of "status.json" over arbitrary bytes: it answers a record or nothing, and
// a record it accepts writes back to text it reads as the same record.

#include <string_view>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/global_search/internal/status.hpp"

using nolvo::global_search::parse_search_meta;
using nolvo::global_search::serialize_search_meta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto meta = parse_search_meta(text);
  if (!meta) return 0;
  auto again = parse_search_meta(serialize_search_meta(*meta));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *meta);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  auto add = [&](std::string_view s) { seeds.emplace_back(s.begin(), s.end()); };
  add(serialize_search_meta({}));
  add(R"({"schema_version":1,"indexed_item_count":3,"last_scan_outcome":{"failed":null},"x":[{"y":1}]})");
  add(R"([1,3,1,"completed","idle",1,2,1,5,"e",["C:/","D:/"]])");
  add(R"({"indexed_item_count":3,"indexed_item_count":3,"schema_version":1})");
  return seeds;
}
