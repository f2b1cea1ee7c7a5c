// The key-file reader (index.theme, settings.ini) over arbitrary bytes: never fails, and a
// value it answers is free of line breaks and surrounding blanks.

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "platform/internal/key_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nolvo::platform::KeyFile file = nolvo::platform::KeyFile::parse(text);
  // Fixed names, so 4 groups times 5 keys give 20 lookups per input; the empty group and key check
  // that blank names are answered like the others.
  for (std::string_view group : {"Icon Theme", "Settings", "16x16/apps", ""}) {
    for (std::string_view key : {"Directories", "Inherits", "Size", "gtk-icon-theme-name", ""}) {
      if (std::optional<std::string_view> value = file.get(group, key)) {
        FUZZ_CHECK(value->find('\n') == std::string_view::npos);
        // The empty test comes first because front() and back() on an empty view are undefined.
        // Only the space character counts as a blank here, so a tab at either end passes.
        FUZZ_CHECK(value->empty() || (value->front() != ' ' && value->back() != ' '));
      }
    }
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  // The second seed mixes a CRLF ending, blanks around '=', both comment signs and a group header
  // without its closing bracket.
  for (std::string_view text : {
           "[Icon Theme]\nName=T\nInherits=hicolor, other\nDirectories=16x16/apps,scalable/apps\n\n"
           "[16x16/apps]\nSize=16\nScale=2\nType=Fixed\n",
           "# comment\n[Settings]\ngtk-icon-theme-name = Papirus\r\n;x\n[broken\nk=v\n",
       }) {
    seeds.emplace_back(text.begin(), text.end());
  }
  return seeds;
}
