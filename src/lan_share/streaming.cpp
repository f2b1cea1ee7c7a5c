#include "src/lan_share/streaming.hpp"

#include <memory>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "runtime/run_blocking.hpp"
#include "src/lan_share/request_rules.hpp"

namespace nolvo::lan_share {
namespace {

constexpr size_t kChunk = 4096;

// The open file, read chunk by chunk on the blocking pool.
class FileBody final : public http_server::BodySource {
 public:
  explicit FileBody(std::unique_ptr<platform::File> file) : file_(std::move(file)) {}

  runtime::Task<Result<std::string_view>> next(uint64_t max) override {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(max, kChunk));
    auto read = [this, want] { return file_->read(std::span<char>(buffer_, want)); };
    Result<platform::SysResult<size_t>> got = co_await runtime::run_blocking(std::move(read));
    if (!got) co_return forward_error(got);
    if (!*got) co_return fail("Failed to read file");
    co_return std::string_view(buffer_, **got);
  }

 private:
  std::unique_ptr<platform::File> file_;
  char buffer_[kChunk];
};

std::string final_name(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return unicode::lossy_utf8(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

struct Opened {
  std::unique_ptr<platform::File> file;
  uint64_t size = 0;
};

}  // namespace

runtime::Task<http_server::Response> stream_file_with_range(std::string path, std::optional<std::string> range_header) {
  const std::string_view media_type = media_type_for_path(path);
  const std::string name = final_name(path);

  auto open = [&path]() -> std::optional<Opened> {
    auto file = platform::fs().open_file(path, platform::OpenMode::Read);
    if (!file) return std::nullopt;
    const uint64_t size = (*file)->info().size;
    return Opened{std::move(*file), size};
  };
  Result<std::optional<Opened>> opened = co_await runtime::run_blocking(std::move(open));
  if (!opened || !*opened) co_return http_server::text_response(500, "Failed to read file");
  Opened file = std::move(**opened);

  const std::string disposition = build_inline_content_disposition(name);
  const std::optional<ByteRange> range = parse_byte_range(range_header, file.size);
  http_server::Response response;
  response.headers.emplace_back("Content-Type", std::string(media_type));
  if (range) {
    platform::File* raw = file.file.get();
    const uint64_t first = range->first;
    auto seek = [raw, first] { return raw->seek(first).has_value(); };
    Result<bool> sought = co_await runtime::run_blocking(std::move(seek));
    if (!sought || !*sought) co_return http_server::text_response(500, "Failed to seek file");
    response.status = 206;
    response.stream_length = range->last - range->first + 1;
    response.headers.emplace_back("Content-Length", std::to_string(response.stream_length));
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                       std::to_string(range->last) + "/" + std::to_string(file.size));
  } else {
    response.stream_length = file.size;
    response.headers.emplace_back("Content-Length", std::to_string(file.size));
  }
  response.headers.emplace_back("Accept-Ranges", "bytes");
  response.headers.emplace_back("Content-Disposition", disposition);
  response.stream = std::make_unique<FileBody>(std::move(file.file));
  co_return response;
}

}  // namespace nolvo::lan_share
