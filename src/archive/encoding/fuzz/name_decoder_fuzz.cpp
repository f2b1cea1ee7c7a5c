// Decodes arbitrary bytes with every legacy encoding a ZIP entry name may be read in: the first
// byte picks the label. The result is always valid UTF-8, and BOM sniffing changes whether the
// bytes decode only when they start with a mark.

#include <iterator>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/archive/encoding/decoder.hpp"

using namespace nolvo::archive::encoding;

namespace {

constexpr std::string_view kLabels[] = {
    "utf-8",       "shift_jis",   "euc-jp",   "iso-2022-jp", "gbk",          "gb18030",    "big5",
    "euc-kr",      "utf-16le",    "utf-16be", "ibm866",      "iso-8859-2",   "iso-8859-8-i", "koi8-u",
    "macintosh",   "windows-874", "windows-1250", "windows-1252", "windows-1258", "x-mac-cyrillic",
    "x-user-defined", "replacement", " SJIS ", "cp437", "no-such-encoding",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view label = kLabels[data[0] % std::size(kLabels)];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto encoding = encoding_for_label(label);
  if (!encoding) return 0;
  auto plain = decode_without_bom(*encoding, bytes);
  auto sniffed = decode(*encoding, bytes);
  FUZZ_CHECK(plain.has_value() == sniffed.has_value() || bytes.starts_with("\xEF\xBB\xBF") ||
             bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"));
  if (plain) FUZZ_CHECK(nolvo::unicode::is_valid_utf8(plain->text));
  if (sniffed) FUZZ_CHECK(nolvo::unicode::is_valid_utf8(sniffed->text));
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const std::pair<uint8_t, std::string> seeds[] = {
      {1, "\x83\x65\x83\x58\x83\x67.txt"},   // Shift_JIS
      {2, "\xA4\xA2\xA4\xA4 \x8E\xB1"},      // EUC-JP with a half-width kana
      {3, "\x1B$B$\"$$\x1B(B.txt"},          // ISO-2022-JP
      {5, "\x81\x30\x81\x30\xD6\xD0"},       // GB18030 four-byte and GBK
      {6, "\xA4\x40\xA4\x41"},               // Big5
      {7, "\xB0\xA1\xC7\xD1"},               // EUC-KR
      {8, std::string("a\0b\0\x3D\xD8\x00\xDE", 8)},  // UTF-16LE with a surrogate pair
      {9, std::string("\xFE\xFF\x00z", 4)},  // a UTF-16BE mark
      {0, "\xEF\xBB\xBFname\xFF"},
      {17, "caf\xE9 \x80\x9F"},
  };
  std::vector<std::vector<uint8_t>> out;
  for (const auto& [label, bytes] : seeds) {
    std::vector<uint8_t> seed{label};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    out.push_back(std::move(seed));
  }
  return out;
}
