#include "base/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace nolvo::unicode {
namespace {

TEST(Unicode, FullLowerCasing) {
  EXPECT_EQ(to_lower("C:\\Apps\\X"), "c:\\apps\\x");
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");      // İ becomes i + combining dot (two code points)
  EXPECT_EQ(to_lower("\xC3\x84rger"), "\xC3\xA4rger");  // Ärger
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");
}

TEST(Unicode, LossyReplacesEachInvalidSequence) {
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_TRUE(is_valid_utf8("\xE3\x83\x86"));
  EXPECT_FALSE(is_valid_utf8("\xE3\x83"));
  EXPECT_EQ(to_lower("A\xFF"), "a\xEF\xBF\xBD");
}

// Long ASCII runs take a word-at-a-time path; what follows them must still be checked.
TEST(Unicode, AsciiRunsBeforeOtherBytes) {
  const std::string run = "/home/user/Documents/";
  EXPECT_TRUE(is_valid_utf8(run + "\xC3\xA4.txt"));
  EXPECT_FALSE(is_valid_utf8(run + "bad\xFF"));
  EXPECT_FALSE(is_valid_utf8(run + "12345678\xC3"));
  EXPECT_EQ(lossy_utf8(run + "\xFF"), run + "\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8(run), run);
  EXPECT_EQ(to_lower("Report 2024 FINAL.TXT"), "report 2024 final.txt");
  EXPECT_EQ(to_lower(run + "\xC3\x84RGER"), "/home/user/documents/\xC3\xA4rger");
  EXPECT_EQ(to_lower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Unicode, Utf16LittleEndianReplacesUnpairedSurrogates) {
  using namespace std::string_literals;
  EXPECT_EQ(utf16le_to_utf8("o\0k\0"s), "ok");
  EXPECT_EQ(utf16le_to_utf8("\x3D\xD8\x00\xDE"s), "\xF0\x9F\x98\x80");   // U+1F600 as a pair
  EXPECT_EQ(utf16le_to_utf8("\x3D\xD8x\0"s), "\xEF\xBF\xBDx");          // lone high surrogate
  EXPECT_EQ(utf16le_to_utf8("\x00\xDC\x3D\xD8"s), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf16le_to_utf8("a\0b"s), "a");                                  // odd byte left out
}

TEST(Unicode, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  New folder  "), "New folder");
  EXPECT_EQ(trim("\xE3\x80\x80x\t\n"), "x");  // ideographic space
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_FALSE(is_white_space(U'x'));
}

// ASCII is answered without ICU; the answers must be ICU's own.
TEST(Unicode, AsciiWhiteSpaceIsIcusWhiteSpace) {
  for (char32_t c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))));
    const std::string text = std::string("a") + static_cast<char>(c) + "b";
    EXPECT_EQ(split_white_space(text).size(), u_isUWhiteSpace(static_cast<UChar32>(c)) ? 2u : 1u);
  }
}

TEST(Unicode, TrimStartAndWordSplit) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(trim_start("\xC2\x85 \t}x "), "}x ");  // next line, space, tab
  EXPECT_EQ(trim_start("\xFF x"), "\xFF x");        // an invalid byte is no white space
  EXPECT_EQ(split_white_space(" C:\\Program\xE2\x80\x83" "Files\\a.exe  -NoLogo\n"),
            (Words{"C:\\Program", "Files\\a.exe", "-NoLogo"}));  // em space
  EXPECT_EQ(split_white_space(" \u3000 "), Words{});
}

}  // namespace
}  // namespace nolvo::unicode

namespace nolvo::unicode {
namespace {

TEST(AsciiLower, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("C:\\Windows\\NOTEPAD.Exe ÄÖ"), "c:\\windows\\notepad.exe ÄÖ");
  EXPECT_EQ(ascii_lower(std::string_view("A\0B\xFF", 4)), std::string_view("a\0b\xFF", 4));
}

TEST(AsciiLower, CaseBlindEqualityAndByteTrim) {
  static_assert(ascii_lower('Q') == 'q' && ascii_lower('[') == '[' && ascii_lower('\xC4') == '\xC4');
  EXPECT_TRUE(iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(iequals("Content-Type", "content-typ"));
  EXPECT_FALSE(iequals("\xC4", "\xE4"));  // only ASCII letters fold
  EXPECT_FALSE(iequals("@", "`"));          // one bit apart, neither a letter
  EXPECT_EQ(trim(" \t value\t ", " \t"), "value");
  EXPECT_EQ(trim("\r\nx\r", " \t"), "\r\nx\r");
  EXPECT_EQ(trim(" \t ", " \t"), "");
  EXPECT_EQ(trim("", " "), "");
}

}  // namespace
}  // namespace nolvo::unicode
