// The manifest XML reader over arbitrary bytes: never crashes, and a document it accepts nests
// no deeper than its bound.

#include <algorithm>
#include <string_view>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "platform/xml_reader.hpp"

namespace {

// Counts levels with the element itself as 1, so a leaf gives 1 and <a><b/></a> gives 2. It
// recurses once per level, so its stack use follows the nesting the parser let through.
size_t depth(const nolvo::platform::XmlElement& element) {
  size_t deepest = 0;
  for (const auto& child : element.children) deepest = std::max(deepest, depth(child));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (nolvo::Result<nolvo::platform::XmlElement> root = nolvo::platform::parse_xml(text)) {
    // The root counts as a level, so a document nested exactly kMaxXmlDepth deep still passes.
    FUZZ_CHECK(depth(*root) <= nolvo::platform::kMaxXmlDepth);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  // The seeds cover prefixed names, a DOCTYPE that declares an entity, both quote styles, CDATA, a
  // comment and a processing instruction.
  for (std::string_view text : {
           "<?xml version=\"1.0\"?><Package xmlns:d=\"u\"><Extensions><d:FileExplorerContextMenus>"
           "<d:ItemType Type=\".txt\"><d:Verb Id=\"a\" Clsid=\"{11111111-2222-3333-4444-555555555555}\"/>"
           "</d:ItemType></d:FileExplorerContextMenus></Extensions></Package>",
           "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>",
           "<a b='1' c=\"2\"><![CDATA[x]]><!-- c --><?pi x?></a>",
       }) {
    seeds.emplace_back(text.begin(), text.end());
  }
  return seeds;
}
