// Sums damaged "meta.json" texts as the watcher does: any chunking gives the sum of the whole.

#include <string_view>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/directory/internal/file_watcher.hpp"

using namespace obrinda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto whole = directory::meta_file_checksum(text);
  directory::LineChecksum chunked;
  // The first byte picks a step from 1 to 7: a text starting with "{", byte 123, is fed 5 bytes at
  // a time. Empty input has no first byte to read, hence the fixed 1.
  const std::size_t step = size == 0 ? 1 : 1 + data[0] % 7;
  for (std::size_t at = 0; at < size; at += step) chunked.feed(text.substr(at, step));
  FUZZ_CHECK(chunked.finish() == whole);
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // The seeds mix line endings, a lone carriage return, empty lines and a byte that is not valid
  // UTF-8.
  return {bytes("{\r\n  \"opstamp\": 1\r\n}\r\n"), bytes("a\rb\n\xff\n"), bytes("\n\n\r")};
}
