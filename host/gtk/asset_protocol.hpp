#pragma once
// The asset protocol: web views load local files by path ("asset://localhost/" followed by the
// percent-encoded absolute path), within the scope of the security settings, with byte ranges
// for media.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace nolvo::host::gtk {

inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetPrefix = "asset://localhost/";

// The most bytes one range answer carries; a longer range is answered in part, as HTTP allows,
// and a media player asks for the rest.
inline constexpr uint64_t kMaxAssetRangeBytes = 8u << 20;

// The local path an asset address names: the part after the prefix, percent-decoded, with a
// query or fragment dropped; nothing for another address or an undecodable one.
std::optional<std::string> asset_address_path(std::string_view uri);

struct ByteRange {
  uint64_t first = 0, last = 0;  // inclusive
  uint64_t length() const { return last - first + 1; }
};

// What a "Range" header asks of a file of `size` bytes. A missing header, one in another unit
// or one with several ranges asks for the whole file; a range that starts past the end cannot
// be satisfied. A part is capped at kMaxAssetRangeBytes.
struct RangeAsk {
  enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
  ByteRange range;  // for Part
};
RangeAsk parse_byte_range(std::string_view header, uint64_t size);

// The answer to one asset request, before any byte is read: the status (200, 206, 403, 404,
// 416), the content type, the file's size and the bytes to send (for 200 and 206).
struct AssetAnswer {
  int status = 404;
  std::string path;
  std::string content_type;
  uint64_t file_size = 0;
  ByteRange range;
  std::string reason;  // for a refusal, said in the log and the answer's text
};

// Decides an asset request: the address, the scope (with "$APPDATA" as `app_data`), the file
// (a regular file the process can read) and the range.
AssetAnswer decide_asset_request(const config::SecuritySettings& security, std::string_view app_data,
                                 std::string_view uri, std::string_view range_header);

}  // namespace nolvo::host::gtk
