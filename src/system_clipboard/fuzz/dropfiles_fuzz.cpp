// A DROPFILES block over arbitrary bytes: every name is valid UTF-8, non-empty and without NUL,
// and a list rebuilt from the names reads back the same.

#include <span>
#include <string>

#include "base/unicode.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/system_clipboard/file_list_formats.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nolvo::system_clipboard;
  std::vector<std::string> names = read_dropfiles(std::span<const uint8_t>(data, size));
  for (const std::string& name : names) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find('\0') == std::string::npos);
    FUZZ_CHECK(nolvo::unicode::is_valid_utf8(name));
  }
  FUZZ_CHECK(read_dropfiles(build_dropfiles(names)) == names);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  using namespace nolvo::system_clipboard;
  std::vector<std::string> two = {"C:\\a.txt", "C:\\b"};
  std::vector<uint8_t> narrow = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 'b', 0, 0};
  return {build_dropfiles(two), narrow};
}
