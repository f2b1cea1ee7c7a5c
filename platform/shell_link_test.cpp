/*
 * Checks the .lnk reader against files assembled by hand, then the writer by reading its output
 * back. The small builders lay down header, LinkInfo, counted strings and environment block, and
 * each test joins them in the order the parser walks, with header flags that match the parts
 * appended. Keeping the builders apart from build_shell_link means the reader is not tested merely
 * against the writer's own idea of the format. Further tests feed cut and overwritten files to the
 * parser.
 */
#include "platform/shell_link.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nolvo::platform {
namespace {

// Builds .lnk files byte by byte.
class Bytes {
 public:
  Bytes& u8(uint8_t v) {
    data_ += static_cast<char>(v);
    return *this;
  }
  // Low byte first, so u16(0x1234) appends 34 12; u32 builds on this and puts the low half first.
  Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& zeros(size_t n) {
    data_.append(n, '\0');
    return *this;
  }
  Bytes& ansi(std::string_view s) {
    data_ += s;
    return *this;
  }
  Bytes& ansi_z(std::string_view s) { return ansi(s).u8(0); }
  Bytes& utf16(std::u16string_view s) {
    for (char16_t c : s) u16(c);
    return *this;
  }
  Bytes& utf16_z(std::u16string_view s) { return utf16(s).u16(0); }
  Bytes& append(const Bytes& other) {
    data_ += other.data_;
    return *this;
  }
  size_t size() const { return data_.size(); }
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

// Comes to 76 bytes, 0x4C, so parts appended next start where the parser looks for them. The flags
// are not checked against what a test appends.
Bytes header(uint32_t flags) {
  Bytes b;
  b.u32(0x4C);
  for (uint8_t v : {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}) b.u8(v);
  b.u32(flags).u32(0x10);   // flags, FILE_ATTRIBUTE_DIRECTORY
  b.zeros(24);              // creation, access, write times
  b.u32(0).u32(0).u32(1);   // file size, icon index, SW_SHOWNORMAL
  b.u16(0).u16(0).u32(0).u32(0);  // hot key, reserved
  return b;
}

// A LinkInfo with an ANSI base path and suffix, plus Unicode forms when given.
Bytes link_info(std::string_view base, std::string_view suffix, std::u16string_view base_w = {},
                std::u16string_view suffix_w = {}) {
  // Either wide text switches to the longer header and then both Unicode strings are written, so
  // an empty one replaces its code-page form when read.
  const bool wide = !base_w.empty() || !suffix_w.empty();
  const uint32_t header_size = wide ? 0x24 : 0x1C;
  Bytes volume;  // VolumeID: size, drive type, serial, label offset, empty label
  volume.u32(0x11).u32(3).u32(0x1234).u32(0x10).u8(0);
  Bytes body;
  body.append(volume);
  // The body follows the header directly, so an offset is the header size plus the body bytes so
  // far. With the short header the base path starts at 0x1C + 0x11 = 0x2D.
  const uint32_t base_at = header_size + static_cast<uint32_t>(body.size());
  body.ansi_z(base);
  const uint32_t suffix_at = header_size + static_cast<uint32_t>(body.size());
  body.ansi_z(suffix);
  uint32_t base_w_at = 0, suffix_w_at = 0;
  if (wide) {
    base_w_at = header_size + static_cast<uint32_t>(body.size());
    body.utf16_z(base_w);
    suffix_w_at = header_size + static_cast<uint32_t>(body.size());
    body.utf16_z(suffix_w);
  }
  Bytes b;
  // The size field counts the header and itself, as the parser moves on by exactly this amount.
  b.u32(header_size + static_cast<uint32_t>(body.size())).u32(header_size).u32(0x1);
  b.u32(header_size).u32(base_at).u32(0).u32(suffix_at);
  if (wide) b.u32(base_w_at).u32(suffix_w_at);
  return b.append(body);
}

Bytes counted_utf16(std::u16string_view s) {
  Bytes b;
  // The count is in UTF-16 units, not bytes, and no terminator follows.
  b.u16(static_cast<uint16_t>(s.size())).utf16(s);
  return b;
}

Bytes environment_block(std::string_view ansi, std::u16string_view wide) {
  Bytes b;
  b.u32(0x314).u32(0xA0000001);
  // Pads each text to its fixed field, giving 8 + 260 + 520 = 0x314 bytes. A text longer than its
  // field would make the subtraction wrap, so callers keep them short.
  b.ansi(ansi).zeros(260 - ansi.size());
  b.utf16(wide).zeros(520 - 2 * wide.size());
  return b;
}

TEST(ShellLink, LocalBasePathAndSuffix) {
  using namespace shell_link_flags;
  Bytes file = header(kHasLinkTargetIdList | kHasLinkInfo | kHasRelativePath | kIsUnicode);
  // Six bytes in all: the size field and the four bytes it announces. A wrong skip would make the
  // LinkInfo size be read from the wrong place.
  file.u16(4).u16(2).u16(0);  // an IDList of one empty item, skipped
  file.append(link_info("C:\\Users\\", "Docs"));
  file.append(counted_utf16(u"..\\Docs"));
  file.u32(0);  // terminal block

  auto link = parse_shell_link(file.str());
  ASSERT_TRUE(link.has_value()) << link.error().message;
  EXPECT_EQ(link->local_base_path, "C:\\Users\\");
  EXPECT_EQ(link->common_path_suffix, "Docs");
  EXPECT_EQ(link->relative_path, "..\\Docs");
  EXPECT_EQ(shell_link_raw_target(*link), "C:\\Users\\Docs");
}

TEST(ShellLink, UnicodeFormsWinOverCodePage) {
  using namespace shell_link_flags;
  Bytes file = header(kHasLinkInfo | kHasName | kIsUnicode);
  // The two base paths differ on purpose, so the result shows which was used. The emoji is a
  // surrogate pair that must come back as one four-byte UTF-8 sequence.
  file.append(link_info("C:\\?", "", u"C:\\Fotos \u00e9t\u00e9 \U0001F600", u""));
  file.append(counted_utf16(u"caf\u00e9"));
  // There is no terminal block here; running out of bytes also ends the extra data without an
  // error.
  auto link = parse_shell_link(file.str());
  ASSERT_TRUE(link.has_value()) << link.error().message;
  EXPECT_EQ(link->name, "caf\xC3\xA9");
  EXPECT_EQ(shell_link_raw_target(*link), "C:\\Fotos \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(ShellLink, CodePageTextIsWindows1252) {
  using namespace shell_link_flags;
  Bytes file = header(kHasLinkInfo);
  // Covers both sides of the code-page table: 0x80 is looked up and becomes U+20AC, while 0xE9
  // keeps its value as U+00E9.
  file.append(link_info("C:\\\x80uro\\\xE9", ""));
  auto link = parse_shell_link(file.str());
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->local_base_path, "C:\\\xE2\x82\xAC" "uro\\\xC3\xA9");
}

TEST(ShellLink, EnvironmentBlockGivesTheRawTarget) {
  using namespace shell_link_flags;
  Bytes file = header(kHasLinkInfo | kHasExpString | kIsUnicode);
  file.append(link_info("C:\\Users\\me\\Music", ""));
  // Differs from the LinkInfo path, so the check below proves that the block wins and that its
  // variable stays unexpanded.
  file.append(environment_block("%USERPROFILE%\\Music", u"%USERPROFILE%\\Music"));
  file.u32(0);
  auto link = parse_shell_link(file.str());
  ASSERT_TRUE(link.has_value()) << link.error().message;
  EXPECT_EQ(shell_link_raw_target(*link), "%USERPROFILE%\\Music");

  // Without the flag the block is read but the LinkInfo path stands.
  Bytes plain = header(kHasLinkInfo);
  plain.append(link_info("C:\\Data", ""));
  // The empty wide text forces the fallback to the code-page field.
  plain.append(environment_block("%TEMP%", u""));
  auto other = parse_shell_link(plain.str());
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->environment_target, "%TEMP%");
  EXPECT_EQ(shell_link_raw_target(*other), "C:\\Data");
}

TEST(ShellLink, NoTargetOrBrokenFiles) {
  using namespace shell_link_flags;
  // A link with no target is still a valid link: parsing succeeds and only the raw target is
  // absent.
  auto no_target = parse_shell_link(header(kHasName | kIsUnicode).append(counted_utf16(u"x")).str());
  ASSERT_TRUE(no_target.has_value());
  EXPECT_EQ(shell_link_raw_target(*no_target), std::nullopt);

  std::string full = header(kHasLinkInfo).append(link_info("C:\\a", "")).str();
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header only partly there", full.substr(0, 40)},
      {"link info cut", full.substr(0, full.size() - 3)},
      {"not a link", std::string(200, 'x')},
      {"string data cut", header(kHasName | kIsUnicode).u16(50).utf16(u"ab").str()},
      {"id list cut", header(kHasLinkTargetIdList).u16(400).str()},
  };
  // The 40-byte cut has a correct first field but too few header bytes. The 200 'x' bytes are long
  // enough but start with the wrong value. The string claims 50 units, 100 bytes, and has 4; the
  // IDList claims 400 bytes and has none.
  for (const Case& c : cases) EXPECT_FALSE(parse_shell_link(c.bytes).has_value()) << c.what;
}

// Every cut and every overwritten byte of a full link must give a link or an error, never a read
// outside the bytes (the sanitiser builds catch those).
TEST(ShellLink, DamagedFilesNeverReadOutOfBounds) {
  using namespace shell_link_flags;
  // Sets flags for several kinds of optional part at once, so the damage below reaches many parser
  // branches.
  Bytes file = header(kHasLinkTargetIdList | kHasLinkInfo | kHasName | kHasArguments | kIsUnicode | kHasExpString);
  file.u16(4).u16(2).u16(0);
  file.append(link_info("C:\\a", "b", u"C:\\a", u"b"));
  file.append(counted_utf16(u"name")).append(counted_utf16(u"--flag"));
  file.append(environment_block("%A%", u"%A%")).u32(0);
  const std::string& full = file.str();
  ASSERT_TRUE(parse_shell_link(full).has_value());
  // Each prefix is a string of its own, so a read past the cut does not land in the remaining
  // bytes of `full`.
  for (size_t n = 0; n < full.size(); ++n) (void)parse_shell_link(full.substr(0, n));
  for (size_t i = 0; i < full.size(); ++i) {
    // Zero shrinks sizes, offsets and counts or clears flags; 0xFF in a high byte throws them far
    // past the end of the file.
    for (uint8_t value : {0x00, 0x7F, 0xFF}) {
      std::string damaged = full;
      damaged[i] = static_cast<char>(value);
      auto link = parse_shell_link(damaged);
      // Damage may leave a link that still parses, so no outcome is asserted; the target is built
      // just to use the fields that were read.
      if (link) (void)shell_link_raw_target(*link);
    }
  }
}

TEST(ShellLinkWriter, WrittenLinksReadBack) {
  struct Case {
    std::string target;
    std::optional<std::string> dir;
    std::string ansi;
  };
  const Case cases[] = {
      {"/home/u/a.txt", "/home/u", "/home/u/a.txt"},
      {"/tmp/r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80.txt", std::nullopt, "/tmp/r?sum? ??.txt"},
      {"/x/bad\xFF", std::nullopt, "/x/bad?"},
  };
  for (const Case& c : cases) {
    auto bytes = build_shell_link(c.target, c.dir, 0x20);
    ASSERT_TRUE(bytes);
    auto link = parse_shell_link(*bytes);
    ASSERT_TRUE(link) << link.error().message;
    // The stray byte 0xFF cannot survive the trip through UTF-16 and returns as U+FFFD, which is
    // EF BF BD in UTF-8.
    std::string want = c.target == "/x/bad\xFF" ? "/x/bad\xEF\xBF\xBD" : c.target;
    EXPECT_EQ(shell_link_raw_target(*link), want);
    EXPECT_EQ(link->working_dir, c.dir);
    EXPECT_EQ(link->file_attributes, 0x20u);
    // Present but empty, not absent: the writer stores an empty suffix and points to it.
    EXPECT_EQ(link->common_path_suffix, "");
    // The code-page copy, as an old reader sees it.
    size_t at = bytes->find(c.ansi + '\0');
    EXPECT_NE(at, std::string::npos);
  }
  // 0x8000 units is one more than the longest path the writer takes.
  EXPECT_FALSE(build_shell_link(std::string(0x8000, 'a'), std::nullopt, 0));
}

}  // namespace
}  // namespace nolvo::platform
