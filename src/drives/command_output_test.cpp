#include "src/drives/command_output.hpp"

#include <gtest/gtest.h>

namespace nolvo::drives {
namespace {

using namespace std::string_literals;

TEST(DecodeCommandOutput, ChoosesUtf16OnlyWhenTheBytesLookLikeIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"U\0b\0u\0n\0t\0u\0\r\0\n\0"s, "Ubuntu\r\n"},
      {"ok\n", "ok\n"},
      // Even and printable, but no zero byte and no mark: ASCII stays ASCII.
      {"ok\r\n", "ok\r\n"},
      // Read as UTF-16 this is one NUL, all control characters: UTF-8 gives both.
      {"\0\0"s, "\0\0"s},
      {"\xFF\xFEx\0"s, "x"},
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},  // a surrogate pair
      {"x\0\x00\xD8"s, "x\xEF\xBF\xBD"},                    // an unpaired surrogate
      {"a\0b"s, "a\0b"s},                                  // odd length
      {"caf\xC3\xA9\n", "caf\xC3\xA9\n"},
      {"bad \xFF\n", "bad \xEF\xBF\xBD\n"},
      {"", ""},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(decode_command_output(bytes), text) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace nolvo::drives
