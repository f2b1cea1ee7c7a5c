// A console program's output over arbitrary bytes: the decoded text is valid UTF-8, and the
// distribution names taken from it are non-empty single lines without NUL characters.

#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/drives/command_output.hpp"
#include "src/drives/internal/wsl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text = nolvo::drives::decode_command_output(bytes);
  FUZZ_CHECK(nolvo::unicode::is_valid_utf8(text));
  for (const std::string& name : nolvo::drives::parse_distribution_names(text)) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find('\n') == std::string::npos);
    FUZZ_CHECK(name.find('\0') == std::string::npos);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  using namespace std::string_view_literals;
  return {bytes("U\0b\0u\0n\0t\0u\0\r\0\n\0D\0e\0b\0i\0a\0n\0\r\0\n\0"sv), bytes("\xFF\xFE" "A\0\x3D\xD8\x00\xDE"sv),
          bytes("ok\r\nsecond line\n"sv)};
}
