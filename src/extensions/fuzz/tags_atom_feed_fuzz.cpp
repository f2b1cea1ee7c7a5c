// The tag feed text scan over arbitrary bytes: every name is non-empty and trimmed, and there
// are never more names than "<entry>" marks.

#include <string_view>
#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/extensions/github.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> tags = nolvo::extensions::parse_tags_atom_feed(text);
  size_t entries = 0;
  for (size_t at = text.find("<entry>"); at != std::string_view::npos; at = text.find("<entry>", at + 7)) ++entries;
  FUZZ_CHECK(tags.size() <= entries);
  for (const std::string& tag : tags) {
    FUZZ_CHECK(!tag.empty());
    FUZZ_CHECK(tag.front() != ' ' && tag.back() != ' ');
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return {bytes("<feed><entry><id>tag:github.com,2008:Repository/1/v1.0</id><title>v1.0</title></entry></feed>"),
          bytes("<entry><title> t </title></entry><entry><id>x/</id>"), bytes("<entry><id></id>"),
          bytes("<entry><entry><id>a/b</id>")};
}
