#pragma once
// Streaming a shared file with a single byte range, read in 4,096-byte chunks as the connection
// takes them: on the connection's thread while they are in memory, else on the runtime's
// file-read pool (a blocking pool of its own).

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/asio.hpp"
#include "src/http_server/router.hpp"

namespace nolvo::lan_share {

// A file opened for streaming, with its first chunk already read. Made by open_for_streaming.
struct OpenedFile;

// The blocking half of stream_file_with_range: opens `path`, reads its size, moves to the range
// `range_header` asks for and reads the first chunk. Fails with the refusal to answer. Run it on
// the file-read pool (callers may add their own checks to the same trip).
std::expected<std::shared_ptr<OpenedFile>, http_server::Response> open_for_streaming(
    const std::string& path, const std::optional<std::string>& range_header);

// open_for_streaming of the regular file at `relative` below the folder `root`, on the calling
// thread, only where nothing has to wait (FileSystem::open_cached_below, the first chunk already
// in memory). Nothing in every other case, whatever the reason: the caller then takes its general
// way (checks, then open_for_streaming on the file-read pool), which gives the answer.
std::shared_ptr<OpenedFile> open_cached_for_streaming(std::string_view root, std::string_view relative,
                                                      const std::optional<std::string>& range_header);

// The response for an opened file: 206 with the range, else 200 with the whole file; headers
// Content-Type, Content-Length, [Content-Range,] Accept-Ranges, Content-Disposition. The body
// is bounded by the announced length: a file that grows is cut there, one that shrinks ends the
// connection after its short body. Further 4,096-byte chunks are read at most eight ahead of the
// connection: at once where they are in memory, else on the runtime's file-read pool.
http_server::Response streaming_response(std::shared_ptr<OpenedFile> file);

// Runs `open` (checks of the caller's own, then open_for_streaming) on the file-read pool and
// answers its refusal or streaming_response.
using OpenForStreaming = std::function<std::expected<std::shared_ptr<OpenedFile>, http_server::Response>()>;
runtime::Task<http_server::Response> open_and_stream(OpenForStreaming open);

// open_for_streaming on the file-read pool, then streaming_response. Open failures: 500 "Failed
// to read file"; a failed seek: 500 "Failed to seek file".
runtime::Task<http_server::Response> stream_file_with_range(std::string path, std::optional<std::string> range_header);

}  // namespace nolvo::lan_share
