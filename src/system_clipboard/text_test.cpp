/*
 * Checks text decoding, clipboard reading and the change token. The reading and token tests drive
 * an InProcessClipboard whose content, errors and sequence number they set themselves. The reading
 * test shares one backend and one mutex across its steps, so their order matters.
 */
#include "src/system_clipboard/text.hpp"

#include <gtest/gtest.h>

namespace nolvo::system_clipboard {
namespace {

namespace cf = platform::clipboard_format;

TEST(ClipboardText, DecodingStopsAtTheFirstZeroUnit) {
  struct Case {
    std::vector<uint8_t> block;
    std::string text;
  };
  // The lone unit D800 becomes U+FFFD, while the pair D83D DE00 joins into U+1F600. A single byte
  // holds no whole unit and gives empty text.
  for (const Case& c : {Case{{'a', 0, 'b', 0, 0, 0, 'c', 0, 'd', 0}, "ab"},
                        Case{{'a', 0, 'b', 0, 'c', 0, 'd'}, "abc"},  // 7 bytes: three units
                        Case{{'x', 0, 0x00, 0xD8, 'y', 0}, "x\uFFFDy"},
                        Case{{0x3D, 0xD8, 0x00, 0xDE}, "\U0001F600"},
                        Case{{'a'}, ""},
                        Case{{'a', 0, '\n', 0, ' ', 0}, "a\n "}}) {
    EXPECT_EQ(decode_clipboard_text(c.block), c.text);
  }
}

// Lets an exception escape while the clipboard is held, then swallows it so the test can go on
// with the mutex in that state.
void mutex_breaks(const Clipboard& clipboard) {
  try {
    (void)with_open_clipboard(clipboard, [](platform::ClipboardBackend&) -> Result<void> { throw 1; });
  } catch (int) {
  }
}

TEST(ClipboardText, ReadsTextOrTheEmptyString) {
  platform::InProcessClipboard backend;
  ClipboardMutex mutex;
  Clipboard clipboard{&backend, &mutex, {}};
  EXPECT_EQ(*read_clipboard_unicode_text(clipboard), "");
  backend.replace_externally({{cf::kHdrop, {20, 0, 0, 0}}});
  EXPECT_EQ(*read_clipboard_unicode_text(clipboard), "");
  backend.replace_externally({{cf::kUnicodeText, {'h', 0, 'i', 0}}});
  EXPECT_EQ(*read_clipboard_unicode_text(clipboard), "hi");
  backend.replace_externally({{cf::kUnicodeText, {}}});
  EXPECT_EQ(*read_clipboard_unicode_text(clipboard), "");
  backend.replace_externally({{cf::kUnicodeText, {'h', 0}}});
  // The block does hold "h", so the empty result comes from the failed get with code 0. Code 5 on
  // the same block must give an error instead.
  backend.fail_next_get(cf::kUnicodeText, 0);
  EXPECT_EQ(*read_clipboard_unicode_text(clipboard), "");
  backend.fail_next_get(cf::kUnicodeText, 5);
  EXPECT_EQ(read_clipboard_unicode_text(clipboard).error().message,
            "GetClipboardData CF_UNICODETEXT failed: Access is denied. (0x80070005)");
  // Has to stay last, because reads through this mutex are expected to fail afterwards.
  mutex_breaks(clipboard);
  EXPECT_EQ(read_clipboard_unicode_text(clipboard).error().message, "Failed to lock clipboard mutex");
}

TEST(ChangeToken, DecimalSequenceNumber) {
  platform::InProcessClipboard backend;
  // The largest 32-bit value shows that the number is printed as unsigned.
  backend.set_sequence(4294967295u);
  EXPECT_EQ(read_clipboard_sequence_token(backend), "4294967295");
  backend.set_sequence(0);
  EXPECT_EQ(read_clipboard_sequence_token(backend), "0");
  std::string before = read_clipboard_sequence_token(backend);
  EXPECT_EQ(read_clipboard_sequence_token(backend), before);
  backend.replace_externally({{cf::kUnicodeText, {'h', 0}}});
  EXPECT_NE(read_clipboard_sequence_token(backend), before);
}

}  // namespace
}  // namespace nolvo::system_clipboard
