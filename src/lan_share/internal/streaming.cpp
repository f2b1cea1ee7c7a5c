#include "src/lan_share/internal/streaming.hpp"


#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/wake.hpp"
#include "src/lan_share/internal/request_rules.hpp"

namespace nolvo::lan_share {

constexpr size_t kChunk = 4096;
// Chunks read ahead of the connection; a trip to the file-read pool reads as many as are free.
constexpr size_t kAhead = 8;
// Chunks handed to the connection at once at most (adjacent whole chunks leave in one send).
constexpr size_t kLend = kAhead / 2;

// The open file and its ring of chunk buffers, shared with the reads on the blocking pool so
// that a transfer dropped midway leaves a read nothing freed to write into.
struct OpenedFile {
  std::unique_ptr<platform::File> file;
  std::string name;  // final component, lossy
  std::string_view media_type;
  uint64_t size = 0;
  std::optional<ByteRange> range;
  uint64_t unread = 0;  // body bytes not yet read into a chunk

  // The ring, one block of memory: `filled` chunks from `head` wait to be sent; the `lent` ones
  // before `head` are with the connection. Only the reader (one at a time) writes free chunks.
  // A short body gets as many chunks as it needs (left uninitialised).
  size_t slots = 0;
  std::unique_ptr<char[]> bytes;  // slots * kChunk
  Result<size_t> lengths[kAhead];
  Mutex mutex;
  size_t head NOLVO_GUARDED_BY(mutex) = 0;
  size_t filled NOLVO_GUARDED_BY(mutex) = 0;
  size_t lent NOLVO_GUARDED_BY(mutex) = 0;
  bool reading NOLVO_GUARDED_BY(mutex) = false;  // a read trip is queued or running
  bool ended NOLVO_GUARDED_BY(mutex) = false;    // no further chunk: the body is read, a read failed or came up short
  bool dropped NOLVO_GUARDED_BY(mutex) = false;  // the connection let go of the body
  runtime::Waker waker NOLVO_GUARDED_BY(mutex);  // the connection, waiting for a chunk

  char* chunk(size_t slot) { return bytes.get() + slot * kChunk; }
};

namespace {

std::string final_name(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return unicode::lossy_utf8(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

uint64_t body_length(const OpenedFile& f) { return f.range ? f.range->last - f.range->first + 1 : f.size; }

// Reads chunks into the free buffers, one after another, until the ring is full, the body is
// read or the connection lets go. Wakes the connection as soon as a chunk waits for it.
// Called with `run` false when the pool shut down first.
void read_ahead(OpenedFile& f, bool run) {
  MutexLock lock(&f.mutex);
  for (;;) {
    const size_t free = f.slots - f.filled - f.lent;
    if (f.ended || f.dropped || free == 0) break;
    const size_t slot = (f.head + f.filled) % f.slots;
    lock.unlock();
    Result<size_t>& length = f.lengths[slot];
    const size_t want = static_cast<size_t>(std::min<uint64_t>(f.unread, kChunk));
    length = fail("Failed to read file");
    if (run) {
      auto read = f.file->read(std::span<char>(f.chunk(slot), want));
      if (read) length = *read;
    }
    lock.lock();
    ++f.filled;
    if (!length || *length < want) {
      f.ended = true;
    } else {
      f.unread -= want;
      if (f.unread == 0) f.ended = true;
    }
    if (f.waker) {
      runtime::Waker wake = std::move(f.waker);
      f.waker = nullptr;
      lock.unlock();
      wake();
      lock.lock();
    }
  }
  f.reading = false;
}

// Reads into the free chunks, on the calling thread, the bytes already in memory; stops at the
// first chunk that is not (a read trip takes it). Requires no trip under way.
void read_cached_ahead(OpenedFile& f) NOLVO_REQUIRES(f.mutex) {
  for (;;) {
    const size_t free = f.slots - f.filled - f.lent;
    if (f.ended || f.dropped || free == 0) return;
    const size_t slot = (f.head + f.filled) % f.slots;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(f.unread, kChunk));
    auto read = f.file->read_cached(std::span<char>(f.chunk(slot), want));
    if (!read || *read < want) {
      // A part in memory was read: the trip reads the chunk again from its start.
      const uint64_t start = f.range ? f.range->first : 0;
      if (read && *read > 0 && !f.file->seek(start + body_length(f) - f.unread)) {
        f.lengths[slot] = fail("Failed to seek file");
        ++f.filled;
        f.ended = true;
      }
      return;
    }
    f.lengths[slot] = *read;
    ++f.filled;
    f.unread -= want;
    if (f.unread == 0) f.ended = true;
  }
}

// Starts a read trip on `f`, which `file` owns, unless one runs, the ring is at least half full
// or nothing is left.
void maybe_read_ahead(OpenedFile& f, const std::shared_ptr<OpenedFile>& file) NOLVO_REQUIRES(f.mutex) {
  if (f.reading || f.ended || f.dropped || f.filled + f.lent > f.slots / 2) return;
  f.reading = true;
  runtime::detail::current_file_read_pool().submit([file](bool run) { read_ahead(*file, run); });
}

// Chunks of an opened file, read on the blocking pool ahead of the connection.
class FileBody final : public http_server::BodySource {
 public:
  explicit FileBody(std::shared_ptr<OpenedFile> file) : file_(std::move(file)) {}
  ~FileBody() override {
    MutexLock lock(&file_->mutex);
    file_->dropped = true;
  }

  runtime::Task<Result<std::string_view>> next(uint64_t max) override {
    OpenedFile* f = file_.get();
    bool wait = false;
    {
      MutexLock lock(&f->mutex);
      f->lent = 0;
      if (f->filled == 0 && f->ended) co_return std::string_view();  // the file came up short
      if (!f->reading) read_cached_ahead(*f);
      maybe_read_ahead(*f, file_);
      wait = f->filled == 0;
    }
    // A chunk already read is taken without suspending (a resumption is a trip through the
    // scheduler, which may wake another worker).
    if (wait) {
      co_await runtime::suspend_until_woken([f](runtime::Waker wake) {
        MutexLock lock(&f->mutex);
        if (f->filled > 0) {
          lock.unlock();
          wake();
        } else {
          f->waker = std::move(wake);  // a read is under way: the body is not ended
        }
      });
    }
    // The first waiting chunk and the read ones adjacent to it in memory, while each before is
    // whole; a failed read is reported when it comes first.
    MutexLock lock(&f->mutex);
    const size_t first = f->head;
    if (!f->lengths[first]) {
      f->head = (first + 1) % f->slots;
      --f->filled;
      f->lent = 1;
      co_return forward_error(f->lengths[first]);
    }
    size_t taken = 1;
    size_t bytes = *f->lengths[first];
    while (taken < kLend && taken < f->filled && first + taken < f->slots && bytes == taken * kChunk &&
           f->lengths[first + taken]) {
      bytes += *f->lengths[first + taken];
      ++taken;
    }
    f->head = (first + taken) % f->slots;
    f->filled -= taken;
    f->lent = taken;
    maybe_read_ahead(*f, file_);
    lock.unlock();
    co_return std::string_view(f->chunk(first), static_cast<size_t>(std::min<uint64_t>(bytes, max)));
  }

 private:
  std::shared_ptr<OpenedFile> file_;
};

}  // namespace

namespace {

// An opened file's size, range and ring, positioned at the range; nothing when the seek fails.
std::shared_ptr<OpenedFile> prepare(std::unique_ptr<platform::File> file, const platform::OpenFileInfo& info,
                                    std::string_view path, const std::optional<std::string>& range_header) {
  auto f = std::make_shared<OpenedFile>();
  f->file = std::move(file);
  f->name = final_name(path);
  f->media_type = media_type_for_path(path);
  f->size = info.size;
  f->range = parse_byte_range(range_header, f->size);
  if (f->range && !f->file->seek(f->range->first)) return nullptr;
  f->unread = body_length(*f);
  if (f->unread > 0) {
    f->slots = static_cast<size_t>(std::min<uint64_t>(kAhead, (f->unread + kChunk - 1) / kChunk));
    f->bytes = std::make_unique_for_overwrite<char[]>(f->slots * kChunk);
  }
  return f;
}

}  // namespace

std::expected<std::shared_ptr<OpenedFile>, http_server::Response> open_for_streaming(
    const std::string& path, const std::optional<std::string>& range_header) {
  auto opened = platform::fs().open_file(path, platform::OpenMode::kRead);
  if (!opened) return std::unexpected(http_server::text_response(500, "Failed to read file"));
  const platform::OpenFileInfo info = (*opened)->info();
  auto f = prepare(std::move(*opened), info, path, range_header);
  if (!f) return std::unexpected(http_server::text_response(500, "Failed to seek file"));
  if (f->unread > 0) {
    // The first chunk, in the same trip as the opening.
    read_ahead(*f, true);
    if (!f->lengths[0]) return std::unexpected(http_server::text_response(500, "Failed to read file"));
  }
  return f;
}

std::shared_ptr<OpenedFile> open_cached_for_streaming(std::string_view root, std::string_view relative,
                                                      const std::optional<std::string>& range_header) {
  auto opened = platform::fs().open_cached_below(root, relative);
  if (!opened) return nullptr;
  const platform::OpenFileInfo info = (*opened)->info();
  if (!info.regular) return nullptr;
  auto f = prepare(std::move(*opened), info, relative, range_header);
  if (!f || f->unread == 0) return f;
  {
    MutexLock lock(&f->mutex);
    read_cached_ahead(*f);
    // Bytes not in memory, or a file shorter than its size said: the general way decides.
    if (f->filled == 0 || !f->lengths[f->head]) return nullptr;
  }
  return f;
}

http_server::Response streaming_response(std::shared_ptr<OpenedFile> file) {
  http_server::Response response;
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
      co_await runtime::run_blocking_on(runtime::detail::current_file_read_pool(), std::move(open));
  if (!opened) co_return http_server::text_response(500, "Failed to read file");
  if (!*opened) co_return std::move(opened->error());
  co_return streaming_response(std::move(**opened));
}

runtime::Task<http_server::Response> stream_file_with_range(std::string path, std::optional<std::string> range_header) {
  OpenForStreaming open = [&path, &range_header] { return open_for_streaming(path, range_header); };
  co_return co_await open_and_stream(std::move(open));
}

}  // namespace nolvo::lan_share
