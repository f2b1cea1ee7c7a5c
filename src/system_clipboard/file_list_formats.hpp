#pragma once
// The byte forms of a file list on a clipboard: the Windows DROPFILES block (CF_HDROP), and the
// desktop's text/uri-list and x-special/gnome-copied-files. The readers take bytes from other
// programs: they stay inside the given bytes and never fail.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"

namespace nolvo::system_clipboard {

using unicode::utf16_to_utf8;
using unicode::utf8_to_utf16;

// The DROPFILES block of `paths` (UTF-8): a 20-byte header (pFiles 20, fWide 1), each path in
// UTF-16LE with a zero unit, then one more zero unit.
std::vector<uint8_t> build_dropfiles(std::span<const std::string> paths);

// The names of a DROPFILES block in order, as DragQueryFileW reads them: wide or narrow names
// from pFiles up to the empty name. A name cut off by the end of the block ends the list with
// what it holds; a header that points outside the block gives no names.
std::vector<std::string> read_dropfiles(std::span<const uint8_t> block);

// A local file path as a "file://" URI, every byte outside the URI path characters
// percent-encoded.
std::string file_uri(std::string_view path);
// The path of a "file:" URI on this machine (no host or "localhost"); nothing for any other URI.
std::optional<std::string> path_of_file_uri(std::string_view uri);

// The local paths of a text/uri-list: CRLF or LF lines, '#' comments skipped, URIs that are not
// local files skipped.
std::vector<std::string> parse_uri_list(std::string_view text);
// `paths` as a text/uri-list ("file:///a\r\n" per path).
std::string build_uri_list(std::span<const std::string> paths);

struct CopiedFiles {
  bool cut = false;
  std::vector<std::string> paths;
};
// x-special/gnome-copied-files: "copy" or "cut" on the first line, then one URI a line (a leading
// "x-special/nautilus-clipboard" line, the form some file managers put on text, is skipped).
// Nothing when the first line is neither.
std::optional<CopiedFiles> parse_gnome_copied_files(std::string_view text);
std::string build_gnome_copied_files(bool cut, std::span<const std::string> paths);

}  // namespace nolvo::system_clipboard
