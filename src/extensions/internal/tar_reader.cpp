/*
 * Reads a tar archive front to back, one entry at a time, from memory or from an open file. The
 * reader works in 512-byte blocks: `next` parses a header, folds in any extension headers before
 * it and returns the entry, after which `read_data` hands out that entry's bytes. Both share the
 * counts of unread data and padding, so a caller may read all, part or none of an entry, and the
 * following `next` skips the rest. A source reports its end by returning 0 bytes, and the reader
 * decides whether that is a proper end or a truncated archive.
 */
#include "src/extensions/internal/tar_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/unicode.hpp"
#include "platform/file.hpp"

namespace nolvo::extensions {
namespace {

constexpr size_t kBlock = 512;

std::unexpected<Error> entry_error(std::string_view what) { return fail(fmt::format("Failed to read tar entry: {}", what)); }

// Bytes needed to fill the last data block: 513 gives 511. The outer modulo turns the 512 of an
// exact multiple, or of size 0, into 0.
uint64_t padding_of(uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

// The text of a NUL-terminated header field.
std::string_view field(const std::array<char, kBlock>& h, size_t offset, size_t length) {
  std::string_view f(h.data() + offset, length);
  // A field filled to its last byte has no NUL; `find` then returns npos and the whole field is
  // taken.
  return f.substr(0, f.find('\0'));
}

// An octal field (leading blanks, digits, then blanks or NULs) or a base-256 one (high bit set).
std::optional<uint64_t> parse_number(const std::array<char, kBlock>& h, size_t offset, size_t length) {
  // Read as unsigned so that bytes with the high bit set do not turn negative in the sums below.
  const auto* bytes = reinterpret_cast<const unsigned char*>(h.data() + offset);
  if (bytes[0] & 0x80) {
    if (bytes[0] != 0x80) return std::nullopt;  // negative, or more than 64 bits
    uint64_t value = 0;
    for (size_t i = 1; i < length; ++i) {
      // The next shift would push out a top byte that is not zero. In a 12-byte field 11 bytes
      // follow the marker, so the first three of them have to be zero.
      if (value >> 56) return std::nullopt;
      value = (value << 8) | bytes[i];
    }
    return value;
  }
  size_t i = 0;
  while (i < length && (bytes[i] == ' ' || bytes[i] == '\0')) ++i;
  uint64_t value = 0;
  bool digits = false;
  for (; i < length && bytes[i] >= '0' && bytes[i] <= '7'; ++i) {
    // Another octal digit needs three free bits at the top.
    if (value >> 61) return std::nullopt;
    value = value * 8 + (bytes[i] - '0');
    digits = true;
  }
  for (; i < length; ++i) {
    // Anything but filler after the digits spoils the field, so "12 3" is refused and not read as
    // 12.
    if (bytes[i] != ' ' && bytes[i] != '\0') return std::nullopt;
  }
  // A field of blanks or NULs alone counts as zero, not as an error.
  if (!digits) return 0;
  return value;
}

bool checksum_matches(const std::array<char, kBlock>& h) {
  auto stored = parse_number(h, 148, 8);
  if (!stored) return false;
  uint64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= 148 && i < 156;
    // The checksum is defined with its own eight bytes taken as blanks, since it is computed
    // before it is stored.
    const char c = in_field ? ' ' : h[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  // Some old tar programs summed signed chars, so either sum is accepted. They differ once a byte
  // is above 0x7F: 0xC3 counts as 195 in one and as -61 in the other.
  return *stored == unsigned_sum || static_cast<int64_t>(*stored) == signed_sum;
}

std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    // The bound makes sure that value * 10 + 9 still fits in 64 bits.
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The values of a pax extended header that matter here.
struct PaxValues {
  std::optional<std::string> path;
  std::optional<uint64_t> size;
};

// Each record is "<length> <key>=<value>" and a newline, where the length counts the whole record,
// its own digits included. In "14 path=a.txt" plus newline the blank is at 2, so the record text
// starts at 3 and has 14 - 2 - 2 = 10 characters.
Result<void> parse_pax(std::string_view data, PaxValues& out) {
  while (!data.empty()) {
    const size_t space = data.find(' ');
    // A 64-bit number has at most 20 decimal digits, so a blank further along cannot end a valid
    // length.
    if (space == std::string_view::npos || space > 20) return entry_error("malformed pax extension");
    auto length = parse_decimal(data.substr(0, space));
    // The order matters: the length must be past the blank, so the subtraction below cannot wrap,
    // and within the data before its last byte is looked at.
    if (!length || *length <= space + 1 || *length > data.size() || data[*length - 1] != '\n') {
      return entry_error("malformed pax extension");
    }
    std::string_view record = data.substr(space + 1, *length - space - 2);
    data.remove_prefix(*length);
    const size_t eq = record.find('=');
    if (eq == std::string_view::npos) return entry_error("malformed pax extension");
    std::string_view key = record.substr(0, eq);
    std::string_view value = record.substr(eq + 1);
    if (key == "path") {
      out.path = std::string(value);
    } else if (key == "size") {
      out.size = parse_decimal(value);
      if (!out.size) return entry_error("malformed pax size");
    }
  }
  return {};
}

TarEntryType type_of(char flag) {
  switch (flag) {
    case '\0':
    case '0': return TarEntryType::kFile;
    case '5': return TarEntryType::kDirectory;
    case '1': return TarEntryType::kHardLink;
    case '2': return TarEntryType::kSymbolicLink;
    default: return TarEntryType::kOther;
  }
}

}  // namespace

Result<size_t> MemoryTarSource::read(std::span<char> buffer) {
  // `offset_` never passes the end, so the subtraction cannot wrap.
  const size_t n = std::min(buffer.size(), bytes_.size() - offset_);
  if (n == 0) return n;  // an empty archive's bytes may have no address
  std::memcpy(buffer.data(), bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

Result<void> MemoryTarSource::skip(uint64_t count) {
  // Compared by subtraction because offset_ + count could overflow for a huge count. A refused
  // skip leaves the position as it was.
  if (count > bytes_.size() - offset_) return fail("unexpected end of archive");
  offset_ += count;
  return {};
}

// The size is taken once, here; bytes added to the file later are not read.
FileTarSource::FileTarSource(platform::File& file) : file_(file), size_(file.info().size) {}

Result<size_t> FileTarSource::read(std::span<char> buffer) {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size_ - offset_));
  if (n == 0) return size_t{0};
  if (auto done = file_.read_at(buffer.first(n), offset_); !done) return fail(platform::to_error(done.error()));
  // Advances only after a successful read, so a failed one leaves the position unchanged.
  offset_ += n;
  return n;
}

Result<void> FileTarSource::skip(uint64_t count) {
  if (count > size_ - offset_) return fail("unexpected end of archive");
  // Reads are made at an explicit offset, so skipping needs no access to the file.
  offset_ += count;
  return {};
}

Result<void> TarReader::finish_entry() {
  // The sum cannot overflow: sizes are held to at most UINT64_MAX - 512 and the padding is below
  // 512.
  if (remaining_ + padding_ == 0) return {};
  auto skipped = source_.skip(remaining_ + padding_);
  // Cleared before the result is looked at, so after a failed skip the next call does not try it
  // again.
  remaining_ = padding_ = 0;
  if (!skipped) return entry_error(skipped.error().message);
  return {};
}

Result<std::string> TarReader::read_extension(uint64_t size) {
  // The size comes from the archive, so it is limited before any memory is allocated for it.
  if (size > kMaxTarExtensionBytes) return fail("Failed to read tar entry: extended header too large");
  std::string data(static_cast<size_t>(size), '\0');
  // Set up as for an ordinary entry, so `read_data` and `finish_entry` serve extension data too.
  remaining_ = size;
  padding_ = padding_of(size);
  size_t filled = 0;
  // Cannot spin: while bytes are missing, `read_data` returns at least one or fails.
  while (filled < data.size()) {
    auto n = read_data(std::span<char>(data).subspan(filled));
    if (!n) return entry_error(n.error().message);
    filled += *n;
  }
  if (auto done = finish_entry(); !done) return std::unexpected(done.error());
  return data;
}

Result<std::optional<TarEntry>> TarReader::next() {
  if (auto done = finish_entry(); !done) return std::unexpected(done.error());
  // These outlive one turn of the loop: extension headers come before the entry they describe and
  // are gathered until its own header arrives.
  std::optional<std::string> long_name;
  PaxValues pax;
  for (;;) {
    std::array<char, kBlock> h;
    size_t filled = 0;
    // A source may return fewer bytes than asked for, so the block is filled piece by piece.
    while (filled < kBlock) {
      auto n = source_.read(std::span<char>(h).subspan(filled));
      if (!n) return entry_error(n.error().message);
      if (*n == 0) break;
      filled += *n;
    }
    // An end exactly between blocks closes the archive even without the usual zero blocks, whereas
    // an end inside a header is an error.
    if (filled == 0) return std::nullopt;
    if (filled < kBlock) return entry_error("unexpected end of archive");
    // One zero block is enough to end the archive; a second one is not looked for.
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == '\0'; })) return std::nullopt;
    if (!checksum_matches(h)) return entry_error("archive header checksum mismatch");
    auto size = parse_number(h, 124, 12);
    // Leaves room for adding the padding without overflow.
    if (!size || *size > UINT64_MAX - kBlock) return entry_error("invalid size field in header");
    const char flag = h[156];
    // Data of 'K' and 'g' headers is read only to reach the next header and is then dropped.
    if (flag == 'L' || flag == 'K' || flag == 'x' || flag == 'g') {
      auto data = read_extension(*size);
      if (!data) return std::unexpected(data.error());
      if (flag == 'L') {
        // The stored name ends in a NUL that must not become part of the path.
        data->erase(std::find(data->begin(), data->end(), '\0'), data->end());
        long_name = std::move(*data);
      } else if (flag == 'x') {
        if (auto parsed = parse_pax(*data, pax); !parsed) return std::unexpected(parsed.error());
      }
      continue;
    }
    TarEntry entry;
    // A pax path wins over a long name, and both win over the header's fields, which hold at most
    // 100 bytes of name and 155 of prefix.
    if (pax.path) {
      entry.path = std::move(*pax.path);
    } else if (long_name) {
      entry.path = std::move(*long_name);
    } else {
      std::string_view name = field(h, 0, 100);
      std::string_view prefix = field(h, 345, 155);
      // The length is given because the magic contains a NUL at which a plain literal would end.
      // GNU headers have a blank there, so their bytes at 345 are not taken for a prefix.
      const bool posix = std::string_view(h.data() + 257, 6) == std::string_view("ustar\0", 6);
      entry.path = posix && !prefix.empty() ? fmt::format("{}/{}", prefix, name) : std::string(name);
    }
    if (!unicode::is_valid_utf8(entry.path)) return fail("Failed to read tar entry path: path is not valid UTF-8");
    entry.type = type_of(flag);
    // A pax size replaces the header's, whose 11 octal digits stop short of 8 GiB.
    entry.size = pax.size.value_or(*size);
    // Checked again because a pax size has not passed the test above.
    if (entry.size > UINT64_MAX - kBlock) return entry_error("invalid size field in header");
    // An unreadable mode becomes 0 instead of failing the entry. The mask keeps the permission,
    // set-id and sticky bits, so 0100644 becomes 0644.
    entry.mode = static_cast<uint32_t>(parse_number(h, 100, 8).value_or(0) & 07777);
    remaining_ = entry.size;
    padding_ = padding_of(entry.size);
    return entry;
  }
}

Result<size_t> TarReader::read_data(std::span<char> buffer) {
  // Capped at what the entry has left, so a caller cannot run into the padding or the next header;
  // 0 then marks the end of the entry.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), remaining_));
  if (want == 0) return size_t{0};
  auto n = source_.read(buffer.first(want));
  if (!n) return std::unexpected(n.error());
  // The entry still owes bytes here, so an exhausted source means a truncated archive.
  if (*n == 0) return fail("unexpected end of archive");
  remaining_ -= *n;
  return *n;
}

}  // namespace nolvo::extensions
