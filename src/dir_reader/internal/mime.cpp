/*
 * Maps a file extension to its media type by binary search in a table fixed at compile time, so a
 * look-up allocates nothing and needs no set-up.
 */
#include "src/dir_reader/internal/mime.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace nolvo::dir_reader {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Sorted by extension for a binary search.
constexpr std::array kTable = std::to_array<Row>({
    {"7z", "application/x-7z-compressed"},
    {"avi", "video/x-msvideo"},
    {"c", "text/x-c"},
    {"cc", "text/x-c++"},
    {"cpp", "text/x-c++"},
    {"css", "text/css"},
    {"dll", "application/x-msdownload"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"exe", "application/x-msdownload"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"go", "text/x-go"},
    {"gz", "application/gzip"},
    {"gzip", "application/gzip"},
    {"h", "text/x-c"},
    {"hpp", "text/x-c++"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"java", "text/x-java"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"markdown", "text/markdown"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"py", "text/x-python"},
    {"rar", "application/vnd.rar"},
    {"rb", "text/x-ruby"},
    {"rs", "text/x-rust"},
    {"so", "application/x-sharedlib"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"text", "text/plain"},
    {"toml", "text/x-toml"},
    {"ts", "text/typescript"},
    {"tsx", "text/typescript"},
    {"txt", "text/plain"},
    {"vue", "text/x-vue"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"yaml", "text/yaml"},
    {"yml", "text/yaml"},
    {"zip", "application/zip"},
});

// Breaks the build when a new row is put out of order, since the binary search could then miss
// rows that are present. The order is by character with a prefix first: "h", "hpp", "htm", "html".
// Equal neighbours pass this check, and the search would then find the first of them.
static_assert(std::is_sorted(kTable.begin(), kTable.end(), [](const Row& a, const Row& b) { return a.first < b.first; }));

}  // namespace

std::string_view mime_for_extension(std::string_view ext) {
  // Finds the first row whose extension is not less than the key: "jp" stops at "jpeg", and "zz"
  // runs to the end.
  auto it = std::lower_bound(kTable.begin(), kTable.end(), ext,
                             [](const Row& row, std::string_view key) { return row.first < key; });
  // The end test must come before the row is read. The equality test turns a near miss such as
  // "jp" into the fallback; case counts too, so "TXT" stops at "avi" and matches nothing.
  if (it != kTable.end() && it->first == ext) return it->second;
  return "application/octet-stream";
}

}  // namespace nolvo::dir_reader
