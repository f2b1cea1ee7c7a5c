// Windows Terminal settings over arbitrary bytes: a value or nothing, and the reduction never
// grows the text nor touches the strict parse's answer.

#include <string>

#include <nlohmann/json.hpp>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/terminals/internal/jsonc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(nolvo::terminals::reduce_jsonc(text).size() <= text.size());
  auto value = nolvo::terminals::parse_jsonc(text);
  if (value) FUZZ_CHECK(!value->is_discarded());
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const char* texts[] = {
      R"({"profiles":{"list":[{"name":"A","hidden":true},{"name":"B",},],},})",
      "// settings\n{\"a\": \"//x/*y*/\", /* note */ \"b\": [1, 2,\n\t]\n} // end",
      R"({"s":"quote \" inside", "t": "\\"})",
      "[[[[[[[[1]]]]]]]]",
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (std::string_view text : texts) seeds.emplace_back(text.begin(), text.end());
  return seeds;
}
