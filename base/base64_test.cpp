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

}  // namespace
}  // namespace nolvo
