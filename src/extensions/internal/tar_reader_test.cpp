// The tar reader over hand-made headers: names, numbers, extensions and malformed input.

#include <gtest/gtest.h>

#include "src/extensions/tar_fixture.hpp"
#include "src/extensions/internal/tar_reader.hpp"

namespace nolvo::extensions {
namespace {

using testing::make_tar;
using testing::tar_header;

// "path:type:size:data" per entry, or the error text.
std::string read_all(std::string_view bytes) {
  MemoryTarSource source(bytes);
  TarReader reader(source);
  std::string out;
  for (;;) {
    auto entry = reader.next();
    if (!entry) return out + "!" + entry.error().message;
    if (!*entry) return out;
    std::string data(1 << 16, '\0');
    auto n = reader.read_data(data);
    if (!n) return out + "!" + n.error().message;
    data.resize(*n);
    out += (*entry)->path + ":" + std::to_string(static_cast<int>((*entry)->type)) + ":" +
           std::to_string((*entry)->size) + ":" + data + ";";
  }
}

// A header whose size field is the base-256 form of `size`.
std::string base256_header(uint64_t size) {
  std::string h = tar_header("big", '0', 0);
  // Clears the 12-byte size field at offset 124. The top bit of its first byte marks base-256, and
  // the low eight bytes take the number big-endian: size 3 puts 3 at offset 135 and zeros at 128
  // to 134.
  std::fill(h.begin() + 124, h.begin() + 136, '\0');
  h[124] = static_cast<char>(0x80);
  for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>(size >> (8 * i));
  // The checksum is summed with its own eight bytes read as spaces, so they are filled first. The
  // sum must come after the size is written, because those bytes count too.
  std::fill(h.begin() + 148, h.begin() + 156, ' ');
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  char text[8];
  std::snprintf(text, sizeof text, "%06o", sum);
  // Copies six octal digits and the terminating NUL; offset 155 keeps its space.
  std::copy(text, text + 7, h.begin() + 148);
  return h;
}

TEST(TarReader, EntriesAndMalformedInput) {
  // Three 512-byte blocks hold the header and data of "a" and the header of "d/", so cutting at
  // 1536 drops just the end blocks, and cutting at 512 leaves "a" without its one data byte.
  const std::string two = make_tar({{.name = "a", .data = "x"}, {.name = "d/", .type = '5'}});
  std::string bad_size = tar_header("a", '0', 0);
  // The checksum was computed before this edit, so the mismatch is reported ahead of the bad
  // digits.
  bad_size.replace(124, 3, "9x9");
  // The record claims 99 bytes while the header gives the extension only 8; the zeros fill up the
  // block.
  std::string bad_pax = tar_header("PaxHeader", 'x', 8) + std::string("99 pa\n\n\n") + std::string(504, '\0');
  bad_pax[512 + 7] = '\n';
  struct Case {
    std::string what, bytes, expected;
  } cases[] = {
      {"two entries", two, "a:0:1:x;d/:1:0:;"},
      {"no end blocks", two.substr(0, 1536), "a:0:1:x;d/:1:0:;"},
      {"nothing", "", ""},
      {"cut header", two.substr(0, 100), "!Failed to read tar entry: unexpected end of archive"},
      {"cut data", two.substr(0, 512) + "", "!unexpected end of archive"},
      {"bad size field", bad_size, "!Failed to read tar entry: archive header checksum mismatch"},
      {"base-256 size", base256_header(3) + "abc" + std::string(509, '\0'), "big:0:3:abc;"},
      {"base-256 size too large", base256_header(UINT64_MAX), "!Failed to read tar entry: invalid size field in header"},
      {"oversized long name", tar_header("L", 'L', kMaxTarExtensionBytes + 1),
       "!Failed to read tar entry: extended header too large"},
      {"malformed pax", bad_pax, "!Failed to read tar entry: malformed pax extension"},
      {"path not UTF-8", make_tar({{.name = "bad\xFF", .data = ""}}), "!Failed to read tar entry path: path is not valid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.bytes), c.expected) << c.what;
}

}  // namespace
}  // namespace nolvo::extensions
