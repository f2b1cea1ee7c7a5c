/*
 * Tests label lookup and decoding, first with fixed tables of input and expected output, then with
 * random bytes. The table cases call decode_without_bom directly, so byte order marks play no part
 * in them; a separate test covers decode. The random test judges results with the UTF-8 decoder
 * itself and therefore leans on the UTF-8 rows of the table.
 */
#include "src/archive/encoding/decoder.hpp"

#include "src/archive/encoding/internal/tables.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace nolvo::archive::encoding {
namespace {

// Taking ints lets the tables write bytes from 0x80 up without narrowing errors. Zero bytes
// survive too, which the UTF-16 cases need, because the string is built byte by byte.
std::string bytes(std::vector<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// U+FFFD in UTF-8. Expected outputs contain it once per error, so they pin the number of errors as
// well as their place.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(EncodingLabel, FindsEncodingsIgnoringCaseAndWhitespace) {
  struct Case {
    const char* label;
    const char* encoding;
  };
  // Besides letter case and white space, the rows cover labels whose encoding has quite another
  // name: "latin1" and "ascii" both give windows-1252, and "utf-16" gives the little-endian form.
  for (const Case& c : std::vector<Case>{{"sjis", "Shift_JIS"},
                                         {" Shift_JIS\n", "Shift_JIS"},
                                         {"UTF8", "UTF-8"},
                                         {"latin1", "windows-1252"},
                                         {"ascii", "windows-1252"},
                                         {"cp866", "IBM866"},
                                         {"ks_c_5601-1987", "EUC-KR"},
                                         {"csISO2022KR", "replacement"},
                                         {"utf-16", "UTF-16LE"},
                                         {"x-sjis", "Shift_JIS"},
                                         {"iso-8859-8-i", "ISO-8859-8-I"}}) {
    auto found = encoding_for_label(c.label);
    // ASSERT ends the test here, since the next line dereferences the result.
    ASSERT_TRUE(found.has_value()) << c.label;
    EXPECT_EQ(*found, c.encoding) << c.label;
  }
}

TEST(EncodingLabel, UnknownLabelFailsWithLabelUnchanged) {
  EXPECT_EQ(encoding_for_label("IBM437").error().message, "Unknown encoding: IBM437");
  // Two spaces follow the colon: one from the message and one from the label, which is trimmed for
  // the search but not for the error text.
  EXPECT_EQ(encoding_for_label(" cp437 ").error().message, "Unknown encoding:  cp437 ");
  EXPECT_FALSE(encoding_for_label("").has_value());
  // A no-break space is not ASCII white space, so it is neither trimmed nor skipped. The literal
  // is split because "\xA08" would be read as one escape.
  EXPECT_FALSE(encoding_for_label("utf\xC2\xA0" "8").has_value());
}

// One row: `output` is the exact UTF-8 text, and `malformed` must be true as soon as one sequence
// was replaced.
struct DecodeCase {
  const char* encoding;
  std::vector<int> input;
  std::string output;
  bool malformed;
};

// Malformed-sequence verdicts, decoder by decoder.
TEST(EncodingDecode, MatchesStandardVerdicts) {
  const std::string f = kFffd;
  // The malformed rows fix where decoding resumes after an error. In Shift_JIS, 83 20 gives U+FFFD
  // and a space because the ASCII byte is read again, while 81 FD gives a single U+FFFD because FD
  // is consumed. Shift_JIS 85 40 has a valid trail byte but no character in its slot, so it also
  // fails and yields "@". UTF-8 F4 90 80 80 gives four errors, since each byte after the lead is
  // rejected in turn, but the cut-off E3 83 gives one.
  const std::vector<DecodeCase> cases = {
      // UTF-8
      {"UTF-8", {0x61, 0x62}, "ab", false},
      {"UTF-8", {0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80", false},
      {"UTF-8", {0xC0, 0x80}, f + f, true},
      {"UTF-8", {0xE0, 0x80, 0x80}, f + f + f, true},
      {"UTF-8", {0xED, 0xA0, 0x80}, f + f + f, true},
      {"UTF-8", {0xF4, 0x90, 0x80, 0x80}, f + f + f + f, true},
      {"UTF-8", {0xE3, 0x83}, f, true},
      {"UTF-8", {0xE3, 0x83, 0x41}, f + "A", true},
      {"UTF-8", {0xFF}, f, true},
      // Shift_JIS
      {"Shift_JIS", {0x83, 0x65, 0x83, 0x58, 0x83, 0x67}, "テスト", false},
      {"Shift_JIS", {0x5C, 0x7E, 0x80}, "\\~\xC2\x80", false},
      {"Shift_JIS", {0xA6}, "ｦ", false},
      {"Shift_JIS", {0xF0, 0x40}, "\xEE\x80\x80", false},
      {"Shift_JIS", {0xA0}, f, true},
      {"Shift_JIS", {0xFD}, f, true},
      {"Shift_JIS", {0x83}, f, true},
      {"Shift_JIS", {0x83, 0x20}, f + " ", true},
      {"Shift_JIS", {0x81, 0xFD}, f, true},
      {"Shift_JIS", {0x85, 0x40}, f + "@", true},
      // EUC-KR
      {"EUC-KR", {0xB0, 0xA1}, "가", false},
      {"EUC-KR", {0xB0}, f, true},
      {"EUC-KR", {0xB0, 0x20}, f + " ", true},
      {"EUC-KR", {0x80}, f, true},
      {"EUC-KR", {0xFF}, f, true},
      // Big5
      {"Big5", {0xA4, 0x40}, "一", false},
      {"Big5", {0x88, 0x62}, "\xC3\x8A\xCC\x84", false},
      {"Big5", {0xA4}, f, true},
      {"Big5", {0xA4, 0x20}, f + " ", true},
      {"Big5", {0x81, 0x40}, f + "@", true},
      {"Big5", {0x80}, f, true},
      {"Big5", {0xFF}, f, true},
      // gb18030 (and GBK, which shares the decoder)
      {"gb18030", {0x80, 0xB0, 0xA1}, "€啊", false},
      {"GBK", {0xB0, 0xA1}, "啊", false},
      {"gb18030", {0x81, 0x30, 0x81, 0x30}, "\xC2\x80", false},
      {"gb18030", {0x90, 0x30, 0x81, 0x30}, "\xF0\x90\x80\x80", false},
      {"gb18030", {0xE3, 0x32, 0x9A, 0x35}, "\xF4\x8F\xBF\xBF", false},
      {"gb18030", {0x84, 0x31, 0xA5, 0x30}, f, true},
      {"gb18030", {0xE3, 0x32, 0x9A, 0x36}, f, true},
      {"gb18030", {0x81, 0x30, 0x81}, f, true},
      {"gb18030", {0x81, 0x30, 0x41}, f + "0A", true},
      {"gb18030", {0x81, 0x30, 0x81, 0x41}, f + "0丄", true},
      {"gb18030", {0x81, 0x7F}, f + "\x7F", true},
      {"gb18030", {0xFF}, f, true},
      // EUC-JP
      {"EUC-JP", {0xA4, 0xA2}, "あ", false},
      {"EUC-JP", {0x8E, 0xA6}, "ｦ", false},
      {"EUC-JP", {0x8F, 0xB0, 0xA1}, "丂", false},
      {"EUC-JP", {0x8E, 0xE0}, f, true},
      {"EUC-JP", {0xA4}, f, true},
      {"EUC-JP", {0xA4, 0x41}, f + "A", true},
      {"EUC-JP", {0x8F, 0xA1, 0xA1}, f, true},
      {"EUC-JP", {0x80}, f, true},
      // ISO-2022-JP
      {"ISO-2022-JP", {0x1B, 0x24, 0x42, 0x25, 0x46, 0x25, 0x39, 0x25, 0x48, 0x1B, 0x28, 0x42},
       "テスト", false},
      {"ISO-2022-JP", {0x1B, 0x28, 0x4A, 0x5C, 0x7E}, "¥‾", false},
      {"ISO-2022-JP", {0x1B, 0x28, 0x49, 0x21}, "｡", false},
      {"ISO-2022-JP", {0x1B, 0x28, 0x42}, "", false},
      {"ISO-2022-JP", {0x0E}, f, true},
      {"ISO-2022-JP", {0x1B, 0x28, 0x42, 0x1B, 0x28, 0x42, 0x41}, f + "A", true},
      {"ISO-2022-JP", {0x1B, 0x24, 0x42, 0x25}, f, true},
      {"ISO-2022-JP", {0x1B, 0x24, 0x42, 0x25, 0x0A}, f, true},
      {"ISO-2022-JP", {0x1B, 0x41}, f + "A", true},
      {"ISO-2022-JP", {0x1B, 0x28, 0x43}, f + "(C", true},
      {"ISO-2022-JP", {0x1B, 0x28}, f + "(", true},
      {"ISO-2022-JP", {0x1B}, f, true},
      // UTF-16
      {"UTF-16LE", {0x41, 0x00}, "A", false},
      {"UTF-16LE", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80", false},
      {"UTF-16BE", {0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80", false},
      {"UTF-16LE", {0x00, 0xDC}, f, true},
      {"UTF-16LE", {0x3D, 0xD8, 0x41, 0x00}, f + "A", true},
      {"UTF-16LE", {0x3D, 0xD8}, f, true},
      {"UTF-16LE", {0x41}, f, true},
      // Single-byte family
      {"windows-1252", {0x80, 0x81}, "€\xC2\x81", false},
      {"windows-874", {0xDB}, f, true},
      {"ISO-8859-8-I", {0xE0}, "א", false},
      {"ISO-8859-3", {0xA5}, f, true},
      {"KOI8-R", {0xC1}, "а", false},
      // Others
      {"x-user-defined", {0x41, 0x80}, "A\xEF\x9E\x80", false},
      {"replacement", {0x41, 0x42}, f, true},
      {"replacement", {}, "", false},
  };
  // Iterates by reference on purpose: the messages below compute the row number from the address
  // of `c`, which a copy would not allow. Rows count from 0 over the whole table, not per
  // encoding.
  for (const DecodeCase& c : cases) {
    auto decoded = decode_without_bom(c.encoding, bytes(c.input));
    // A missing decoder stops the test here; malformed input does not, as it still yields a value.
    ASSERT_TRUE(decoded.has_value()) << c.encoding;
    EXPECT_EQ(decoded->text, c.output) << c.encoding << " case " << (&c - cases.data());
    EXPECT_EQ(decoded->malformed, c.malformed) << c.encoding << " case " << (&c - cases.data());
  }
}

// In the first three checks the named encoding differs from the one the mark selects, and the
// output has no trace of the mark.
TEST(EncodingDecode, ByteOrderMarkOverridesEncoding) {
  EXPECT_EQ(decode("Shift_JIS", bytes({0xEF, 0xBB, 0xBF, 0x41}))->text, "A");
  EXPECT_EQ(decode("windows-1252", bytes({0xFF, 0xFE, 0x41, 0x00}))->text, "A");
  EXPECT_EQ(decode("UTF-8", bytes({0xFE, 0xFF, 0x00, 0x41}))->text, "A");
  // FF alone is no mark. With 41 after it the input falls through to windows-1252, where FF is an
  // ordinary letter.
  EXPECT_EQ(decode("windows-1252", bytes({0xFF, 0x41}))->text, "ÿA");
}

// Every labelled encoding has a decoder, and any input gives well-formed UTF-8.
TEST(EncodingDecode, EveryEncodingDecodesArbitraryBytesToValidUtf8) {
  // The fixed seed gives the same byte sequence on each run, so a failure can be repeated.
  std::mt19937 random(11);
  // Goes by label, so an encoding with several labels is tested once for each, with different
  // bytes.
  for (const LabelEntry& entry : label_entries()) {
    for (int round = 0; round < 20; ++round) {
      // Lengths run from 0 to 39, which brings in empty input and sequences cut off at the end.
      std::string input(random() % 40, '\0');
      for (char& c : input) c = static_cast<char>(random());
      auto decoded = decode_without_bom(entry.encoding, input);
      ASSERT_TRUE(decoded.has_value()) << entry.encoding;
      // Decoding the output again as UTF-8 must raise no error. Replacement characters in it do no
      // harm, since U+FFFD is itself well-formed UTF-8.
      auto check = decode_without_bom("UTF-8", decoded->text);
      EXPECT_FALSE(check->malformed) << entry.encoding;
    }
  }
}

TEST(EncodingDecode, EncodingWithoutDecoderFails) {
  // "a" carries no byte order mark, so the unknown name gets through to decode_without_bom and
  // comes back in its error.
  EXPECT_EQ(decode("nonsense", "a").error().message, "Encoding not supported: nonsense");
}

}  // namespace
}  // namespace nolvo::archive::encoding
