/*
 * Exercises the in-process clipboard and the format, error text and image helpers through their
 * public calls. Each test that needs a clipboard builds its own, so content, holder and faults
 * start fresh, while registered format names are shared across the process. Hooks play other
 * programs by holding the clipboard, replacing its content or making a call fail.
 */
#include "platform/clipboard.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace nolvo::platform {
namespace {

using namespace std::chrono_literals;
namespace cf = clipboard_format;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(InProcessClipboard, BlocksAreRoundedAndEveryChangeBumpsTheSequence) {
  InProcessClipboard clip;
  uint32_t start = clip.sequence();
  ASSERT_TRUE(clip.open());
  ASSERT_TRUE(clip.empty());
  ASSERT_TRUE(clip.set(cf::kUnicodeText, bytes("abcdefg")));
  ASSERT_TRUE(clip.set(cf::kUnicodeText, bytes("0123456789abcdefX")));
  // One empty and two sets give three steps; the second set replaces the first block under the
  // same format yet still counts.
  EXPECT_EQ(clip.sequence(), start + 3);
  auto block = clip.get(cf::kUnicodeText);
  ASSERT_TRUE(block);
  // The 17 bytes round up to 32, so index 16 holds the last byte placed and index 17 is the first
  // of the zero fill.
  EXPECT_EQ(block->size(), 32u);
  EXPECT_EQ((*block)[16], 'X');
  EXPECT_EQ((*block)[17], 0);
  EXPECT_FALSE(clip.get(cf::kHdrop));
  EXPECT_EQ(clip.last_error(), 0u);
  ASSERT_TRUE(clip.close());
  EXPECT_EQ(clip.sequence(), start + 3);  // closing changes nothing
}

TEST(InProcessClipboard, CallsThatNeedTheClipboardOpenFailWith1418) {
  InProcessClipboard clip;
  EXPECT_FALSE(clip.empty());
  EXPECT_EQ(clip.last_error(), clipboard_error::kClipboardNotOpen);
  EXPECT_FALSE(clip.set(cf::kHdrop, {}));
  EXPECT_FALSE(clip.get(cf::kHdrop));
  EXPECT_EQ(clip.last_error(), clipboard_error::kClipboardNotOpen);
  EXPECT_FALSE(clip.close());
}

TEST(InProcessClipboard, AnotherHolderMakesOpenFailWithAccessDenied) {
  InProcessClipboard clip;
  clip.hold_for(60ms);
  EXPECT_FALSE(clip.open());
  EXPECT_EQ(clip.last_error(), clipboard_error::kAccessDenied);
  std::this_thread::sleep_for(70ms);
  ASSERT_TRUE(clip.open());
  // Another thread of this process is another holder too.
  bool other = true;
  // The join ends the thread before other is read. Starting other at true means only a refused
  // open can pass the check, and the refusal leaves the first thread able to close.
  std::thread([&] { other = clip.open(); }).join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(clip.close());
}

TEST(InProcessClipboard, ExternalReplacementAndFaults) {
  InProcessClipboard clip;
  uint32_t before = clip.sequence();
  clip.replace_externally({{cf::kUnicodeText, bytes("hi")}, {cf::kHdrop, bytes("x")}});
  EXPECT_EQ(clip.sequence(), before + 3);
  EXPECT_TRUE(clip.available(cf::kHdrop));
  ASSERT_EQ(clip.content().size(), 2u);
  EXPECT_EQ(clip.content()[0].format, cf::kUnicodeText);

  ASSERT_TRUE(clip.open());
  clip.fail_next_empty(5);
  EXPECT_FALSE(clip.empty());
  EXPECT_EQ(clip.last_error(), 5u);
  // The failed call used up the fault, so this one succeeds, and it also meets the rule that set
  // needs an emptied clipboard.
  EXPECT_TRUE(clip.empty());
  clip.fail_next_set(49161, 8);
  EXPECT_FALSE(clip.set(49161, bytes("abcd")));
  EXPECT_EQ(clip.last_error(), 8u);
  EXPECT_TRUE(clip.set(49161, bytes("abcd")));
  EXPECT_TRUE(clip.close());
  EXPECT_EQ(clip.close_count(), 1u);
}

TEST(ClipboardFormats, RegisteredNamesIgnoreAsciiCaseAndStandardNamesAreKnown) {
  InProcessClipboard clip;
  uint32_t effect = clip.register_format("Preferred DropEffect");
  EXPECT_GE(effect, cf::kFirstRegistered);
  EXPECT_EQ(clip.register_format("preferred dropeffect"), effect);
  EXPECT_NE(clip.register_format("PNG"), effect);
  EXPECT_EQ(clip.register_format(""), 0u);
  EXPECT_EQ(clipboard_format_name(effect), "Preferred DropEffect");
  EXPECT_EQ(clipboard_format_name(cf::kHdrop), "CF_HDROP");
  EXPECT_EQ(clipboard_format_number(clip, "CF_UNICODETEXT"), cf::kUnicodeText);
  EXPECT_EQ(clipboard_format_number(clip, "PREFERRED DROPEFFECT"), effect);
}

TEST(ClipboardErrors, TextCarriesTheHresultOfTheWin32Code) {
  // 1418 is 0x058A, which fills the low half under 0x8007.
  EXPECT_EQ(clipboard_error_text(5), "Access is denied. (0x80070005)");
  EXPECT_EQ(clipboard_error_text(1418), "Thread does not have a clipboard open. (0x8007058A)");
  EXPECT_EQ(clipboard_error_text(1460), "This operation returned because the timeout period expired. (0x800705B4)");
}

// A 2 x 1 image, 32 bits per pixel, BI_RGB.
std::vector<uint8_t> small_dib() {
  // A header of 40 bytes and two pixels of 4 bytes make 48, already a multiple of 16, so the
  // clipboard adds no padding and the round trip can compare whole blocks.
  std::vector<uint8_t> dib(40 + 8, 0);
  dib[0] = 40;
  dib[4] = 2;
  dib[8] = 1;
  dib[12] = 1;
  dib[14] = 32;
  for (int i = 0; i < 8; ++i) dib[40 + i] = static_cast<uint8_t>(i + 1);
  return dib;
}

TEST(ClipboardImages, DibV5IsMadeFromDibAndBack) {
  InProcessClipboard clip;
  clip.replace_externally({{cf::kDib, small_dib()}});
  EXPECT_TRUE(clip.available(cf::kDibV5));
  ASSERT_TRUE(clip.open());
  auto v5 = clip.get(cf::kDibV5);
  ASSERT_TRUE(v5);
  EXPECT_EQ((*v5)[0], 124);
  EXPECT_EQ((*v5)[124], 1);  // pixels follow the larger header
  // The mask starts at byte 40 and is stored low byte first as 00 00 FF 00, so its set byte is at
  // 42.
  EXPECT_EQ((*v5)[42], 0xFF);  // red mask 0x00FF0000
  clip.close();
  auto back = dibv5_to_dib(*v5);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, small_dib());
  EXPECT_FALSE(dib_to_dibv5(std::vector<uint8_t>(39, 0)));
  std::vector<uint8_t> lying = small_dib();
  lying[0] = 200;  // a header longer than the block
  EXPECT_FALSE(dib_to_dibv5(lying));
}

}  // namespace
}  // namespace nolvo::platform
