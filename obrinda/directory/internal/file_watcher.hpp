#pragma once
// The watcher of one folder's "meta.json": a thread that reads the file every 500 ms, sums
// its lines (without their line endings) into a CRC-32 and broadcasts to the watch callbacks
// whenever the sum differs from the last one seen. The first successful read counts as a change.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "obrinda/core/poll_clock.hpp"
#include "obrinda/directory/watch_event_router.hpp"

namespace obrinda::directory {

inline constexpr std::chrono::milliseconds kMetaPollInterval{500};

// The CRC-32 of a text's lines, each without its "\n" or "\r\n", fed in chunks of any size.
// Holds at most one line at a time.
class LineChecksum {
 public:
  void feed(std::string_view chunk);
  // Nothing when a line was not valid UTF-8.
  std::optional<std::uint32_t> finish();

 private:
  void end_line(bool had_line_feed);

  std::string line_;
  std::uint32_t crc_ = 0;
  bool invalid_ = false;
};

// LineChecksum over the whole of `text`.
std::optional<std::uint32_t> meta_file_checksum(std::string_view text);

class MetaFileWatcher {
 public:
  MetaFileWatcher(std::string path, std::shared_ptr<core::PollClock> clock);
  // Tells the thread to end after its current poll.
  ~MetaFileWatcher();
  MetaFileWatcher(const MetaFileWatcher&) = delete;
  MetaFileWatcher& operator=(const MetaFileWatcher&) = delete;

  // Subscribes `callback` and starts the thread on the first call.
  WatchHandle watch(WatchCallback callback);

 private:
  enum State : int { kIdle = 0, kRunning = 1, kStopped = 2 };

  std::shared_ptr<const std::string> path_;
  std::shared_ptr<WatchCallbackList> callbacks_;
  std::shared_ptr<std::atomic<int>> state_;
  std::shared_ptr<core::PollClock> clock_;
};

}  // namespace obrinda::directory
