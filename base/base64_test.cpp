#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace nolvo {
namespace {

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  const char* plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  const char* coded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(base64_encode(plain[i]), coded[i]);
    EXPECT_EQ(base64_decode(coded[i]), std::optional<std::string>(plain[i]));
  }
  EXPECT_EQ(base64_decode("AP8="), std::string("\x00\xff", 2));
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Z m9"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(Base64, StrictDecodingNamesTheFirstFault) {
  for (std::string_view plain : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(base64_decode_strict(base64_encode(plain)), std::string(plain));
  }
  const std::pair<const char*, const char*> refused[] = {
      {"Zg", "Invalid padding"},                     // padding left out
      {"Zm9vYg", "Invalid padding"},
      {"Z", "Invalid input length"},
      {"Zg=", "Invalid input length"},
      {"Z===", "Invalid padding at offset 1"},
      {"Zg==Zg==", "Invalid padding at offset 2"},
      {"Zm9v YQ==", "Invalid symbol 32 at offset 4"},  // no white space
      {"Zm9v\nYQ==", "Invalid symbol 10 at offset 4"},
      {"Zm9v-_==", "Invalid symbol 45 at offset 4"},   // the URL-safe alphabet is not this one
      {"Zh==", "Invalid last symbol 104 at offset 1"},  // non-zero unused bits
      {"Zm9=", "Invalid last symbol 57 at offset 2"},
  };
  for (auto [text, reason] : refused) {
    auto decoded = base64_decode_strict(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error().message, reason) << text;
  }
}

}  // namespace
}  // namespace nolvo
