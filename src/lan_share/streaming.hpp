#pragma once
// Streaming a shared file with a single byte range, read in 4,096-byte chunks on the blocking
// pool as the connection takes them.

#include <optional>
#include <string>
#include <string_view>

#include "runtime/asio.hpp"
#include "src/http_server/router.hpp"

namespace nolvo::lan_share {

// 206 with the range `range_header` asks for (parse_byte_range), else 200 with the whole file;
// headers Content-Type, Content-Length, [Content-Range,] Accept-Ranges, Content-Disposition.
// The body is bounded by the announced length: a file that grows is cut there, one that shrinks
// ends the connection after its short body. Open failures: 500 "Failed to read file"; a failed
// seek: 500 "Failed to seek file".
runtime::Task<http_server::Response> stream_file_with_range(std::string path,
                                                            std::optional<std::string> range_header);

}  // namespace nolvo::lan_share
