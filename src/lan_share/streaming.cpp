/*
 * Turns a file, or one byte range of it, into an HTTP response sent in chunks of up to 4096 bytes.
 * The open, the seek and the first read happen before any header is built, so their failures can
 * still become a 500. After that, FileBody hands out one buffer while a pool job fills the other;
 * OpenedFile carries the result and the waker between them under its mutex. Calls to next must not
 * overlap, and a returned view holds only until the following call, which may start a read into
 * that buffer.
 */
#include "src/lan_share/streaming.hpp"

#include <mutex>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/wake.hpp"
#include "src/lan_share/request_rules.hpp"

namespace nolvo::lan_share {

constexpr size_t kChunk = 4096;

// The open file and its two chunk buffers, shared with the read in flight on the blocking pool
// so that a transfer dropped midway leaves that read nothing freed to write into.
struct OpenedFile {
  std::unique_ptr<platform::File> file;
  std::string name;  // final component, lossy
  std::string_view media_type;
  // Taken once at the open; later growth of the file does not change the announced length.
  uint64_t size = 0;
  std::optional<ByteRange> range;
  char buffers[2][kChunk];
  size_t first_length = 0;  // bytes of the first chunk, in buffers[0]

  // The read in flight.
  std::mutex mutex;
  bool done = false;
  // Written under the mutex by the job, then read by next without it: once the wake has come, no
  // job runs until next starts another.
  Result<size_t> result;
  runtime::Waker waker;
};

namespace {

// Trailing slashes are dropped first, so "/a/b//" gives "b"; "/" alone gives an empty name.
std::string final_name(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return unicode::lossy_utf8(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Both ends of a range are included: 4095 to 8192 is 4098 bytes.
uint64_t body_length(const OpenedFile& f) { return f.range ? f.range->last - f.range->first + 1 : f.size; }

// Chunks of an opened file: each read on the blocking pool while the chunk before it is sent.
class FileBody final : public http_server::BodySource {
 public:
  explicit FileBody(std::shared_ptr<OpenedFile> file) : file_(std::move(file)) {}

  // With 10000 bytes left, the first call returns 4096 and starts a read of 4096; the next, with
  // 5904 left, returns 4096 and starts one of 1808; the last returns those and starts none.
  runtime::Task<Result<std::string_view>> next(uint64_t max) override {
    size_t got = 0;
    if (first_) {
      first_ = false;
      got = file_->first_length;
    } else {
      OpenedFile* f = file_.get();
      // Checking done and storing the waker under one lock leaves no gap in which the job could
      // finish unseen and the wake be lost.
      co_await runtime::suspend_until_woken([f](runtime::Waker wake) {
        std::unique_lock lock(f->mutex);
        if (f->done) {
          lock.unlock();
          wake();
        } else {
          f->waker = std::move(wake);
        }
      });
      if (!file_->result) co_return forward_error(file_->result);
      got = *file_->result;
    }
    // Saved first, because start_read switches slot_ to the other buffer.
    const size_t current = slot_;
    got = static_cast<size_t>(std::min<uint64_t>(got, max));
    // A read of 0 bytes means the file ended early; no further read starts and the empty view
    // reports it.
    if (got > 0 && max > got) start_read(static_cast<size_t>(std::min<uint64_t>(max - got, kChunk)));
    co_return std::string_view(file_->buffers[current], got);
  }

 private:
  // Reads the next chunk into the other buffer on the blocking pool.
  void start_read(size_t length) {
    slot_ ^= 1;
    // No lock is needed, as the previous job has finished and the new one is not yet submitted.
    file_->done = false;
    // The copied pointer keeps file and buffers alive if the body is dropped. When run is false
    // nothing is read, but the failure is still stored and the waiter woken.
    auto job = [f = file_, slot = slot_, length](bool run) {
      Result<size_t> result = fail("Failed to read file");
      if (run) {
        auto read = f->file->read(std::span<char>(f->buffers[slot], length));
        if (read) result = *read;
      }
      std::unique_lock lock(f->mutex);
      f->result = std::move(result);
      f->done = true;
      runtime::Waker wake = std::move(f->waker);
      f->waker = nullptr;
      lock.unlock();
      if (wake) wake();
    };
    runtime::detail::current_blocking_pool().submit(std::move(job));
  }

  std::shared_ptr<OpenedFile> file_;
  bool first_ = true;
  size_t slot_ = 0;  // the buffer handed out last
};

}  // namespace

std::expected<std::shared_ptr<OpenedFile>, http_server::Response> open_for_streaming(
    const std::string& path, const std::optional<std::string>& range_header) {
  auto opened = platform::fs().open_file(path, platform::OpenMode::Read);
  if (!opened) return std::unexpected(http_server::text_response(500, "Failed to read file"));
  auto f = std::make_shared<OpenedFile>();
  f->file = std::move(*opened);
  f->name = final_name(path);
  f->media_type = media_type_for_path(path);
  f->size = f->file->info().size;
  f->range = parse_byte_range(range_header, f->size);
  // The first read and all later ones continue from this position; no later seek is made.
  if (f->range && !f->file->seek(f->range->first)) {
    return std::unexpected(http_server::text_response(500, "Failed to seek file"));
  }
  const uint64_t length = body_length(*f);
  if (length > 0) {
    auto read = f->file->read(std::span<char>(f->buffers[0], static_cast<size_t>(std::min<uint64_t>(length, kChunk))));
    if (!read) return std::unexpected(http_server::text_response(500, "Failed to read file"));
    f->first_length = *read;
  }
  return f;
}

http_server::Response streaming_response(std::shared_ptr<OpenedFile> file) {
  http_server::Response response;
  // Computed before the file is moved into the FileBody below.
  const uint64_t length = body_length(*file);
  response.headers.emplace_back("Content-Type", std::string(file->media_type));
  response.headers.emplace_back("Content-Length", std::to_string(length));
  if (file->range) {
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(file->range->first) + "-" +
                                                       std::to_string(file->range->last) + "/" +
                                                       std::to_string(file->size));
  }
  response.headers.emplace_back("Accept-Ranges", "bytes");
  response.headers.emplace_back("Content-Disposition", build_inline_content_disposition(file->name));
  response.stream_length = length;
  response.stream = std::make_unique<FileBody>(std::move(file));
  return response;
}

runtime::Task<http_server::Response> open_and_stream(OpenForStreaming open) {
  Result<std::expected<std::shared_ptr<OpenedFile>, http_server::Response>> opened =
      co_await runtime::run_blocking(std::move(open));
  // The outer result tells whether the blocking call itself worked; the inner one holds the opened
  // file or a finished error response.
  if (!opened) co_return http_server::text_response(500, "Failed to read file");
  if (!*opened) co_return std::move(opened->error());
  co_return streaming_response(std::move(**opened));
}

runtime::Task<http_server::Response> stream_file_with_range(std::string path, std::optional<std::string> range_header) {
  OpenForStreaming open = [&path, &range_header] { return open_for_streaming(path, range_header); };
  co_return co_await open_and_stream(std::move(open));
}

}  // namespace nolvo::lan_share
