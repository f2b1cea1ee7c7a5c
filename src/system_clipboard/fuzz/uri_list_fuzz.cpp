// A text/uri-list over arbitrary bytes: every path is absolute and NUL-free, and writing the paths
// as a list reads back the same paths.

#include <string>
#include <string_view>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/system_clipboard/file_list_formats.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nolvo::system_clipboard;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> paths = parse_uri_list(text);
  for (const std::string& path : paths) {
    FUZZ_CHECK(path.starts_with('/'));
    FUZZ_CHECK(path.find('\0') == std::string::npos);
  }
  FUZZ_CHECK(parse_uri_list(build_uri_list(paths)) == paths);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return {bytes("# comment\r\nfile:///tmp/a%20b\r\nfile://localhost/x\r\nhttp://h/y\r\n"),
          bytes("file:///%E2%82%AC\nfile://other/z\n")};
}
