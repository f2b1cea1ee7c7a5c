// The raw-body finder over arbitrary text: never fails, a body it finds lies inside the text
// and is the decoding of the text there, and the text without it is what is left around it.

#include "base/base64.hpp"
#include "host/core/raw_body.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto body = nolvo::host::find_raw_body(text)) {
    FUZZ_CHECK(body->begin <= body->end && body->end <= text.size());
    FUZZ_CHECK(nolvo::base64_decode(text.substr(body->begin, body->end - body->begin)) == body->bytes);
    std::string rest = nolvo::host::without_raw_body(text, *body);
    FUZZ_CHECK(rest.size() == text.size() - (body->end - body->begin));
    FUZZ_CHECK(rest.substr(0, body->begin) == text.substr(0, body->begin));
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (std::string_view text : {R"({"op":"invoke","id":1,"cmd":"x","bytes":"AAE="})", R"({"a":[1,{"b":"]"}],"bytes":""})",
                                R"({"bytes":"AA\u0045"})", R"({"a\"":"bytes","bytes":"////"})", R"({"bytes":5})"}) {
    seeds.emplace_back(text.begin(), text.end());
  }
  return seeds;
}
