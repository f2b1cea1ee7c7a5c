// x-special/gnome-copied-files over arbitrary bytes: a parsed list is rebuilt into text that
// parses to the same intent and paths.

#include <string>
#include <string_view>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/system_clipboard/file_list_formats.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nolvo::system_clipboard;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_gnome_copied_files(text);
  if (!parsed) return 0;
  for (const std::string& path : parsed->paths) FUZZ_CHECK(path.starts_with('/'));
  auto again = parse_gnome_copied_files(build_gnome_copied_files(parsed->cut, parsed->paths));
  FUZZ_CHECK(again && again->cut == parsed->cut && again->paths == parsed->paths);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return {bytes("cut\nfile:///tmp/a\nfile:///tmp/b%0Ac"), bytes("x-special/nautilus-clipboard\ncopy\nfile:///x\n")};
}
