/*
 * Checks SHA-256 against known digests, and the one-shot function against the piecewise hasher.
 */
#include "base/sha256.hpp"

#include <string>

#include <gtest/gtest.h>

namespace nolvo {
namespace {

std::string hex(const Sha256Digest& d) { return to_hex(d.data(), d.size()); }

TEST(Sha256Test, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(sha256(c.input)), c.digest) << c.input.size();
}

// Every length around the block and padding edges agrees with the piecewise hasher.
TEST(Sha256Test, OneShotMatchesTheHasherAtEveryLengthNearTheEdges) {
  // 300 bytes reach past four 64-byte blocks, so the lengths cross the block edges at 64, 128, 192
  // and 256.
  std::string text;
  // The factor is odd, so the bytes take 256 different values before they repeat.
  for (int i = 0; i < 300; ++i) text += static_cast<char>(i * 131 + 7);
  // One hasher serves all lengths, which also checks that finish leaves nothing behind for the
  // next message.
  Sha256Hasher hasher;
  for (size_t size = 0; size <= text.size(); ++size) {
    // Size 100 is fed as 33 and 67 bytes; below size 3 the first piece is empty.
    hasher.update(std::string_view(text).substr(0, size / 3));
    hasher.update(std::string_view(text).substr(size / 3, size - size / 3));
    EXPECT_EQ(hex(sha256(std::string_view(text).substr(0, size))), hex(hasher.finish())) << size;
  }
}

}  // namespace
}  // namespace nolvo
