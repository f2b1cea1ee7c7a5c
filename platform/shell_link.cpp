/*
 * Turns .lnk bytes into a ShellLink and builds such bytes from a target path. Parsing moves one
 * position forward through header, IDList, LinkInfo, counted strings and extra-data blocks. The
 * header's flags say which optional parts to expect, so a part skipped by the wrong length
 * misplaces what follows it. Reader checks bounds and gives nullopt for a number or terminated
 * string it cannot read, which the parser turns into an error, an absent field or the end of the
 * extra data. The writer emits its parts in that same order, with LinkInfo offsets worked out
 * before the bytes are appended.
 */
#include "platform/shell_link.hpp"

#include <cstring>

#include "base/unicode.hpp"

namespace nolvo::platform {
namespace {

using unicode::append_utf8;

// Serves three ways: as the value of the file's first field, as the least file length, and as the
// position where the optional parts begin.
constexpr uint32_t kHeaderSize = 0x4C;
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint32_t kLinkInfoHasLocalBasePath = 0x1;
constexpr uint32_t kEnvironmentBlockSignature = 0xA0000001;
// Eight bytes of size and signature plus the two fixed text fields: 8 + 260 + 520 = 788 = 0x314.
constexpr uint32_t kEnvironmentBlockSize = 0x314;
constexpr size_t kEnvironmentAnsiBytes = 260;
constexpr size_t kEnvironmentUnicodeBytes = 520;

// Windows-1252 in 0x80..0x9F; the rest of the code page matches Latin-1. Undefined slots give U+FFFD.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::string ansi_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    // Byte 0x80 takes slot 0 and becomes U+20AC; 0xE9 lies outside the table and passes through as
    // U+00E9.
    append_utf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
  }
  return out;
}

// Bounds-checked little-endian reads over the file's bytes.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // The first test keeps the subtraction from wrapping. Comparing offset + n with the size could
  // overflow when n comes from a damaged file.
  bool has(size_t offset, size_t n) const { return offset <= bytes_.size() && n <= bytes_.size() - offset; }

  std::optional<uint32_t> u32(size_t offset) const {
    if (!has(offset, 4)) return std::nullopt;
    uint32_t v = 0;
    // Runs from the highest byte down, so 4C 00 00 00 gives 0x4C. The cast to uint8_t stops a
    // negative char from spreading its sign bits.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes_[offset + static_cast<size_t>(i)]);
    return v;
  }
  std::optional<uint16_t> u16(size_t offset) const {
    if (!has(offset, 2)) return std::nullopt;
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes_[offset]) |
                                 (static_cast<uint8_t>(bytes_[offset + 1]) << 8));
  }

  // A NUL-terminated code-page string at `offset`, not past `end`.
  std::optional<std::string> ansi_z(size_t offset, size_t end) const {
    // A NUL right at the offset gives an empty string, while a missing NUL before `end` gives
    // nullopt, so text cannot run on into the next structure.
    if (offset >= end || end > bytes_.size()) return std::nullopt;
    std::string_view rest = bytes_.substr(offset, end - offset);
    size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    return ansi_to_utf8(rest.substr(0, nul));
  }

  // A NUL-terminated UTF-16LE string at `offset`, not past `end`.
  std::optional<std::string> unicode_z(size_t offset, size_t end) const {
    if (offset >= end || end > bytes_.size()) return std::nullopt;
    // Steps in whole code units counted from `offset`. For 61 00 00 01 the two middle zeros belong
    // to different units and do not end the string.
    for (size_t i = offset; i + 1 < end; i += 2) {
      if (bytes_[i] == '\0' && bytes_[i + 1] == '\0') return unicode::utf16le_to_utf8(bytes_.substr(offset, i - offset));
    }
    return std::nullopt;
  }

  // Callers check the range with has() first, because substr throws for an offset past the end and
  // silently shortens a count that is too large.
  std::string_view slice(size_t offset, size_t n) const { return bytes_.substr(offset, n); }

 private:
  // A view, not a copy: the file's bytes must outlive the Reader.
  std::string_view bytes_;
};

// Offsets inside LinkInfo count from `start`. The caller has already checked that `size` bytes are
// there and cover the 0x1C-byte basic header, so `end` lies within the file.
Result<void> parse_link_info(const Reader& r, size_t start, size_t size, ShellLink& link) {
  auto header_size = r.u32(start + 4);
  auto flags = r.u32(start + 8);
  auto base_offset = r.u32(start + 16);
  auto suffix_offset = r.u32(start + 24);
  if (!header_size || !flags || !base_offset || !suffix_offset) return fail("Invalid shell link: LinkInfo is cut short");
  size_t end = start + size;
  if (*flags & kLinkInfoHasLocalBasePath) {
    if (*base_offset) link.local_base_path = r.ansi_z(start + *base_offset, end);
    // Only a header of 0x24 bytes or more has the two Unicode offsets at 28 and 32. With a 0x1C
    // header those positions already hold data.
    if (*header_size >= 0x24) {
      auto unicode_offset = r.u32(start + 28);
      if (unicode_offset && *unicode_offset) link.local_base_path = r.unicode_z(start + *unicode_offset, end);
    }
    // The Unicode read replaces the code-page result even when it fails, so an unreadable Unicode
    // path ends here. A suffix that cannot be read is just left absent.
    if (!link.local_base_path) return fail("Invalid shell link: bad local base path");
  }
  if (*suffix_offset) link.common_path_suffix = r.ansi_z(start + *suffix_offset, end);
  if (*header_size >= 0x24) {
    auto unicode_offset = r.u32(start + 32);
    if (unicode_offset && *unicode_offset) link.common_path_suffix = r.unicode_z(start + *unicode_offset, end);
  }
  return {};
}

void put_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Overwrites four existing bytes in place, so `at + 4` must not exceed the string's size.
void set_u32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// UTF-8 to UTF-16 code units; an invalid sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<uint8_t>(s[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or an impossible
    // lead such as 0xFF.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      auto cont = static_cast<uint8_t>(s[i + k]);
      if ((cont & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cont & 0x3F);
    }
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past U+10FFFF and encoded surrogates. C0 80, for example,
    // decodes to 0, below the two-byte minimum of 0x80.
    if (ok && (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))) ok = false;
    // Skips one byte, not the whole claimed sequence, so valid text after a broken one survives:
    // E2 82 78 gives U+FFFD, U+FFFD, 'x'.
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // U+1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += len;
  }
  return out;
}

void put_utf16(std::string& out, const std::u16string& text) {
  for (char16_t u : text) put_u16(out, u);
}

}  // namespace

Result<std::string> build_shell_link(std::string_view target, std::optional<std::string_view> working_dir,
                                     uint32_t file_attributes) {
  std::u16string wide_target = utf8_to_utf16(target);
  std::u16string wide_dir = working_dir ? utf8_to_utf16(*working_dir) : std::u16string();
  // Keeps the working directory's length within its 16-bit count and the LinkInfo offsets well
  // within 32 bits.
  if (wide_target.size() > 0x7FFF || wide_dir.size() > 0x7FFF) return fail("Shell link path is too long");

  uint32_t flags = shell_link_flags::kHasLinkInfo | shell_link_flags::kIsUnicode;
  if (working_dir) flags |= shell_link_flags::kHasWorkingDir;
  std::string out;
  put_u32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid), sizeof(kLinkClsid));
  put_u32(out, flags);
  put_u32(out, file_attributes);
  out.append(24, '\0');  // creation, access and write times: unknown
  put_u32(out, 0);       // file size
  put_u32(out, 0);       // icon index
  put_u32(out, 1);       // SW_SHOWNORMAL
  out.append(2 + 2 + 4 + 4, '\0');  // hot key and reserved fields

  // LinkInfo: a header with Unicode offsets, an empty volume id, then the local base path
  // (code page and Unicode) and an empty common path suffix in both forms.
  constexpr uint32_t kInfoHeaderSize = 0x24;
  constexpr uint32_t kVolumeIdSize = 0x11;
  size_t info = out.size();
  std::string ansi;
  // One byte per UTF-16 unit, so a character outside the basic plane gives two '?'.
  for (char16_t u : wide_target) ansi += u < 0x80 ? static_cast<char>(u) : '?';
  uint32_t volume_at = kInfoHeaderSize;
  // For the target "/x" the offsets are 36 for the volume id, 53 for the base path, 56 for the
  // suffix, 57 and 63 for the Unicode forms, and the total is 65. They must match the order of the
  // appends below.
  uint32_t base_at = volume_at + kVolumeIdSize;
  uint32_t suffix_at = base_at + static_cast<uint32_t>(ansi.size()) + 1;
  uint32_t base_unicode_at = suffix_at + 1;
  uint32_t suffix_unicode_at = base_unicode_at + 2 * static_cast<uint32_t>(wide_target.size() + 1);
  uint32_t info_size = suffix_unicode_at + 2;
  put_u32(out, info_size);
  put_u32(out, kInfoHeaderSize);
  put_u32(out, kLinkInfoHasLocalBasePath);
  put_u32(out, volume_at);
  put_u32(out, base_at);
  put_u32(out, 0);  // no network location
  put_u32(out, suffix_at);
  put_u32(out, base_unicode_at);
  put_u32(out, suffix_unicode_at);
  put_u32(out, kVolumeIdSize);
  put_u32(out, 3);           // DRIVE_FIXED
  put_u32(out, 0);           // serial number
  put_u32(out, 0x10);        // label offset
  out += '\0';              // empty label
  out += ansi;
  out += '\0';
  out += '\0';              // empty suffix
  put_utf16(out, wide_target);
  put_u16(out, 0);
  put_u16(out, 0);           // empty Unicode suffix
  set_u32(out, info, static_cast<uint32_t>(out.size() - info));

  // An empty but given directory still writes a zero count, since its flag is set and the reader
  // will expect one.
  if (working_dir) {
    put_u16(out, static_cast<uint16_t>(wide_dir.size()));
    put_utf16(out, wide_dir);
  }
  put_u32(out, 0);  // terminal block
  return out;
}

Result<ShellLink> parse_shell_link(std::string_view bytes) {
  Reader r(bytes);
  // The length check comes before memcmp and also covers the unchecked dereferences of the fields
  // at 20 and 24.
  if (r.u32(0) != kHeaderSize || !r.has(0, kHeaderSize) || std::memcmp(bytes.data() + 4, kLinkClsid, 16) != 0) {
    return fail("Invalid shell link: bad header");
  }
  ShellLink link;
  link.link_flags = *r.u32(20);
  link.file_attributes = *r.u32(24);
  size_t pos = kHeaderSize;

  if (link.link_flags & shell_link_flags::kHasLinkTargetIdList) {
    auto id_list_size = r.u16(pos);
    if (!id_list_size || !r.has(pos + 2, *id_list_size)) return fail("Invalid shell link: IDList is cut short");
    // The stored IDList size leaves out its own two bytes, unlike the LinkInfo size, which counts
    // its own field.
    pos += 2 + *id_list_size;
  }

  if (link.link_flags & shell_link_flags::kHasLinkInfo) {
    auto size = r.u32(pos);
    if (!size || *size < 0x1C || !r.has(pos, *size)) return fail("Invalid shell link: LinkInfo is cut short");
    // With kForceNoLinkInfo the contents are ignored, but the position still has to move past
    // them.
    if (!(link.link_flags & shell_link_flags::kForceNoLinkInfo)) {
      if (auto ok = parse_link_info(r, pos, *size, link); !ok) return std::unexpected(ok.error());
    }
    pos += *size;
  }

  const bool unicode = link.link_flags & shell_link_flags::kIsUnicode;
  // The strings carry no tags, so this table must keep the file's order. A flag that is set is the
  // sole sign that a string is there.
  std::pair<uint32_t, std::optional<std::string>*> strings[] = {
      {shell_link_flags::kHasName, &link.name},
      {shell_link_flags::kHasRelativePath, &link.relative_path},
      {shell_link_flags::kHasWorkingDir, &link.working_dir},
      {shell_link_flags::kHasArguments, &link.arguments},
      {shell_link_flags::kHasIconLocation, &link.icon_location},
  };
  for (auto& [flag, field] : strings) {
    if (!(link.link_flags & flag)) continue;
    auto count = r.u16(pos);
    // The count is in characters: 4 means 8 bytes in a Unicode link and 4 otherwise. No terminator
    // is stored.
    size_t bytes_needed = count ? size_t{*count} * (unicode ? 2 : 1) : 0;
    if (!count || !r.has(pos + 2, bytes_needed)) return fail("Invalid shell link: string data is cut short");
    std::string_view raw = r.slice(pos + 2, bytes_needed);
    *field = unicode ? unicode::utf16le_to_utf8(raw) : ansi_to_utf8(raw);
    pos += 2 + bytes_needed;
  }

  // Extra data: blocks until a terminal block (size below 4) or the end of the file.
  while (auto block_size = r.u32(pos)) {
    if (*block_size < 4) break;
    // A block needs eight bytes for size and signature, which also means each pass moves forward
    // and the loop ends.
    if (!r.has(pos, *block_size) || *block_size < 8) return fail("Invalid shell link: extra data is cut short");
    if (r.u32(pos + 4) == kEnvironmentBlockSignature && *block_size == kEnvironmentBlockSize) {
      size_t ansi_at = pos + 8;
      size_t unicode_at = ansi_at + kEnvironmentAnsiBytes;
      auto target = r.unicode_z(unicode_at, unicode_at + kEnvironmentUnicodeBytes);
      // Falls back to the code-page field when the Unicode one is empty or has no terminator
      // within its 520 bytes.
      if (!target || target->empty()) target = r.ansi_z(ansi_at, ansi_at + kEnvironmentAnsiBytes);
      link.environment_target = std::move(target);
    }
    pos += *block_size;
  }
  return link;
}

std::optional<std::string> shell_link_raw_target(const ShellLink& link) {
  if ((link.link_flags & shell_link_flags::kHasExpString) && link.environment_target &&
      !link.environment_target->empty()) {
    return link.environment_target;
  }
  // A suffix without a base path names no target; a base path without a suffix stands alone.
  if (link.local_base_path) {
    std::string path = *link.local_base_path + link.common_path_suffix.value_or("");
    if (!path.empty()) return path;
  }
  return std::nullopt;
}

}  // namespace nolvo::platform
