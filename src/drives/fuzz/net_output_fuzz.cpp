// The drive letter taken from net's report over arbitrary bytes: a single word of the text,
// without white space or line breaks.

#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/drives/network_shares.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = nolvo::unicode::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string drive = nolvo::drives::parse_assigned_drive(text);
  FUZZ_CHECK(text.find(drive) != std::string::npos);
  FUZZ_CHECK(nolvo::unicode::trim(drive).size() == drive.size());
  FUZZ_CHECK(drive.find('\n') == std::string::npos);
  FUZZ_CHECK(drive.find(' ') == std::string::npos);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return {bytes("The command completed successfully.\r\n"), bytes("Drive Z: is now connected.\r\nThe drive letter assigned is Z:\r\n"),
          bytes("assigned\xe3\x80\x80Y:\xe2\x80\x83\r\n")};
}
