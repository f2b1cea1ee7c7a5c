/*
 * Polls one file on a detached thread and broadcasts to the subscribed callbacks when its checksum
 * changes. The thread works on shared copies of the state, path, callback list and clock, so it
 * can outlive the MetaFileWatcher, whose destructor stores kStopped and does not wait. The first
 * watch() call moves the state from kIdle to kRunning and starts the thread; later calls just
 * subscribe.
 */
#include "obrinda/directory/internal/file_watcher.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "obrinda/common/io_error.hpp"
#include "obrinda/core/log.hpp"
#include "obrinda/core/thread_name.hpp"
#include "obrinda/common/utf8.hpp"

namespace obrinda::directory {
namespace {

constexpr std::string_view kTarget = "obrinda::directory::mmap_directory::file_watcher";

// Streams the file through LineChecksum in 8 KiB pieces. A failed open, a failed read and invalid
// UTF-8 all give nothing, which the caller takes as "no news" and tries again at the next poll.
std::optional<std::uint32_t> read_checksum(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    core::log(core::LogLevel::kWarn, kTarget,
              "Failed to open meta file \"" + path + "\": " + std::strerror(error));
    return std::nullopt;
  }
  LineChecksum checksum;
  char buffer[8192];
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    checksum.feed({buffer, static_cast<std::size_t>(n)});
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return checksum.finish();
}

void watch_loop(std::shared_ptr<std::atomic<int>> state, std::shared_ptr<const std::string> path,
                std::shared_ptr<WatchCallbackList> callbacks, std::shared_ptr<core::PollClock> clock) {
  std::optional<std::uint32_t> last;
  while (state->load() == 1) {
    // `last` changes only after a successful read, so a file that vanishes and comes back with the
    // same lines fires nothing.
    if (auto checksum = read_checksum(*path); checksum && checksum != last) {
      core::log(core::LogLevel::kInfo, kTarget, "Meta file \"" + *path + "\" was modified");
      // A failing callback is its owner's to report; the watch goes on for the others.
      (void)callbacks->broadcast().wait();
      last = checksum;
    }
    clock->pause(kMetaPollInterval);
  }
}

}  // namespace

void LineChecksum::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const std::size_t end = chunk.find('\n');
    // Without a line feed `end` is npos and the whole rest is kept until a later chunk completes
    // the line.
    line_.append(chunk.substr(0, end));
    if (end == std::string_view::npos) return;
    end_line(true);
    chunk.remove_prefix(end + 1);
  }
}

void LineChecksum::end_line(bool had_line_feed) {
  std::string_view line = line_;
  // Stripping waits for the complete line, so "\r" and "\n" may arrive in different chunks. A "\r"
  // at the end of the text, with no line feed after it, is content.
  if (had_line_feed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!common::is_valid_utf8(line)) invalid_ = true;
  crc_ = static_cast<std::uint32_t>(
      ::crc32(crc_, reinterpret_cast<const Bytef*>(line.data()), static_cast<uInt>(line.size())));
  line_.clear();
}

std::optional<std::uint32_t> LineChecksum::finish() {
  // Sums an unterminated last line, so "a" and "a\n" give the same result.
  if (!line_.empty()) end_line(false);
  if (invalid_) return std::nullopt;
  return crc_;
}

std::optional<std::uint32_t> meta_file_checksum(std::string_view text) {
  LineChecksum checksum;
  checksum.feed(text);
  return checksum.finish();
}

MetaFileWatcher::MetaFileWatcher(std::string path, std::shared_ptr<core::PollClock> clock)
    : path_(std::make_shared<const std::string>(std::move(path))),
      callbacks_(std::make_shared<WatchCallbackList>()),
      state_(std::make_shared<std::atomic<int>>(kIdle)),
      clock_(std::move(clock)) {}

MetaFileWatcher::~MetaFileWatcher() { state_->store(kStopped); }

WatchHandle MetaFileWatcher::watch(WatchCallback callback) {
  // Subscribing comes before the thread starts, so the first poll already finds this callback.
  WatchHandle handle = callbacks_->subscribe(std::move(callback));
  int idle = kIdle;
  // Of several concurrent first calls, one wins the exchange and starts the thread.
  if (!state_->compare_exchange_strong(idle, kRunning)) return handle;
  auto thread = core::spawn_named_thread(
      "thread-obrinda-meta-file-watcher",
      [state = state_, path = path_, callbacks = callbacks_, clock = clock_] {
        watch_loop(state, path, callbacks, clock);
      });
  if (!thread) common::fatal("Failed to spawn meta file watcher thread");
  thread->detach();
  return handle;
}

}  // namespace obrinda::directory
