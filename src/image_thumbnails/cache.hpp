#pragma once
// The thumbnail cache: one folder of content-addressed files (PNG image thumbnails, JPEG video
// frames) under the application data folder, written by temporary file and rename, emptied as a
// whole when it holds 5000 items or more than 1 GiB.
//
// A clear spares what this process still needs: the temporary files of requests producing
// (`InFlightTemp`) and the files most recently answered, so no request fails or hands out a
// path because another one emptied the folder meanwhile.
//
// Two process-wide locks guard it: the cache files lock (existence tests before producing,
// commits, the limits check and clear) and, only ever taken inside it, the maintenance lock
// (when the next limits check runs). Either breaks for good when a failure escapes while held.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::config {
struct AppConfiguration;
}

namespace nolvo::image_thumbnails {

inline constexpr uint64_t kCacheMaxItems = 5000;
inline constexpr uint64_t kCacheMaxBytes = 1ull << 30;
inline constexpr uint64_t kCommitsBetweenChecks = 100;
// A clear spares up to this many of the files answered last, and at most this many bytes of
// them, so the folder still shrinks to a fraction of its limits.
inline constexpr size_t kSparedAnswers = 1000;
inline constexpr uint64_t kSparedAnswerBytes = 256ull << 20;

// The application data folder joined with "image-thumbnails". Creates nothing.
Result<std::string> resolve_thumbnail_cache_dir(const config::AppConfiguration& config);

// Path of an image thumbnail: the cache folder joined with the SHA-256 of the key bytes (path
// text, 0x00, modified time, size, maximum dimension; integers little-endian) as 64 uppercase
// hex digits and ".png".
std::string thumbnail_cache_key(std::string_view cache_dir, std::string_view path, uint64_t modified_time,
                                uint64_t size, uint32_t max_dimension);

// Path of a video frame: as above over "video\0", the path, 0x00, time, size, width and height,
// with ".jpg".
std::string video_thumbnail_cache_key(std::string_view cache_dir, std::string_view path, uint64_t modified_time,
                                      uint64_t size, uint32_t width, uint32_t height);

// A fresh temporary path beside `final_path`: its extension replaced by "tmp-" and the next value
// of a process-wide counter.
std::string thumbnail_temp_path(std::string_view final_path);

// A fresh temporary path for `final_path` (thumbnail_temp_path), which a clear of the folder
// leaves alone for as long as this object lives.
class InFlightTemp {
 public:
  explicit InFlightTemp(std::string_view final_path);
  ~InFlightTemp();
  InFlightTemp(const InFlightTemp&) = delete;
  InFlightTemp& operator=(const InFlightTemp&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Whether the limits check is due (first call of the process, then once 100 commits have been
// counted), resetting the schedule when it is; or the maintenance lock's error.
Result<bool> should_check_thumbnail_cache_limits();

// Counts one commit; or the maintenance lock's error.
Result<void> note_thumbnail_written();

// Measures the cache folder (links counted, never followed) and empties it when it holds at
// least 5000 items or more than 1 GiB, sparing the temporary files in flight and the files
// answered last. Requires: the caller holds the cache files lock.
Result<void> enforce_thumbnail_cache_limits(std::string_view cache_dir);

// Under the cache files lock: runs the limits check when due, then answers `final_path` when
// something exists there (a hit) or nothing (produce it, holding no lock).
Result<std::optional<std::string>> look_up_before_producing(std::string_view cache_dir, std::string_view final_path);

// Under the cache files lock: moves the written `temp_path` to `final_path` unless another
// request committed it first (then the temporary file goes), and counts the commit. A failed
// rename removes the temporary file and fails with `finalize_message` and the reason.
Result<std::string> commit_thumbnail(std::string_view temp_path, std::string_view final_path,
                                     std::string_view finalize_message);

// Receives a thumbnail's bytes piece by piece.
using ByteSink = std::function<Result<void>(std::string_view bytes)>;

// Creates `temp_path` (a failure: `create_message` and the reason), lets `produce` write into it
// through an 8 KiB buffer and closes it (a failure of either: `write_message` and the reason).
// After any failure the file is removed, ignoring a failure to remove it.
Result<void> write_temp_file(std::string_view temp_path, std::string_view create_message,
                             std::string_view write_message,
                             const std::function<Result<void>(const ByteSink&)>& produce);

// `prefix` followed by the system error's text.
std::unexpected<Error> sys_failure(std::string_view prefix, const platform::SysError& error);

// Paths as the interface receives them: lossy UTF-8.
std::string path_text(std::string_view path);

}  // namespace nolvo::image_thumbnails
