/*
 * Converts lists of UTF-8 paths to and from the DROPFILES block and two URI-based text forms. Each
 * form has a builder and a reader, and what a builder writes for non-empty absolute paths its
 * reader gives back. Both text forms share file_uri and path_of_file_uri for single entries and
 * for_each_line for splitting. The functions keep no state, and the readers drop entries they
 * cannot use instead of reporting them.
 */
#include "src/system_clipboard/file_list_formats.hpp"

#include "base/unicode.hpp"
#include "base/url.hpp"

namespace nolvo::system_clipboard {
namespace {

// Five 4-byte fields. The builder writes this size as the offset of the names, and the reader
// takes it as the smallest offset it accepts.
constexpr size_t kDropFilesHeader = 20;

// Lowest byte first whatever the host's byte order: 20 becomes 14 00 00 00 in hex.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The caller must have checked that at + 4 bytes exist. The casts come before the shifts because a
// byte would otherwise promote to int, where a high byte shifted by 24 reaches the sign bit.
uint32_t get_u32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}


// Leaves out '%', '?' and '#', which path_of_file_uri treats specially, so file_uri escapes them
// and such names survive a round trip.
bool is_uri_path_byte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

// Folds ASCII letters of `text` only, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Calls `line` for each line of `text` (CRLF or LF), without its end.
template <class F>
void for_each_line(std::string_view text, F line) {
  // Empty text gives no call, and a final newline adds no empty line: "a\n" gives one line,
  // "a\n\nb" gives three.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view one = text.substr(0, end);
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    line(one);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

// For "a" and "bc" the units are a 0 b c 0 0, so the block has 20 + 2 * 6 = 32 bytes. Paths must
// not be empty: an empty one would write a lone zero unit, which a reader takes as the end of the
// list.
std::vector<uint8_t> build_dropfiles(std::span<const std::string> paths) {
  std::u16string names;
  for (const std::string& path : paths) {
    names += utf8_to_utf16(path);
    names.push_back(0);
  }
  names.push_back(0);
  std::vector<uint8_t> out;
  out.reserve(kDropFilesHeader + 2 * names.size());
  put_u32(out, kDropFilesHeader);  // pFiles
  put_u32(out, 0);                 // pt.x
  put_u32(out, 0);                 // pt.y
  put_u32(out, 0);                 // fNC
  put_u32(out, 1);                 // fWide
  for (char16_t unit : names) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

std::vector<std::string> read_dropfiles(std::span<const uint8_t> block) {
  std::vector<std::string> names;
  if (block.size() < kDropFilesHeader) return names;
  uint32_t offset = get_u32(block, 0);
  bool wide = get_u32(block, 16) != 0;
  // Must come before subspan, which requires an offset within the block. An offset equal to the
  // size passes and leaves no bytes, hence no names.
  if (offset < kDropFilesHeader || offset > block.size()) return names;
  auto rest = block.subspan(offset);
  if (wide) {
    // Rounds down, so an odd last byte is ignored and the index 2 * i + 1 stays in range.
    size_t units = rest.size() / 2;
    std::u16string name;
    for (size_t i = 0; i < units; ++i) {
      auto unit = static_cast<char16_t>(rest[2 * i] | rest[2 * i + 1] << 8);
      if (unit != 0) {
        name.push_back(unit);
        continue;
      }
      // A zero unit right after another, or at the very start, is the end mark; whatever follows
      // it is not read.
      if (name.empty()) return names;
      names.push_back(utf16_to_utf8(name));
      name.clear();
    }
    if (!name.empty()) names.push_back(utf16_to_utf8(name));
  } else {
    std::string name;
    for (uint8_t byte : rest) {
      if (byte != 0) {
        name.push_back(static_cast<char>(byte));
        continue;
      }
      if (name.empty()) return names;
      // Narrow names are taken as UTF-8, with invalid bytes replaced.
      names.push_back(unicode::lossy_utf8(name));
      name.clear();
    }
    if (!name.empty()) names.push_back(unicode::lossy_utf8(name));
  }
  return names;
}

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Unsigned, so that c >> 4 is a valid index for bytes above 0x7F: 0xE2 gives "%E2".
  for (unsigned char c : path) {
    if (is_uri_path_byte(c)) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  return uri;
}

std::optional<std::string> path_of_file_uri(std::string_view uri) {
  if (!starts_with_ignoring_case(uri, "file:")) return std::nullopt;
  uri.remove_prefix(5);
  if (uri.starts_with("//")) {
    uri.remove_prefix(2);
    size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = uri.substr(0, slash);
    // The length test turns the prefix match into a whole match, so a host that merely begins with
    // "localhost" is refused.
    bool local = host.empty() || (host.size() == 9 && starts_with_ignoring_case(host, "localhost"));
    if (!local) return std::nullopt;
    uri.remove_prefix(slash);
  }
  if (!uri.starts_with('/')) return std::nullopt;
  // A query or fragment is not part of a file's path.
  uri = uri.substr(0, uri.find_first_of("?#"));
  // Decoding after the cut keeps escaped marks in the name: "/a%23b" becomes "/a#b". The NUL check
  // has to follow decoding, since "%00" only turns into a NUL here.
  std::string path = url::percent_decode(uri);
  // A NUL cannot be part of a path.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::vector<std::string> parse_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  for_each_line(text, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    if (auto path = path_of_file_uri(line)) paths.push_back(std::move(*path));
  });
  return paths;
}

std::string build_uri_list(std::span<const std::string> paths) {
  std::string text;
  for (const std::string& path : paths) {
    text += file_uri(path);
    text += "\r\n";
  }
  return text;
}

std::optional<CopiedFiles> parse_gnome_copied_files(std::string_view text) {
  std::optional<CopiedFiles> result;
  bool first = true;
  // for_each_line cannot be stopped early, so this flag makes the remaining calls do nothing.
  bool failed = false;
  for_each_line(text, [&](std::string_view line) {
    if (failed) return;
    if (first) {
      // `first` stays set here, so the next line is still expected to hold the verb.
      if (line == "x-special/nautilus-clipboard") return;
      first = false;
      if (line != "copy" && line != "cut") {
        failed = true;
        return;
      }
      // The result comes into being only with a valid verb. Text that ends before one returns
      // nothing, and the URI lines below can rely on it being there.
      result.emplace();
      result->cut = line == "cut";
      return;
    }
    if (line.empty()) return;
    if (auto path = path_of_file_uri(line)) result->paths.push_back(std::move(*path));
  });
  if (failed) return std::nullopt;
  return result;
}

// The newline goes before each URI, so unlike build_uri_list the text has no final line end.
std::string build_gnome_copied_files(bool cut, std::span<const std::string> paths) {
  std::string text = cut ? "cut" : "copy";
  for (const std::string& path : paths) {
    text += '\n';
    text += file_uri(path);
  }
  return text;
}

}  // namespace nolvo::system_clipboard
