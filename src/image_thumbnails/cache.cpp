/*
 * Names cached thumbnails, publishes finished files under those names and empties the folder once
 * it outgrows its limits. A request first asks look_up_before_producing; on a miss it writes a
 * temporary file without a lock, and commit_thumbnail then renames that file into place. Both
 * calls hold the cache files lock and record the path they answer, which is how a later clear
 * knows what to spare. The commit count that schedules the next measurement sits behind the
 * maintenance lock, and the set of live temporary paths behind a third lock.
 */
#include "src/image_thumbnails/cache.hpp"

#include <atomic>
#include <deque>
#include <limits>
#include <set>
#include <vector>

#include "base/mutex.hpp"
#include "base/sha256.hpp"
#include "base/unicode.hpp"
#include "host/core/paths.hpp"
#include "platform/fs.hpp"
#include "platform/path_policy.hpp"
#include "src/image_thumbnails/internal/breakable_mutex.hpp"

namespace nolvo::image_thumbnails {
namespace {

using platform::Follow;
using platform::fs;

constexpr std::string_view kFilesLockFailure = "Failed to lock thumbnail cache files: ";
constexpr std::string_view kMaintenanceLockFailure = "Failed to lock thumbnail cache maintenance: ";
constexpr size_t kWriteBuffer = 8 * 1024;

// The cache files lock: existence tests before producing, commits, the limits check and clear.
BreakableMutex& files_lock() {
  // One lock for the process, whichever cache_dir a caller passes. C++ makes the first-use
  // construction of a local static thread-safe.
  static BreakableMutex mutex;
  return mutex;
}

// The maintenance lock and the state it guards. Lock order: cache files, then maintenance.
struct Maintenance {
  BreakableMutex lock;
  // False until the first check is handed out, so a new process measures what earlier ones left
  // behind.
  bool measured_once = false;
  uint64_t commits_since_measure = 0;
};

Maintenance& maintenance() {
  static Maintenance state;
  return state;
}

// Shared by all temporary names, so two requests producing the same thumbnail write to different
// files.
std::atomic<uint64_t> temp_counter{0};

// Temporary files of requests still producing. Taken alone or inside the cache files lock.
struct InFlight {
  Mutex lock;
  // Matched as text against the paths that clear builds, so both sides must start from the same
  // spelling of the cache folder.
  std::set<std::string, std::less<>> paths NOLVO_GUARDED_BY(lock);
};

InFlight& in_flight() {
  static InFlight state;
  return state;
}

bool is_in_flight(std::string_view path) {
  InFlight& state = in_flight();
  MutexLock guard(&state.lock);
  return state.paths.contains(path);
}

// The paths answered last, oldest first, at most kSparedAnswers. Guarded by the cache files lock.
struct Answered {
  // Holds the same paths as the set below; the front tells which entry to drop from it.
  std::deque<std::string> order;
  std::set<std::string, std::less<>> paths;
};

Answered& answered() {
  static Answered state;
  return state;
}

// Requires: the caller holds the cache files lock.
void note_answered(std::string_view path) {
  Answered& state = answered();
  if (state.paths.contains(path)) return;
  // Makes room before adding: with 1000 paths held, the oldest goes and the new one makes 1000
  // again. The set entry is erased first because pop_front destroys the string used to find it.
  if (state.order.size() >= kSparedAnswers) {
    state.paths.erase(state.order.front());
    state.order.pop_front();
  }
  state.order.emplace_back(path);
  state.paths.emplace(path);
}

// Appends the low `bytes` bytes of `value`, least significant first: 384 in 4 bytes becomes 80 01
// 00 00.
void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string cache_file(std::string_view cache_dir, const std::string& key, std::string_view extension) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Sha256Digest digest = sha256(key);
  std::string name;
  name.reserve(64 + extension.size());
  // Each byte gives two digits, high half first, so 0xAB becomes "AB" and a 32-byte digest 64
  // digits. Another alphabet or case would rename the whole cache and turn existing files into
  // misses.
  for (uint8_t b : digest) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  name += extension;
  return platform::join(platform::PathPolicy::Posix, cache_dir, name);
}

std::string child(std::string_view dir, std::string_view name) {
  return platform::join(platform::PathPolicy::Posix, dir, name);
}

// Collects the names before returning, so clear deletes entries after the listing has ended and
// not while it runs.
Result<std::vector<std::string>> list_names(std::string_view dir) {
  std::vector<std::string> names;
  auto listed = fs().list_dir(dir, [&names](std::string_view name) { names.emplace_back(name); });
  if (!listed) return sys_failure("Failed to read thumbnail cache directory: ", listed.error());
  return names;
}

struct Measure {
  uint64_t items = 0;
  uint64_t bytes = 0;
};

// Counts everything below `dir`, to any depth; links are counted and never followed.
Result<void> measure(std::string_view dir, Measure& total) {
  auto names = list_names(dir);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    std::string path = child(dir, name);
    auto md = fs().metadata(path, Follow::kNo);
    if (!md) return sys_failure("Failed to read cache item: ", md.error());
    // Counted before the type is looked at, so a folder weighs one item itself besides whatever it
    // holds.
    ++total.items;
    if (md->is_link()) continue;
    if (md->is_dir()) {
      if (auto inner = measure(path, total); !inner) return inner;
      continue;
    }
    // Saturates instead of wrapping, since a wrapped sum would look small and pass the limit. With
    // 5 left below the maximum and a size of 10, the total becomes the maximum.
    total.bytes = md->size > std::numeric_limits<uint64_t>::max() - total.bytes ? std::numeric_limits<uint64_t>::max()
                                                                                : total.bytes + md->size;
  }
  return {};
}

// Removes everything inside `cache_dir`, which stays, but the temporary files in flight and
// the files answered last (up to kSparedAnswerBytes of them).
Result<void> clear(std::string_view cache_dir) {
  auto names = list_names(cache_dir);
  if (!names) return std::unexpected(names.error());
  // Has no lock of its own; the cache files lock held by the caller covers it.
  const Answered& recent = answered();
  uint64_t spared_bytes = 0;
  for (const std::string& name : *names) {
    std::string path = child(cache_dir, name);
    if (is_in_flight(path)) continue;
    auto md = fs().metadata(path, Follow::kNo);
    if (!md) return sys_failure("Failed to read thumbnail cache item: ", md.error());
    // spared_bytes stays at or below kSparedAnswerBytes, so the subtraction cannot wrap. With 200
    // MiB spared, 56 MiB are left: a 60 MiB file is removed, yet a later one of 10 MiB still fits.
    if (md->is_file() && recent.paths.contains(path) && md->size <= kSparedAnswerBytes - spared_bytes) {
      spared_bytes += md->size;
      continue;
    }
    // The metadata describes a link itself, so a link to a folder takes the remove_file branch and
    // its target keeps its content. The first failure ends the clear, with the earlier items
    // already gone.
    if (md->is_dir()) {
      if (auto removed = fs().remove_tree(path); !removed) {
        return sys_failure("Failed to clear thumbnail cache directory: ", removed.error());
      }
    } else if (auto removed = fs().remove_file(path); !removed) {
      return sys_failure("Failed to clear thumbnail cache file: ", removed.error());
    }
  }
  return {};
}

// Buffers a file's writes into 8 KiB pieces.
class BufferedWriter {
 public:
  // Keeps a reference, so the file must outlive the writer. Destruction does not flush: the owner
  // has to call flush() or lose the last piece.
  explicit BufferedWriter(platform::WritableFile& file) : file_(file) { buffer_.reserve(kWriteBuffer); }

  Result<void> write(std::string_view bytes) {
    // Buffered bytes go out first, which keeps the order. With 8000 held, a piece of 500 would
    // make 8500, so the 8000 are written and the 500 kept; a piece of 8192 or more skips the
    // buffer.
    if (buffer_.size() + bytes.size() > kWriteBuffer) {
      if (auto flushed = flush(); !flushed) return flushed;
      if (bytes.size() >= kWriteBuffer) return put(bytes);
    }
    buffer_.append(bytes);
    return {};
  }

  Result<void> flush() {
    if (buffer_.empty()) return {};
    auto written = put(buffer_);
    buffer_.clear();
    return written;
  }

 private:
  Result<void> put(std::string_view bytes) {
    auto written = file_.write(bytes);
    if (!written) return fail(platform::to_error(written.error()));
    return {};
  }

  platform::WritableFile& file_;
  std::string buffer_;
};

}  // namespace

Result<std::string> resolve_thumbnail_cache_dir(const config::AppConfiguration& config) {
  auto data = host::resolve_app_dir(config, host::AppDirKind::kData);
  if (!data) return fail("Failed to resolve app data directory: " + data.error().message);
  return child(*data, "image-thumbnails");
}

std::string thumbnail_cache_key(std::string_view cache_dir, std::string_view path, uint64_t modified_time,
                                uint64_t size, uint32_t max_dimension) {
  std::string key(path);
  key += '\0';
  put_le(key, modified_time, 8);
  put_le(key, size, 8);
  put_le(key, max_dimension, 4);
  return cache_file(cache_dir, key, ".png");
}

std::string video_thumbnail_cache_key(std::string_view cache_dir, std::string_view path, uint64_t modified_time,
                                      uint64_t size, uint32_t width, uint32_t height) {
  // The length is given because the literal holds a zero byte, at which a plain C string would
  // end. The prefix sets frame keys apart from image keys.
  std::string key("video\0", 6);
  key += path;
  key += '\0';
  put_le(key, modified_time, 8);
  put_le(key, size, 8);
  put_le(key, width, 4);
  put_le(key, height, 4);
  return cache_file(cache_dir, key, ".jpg");
}

std::string thumbnail_temp_path(std::string_view final_path) {
  const size_t slash = final_path.rfind('/');
  const size_t dot = final_path.rfind('.');
  // A dot counts only after the last slash: "/c/ABC.png" has the stem "/c/ABC", while "/a.b/name"
  // is kept whole.
  std::string_view stem = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)
                              ? final_path.substr(0, dot)
                              : final_path;
  // Staying in the folder of the final path keeps the later rename within one file system.
  return std::string(stem) + ".tmp-" + std::to_string(temp_counter.fetch_add(1));
}

InFlightTemp::InFlightTemp(std::string_view final_path) : path_(thumbnail_temp_path(final_path)) {
  InFlight& state = in_flight();
  MutexLock guard(&state.lock);
  // Registered before path() can be called, so the file cannot appear in the folder ahead of its
  // entry.
  state.paths.insert(path_);
}

InFlightTemp::~InFlightTemp() {
  InFlight& state = in_flight();
  MutexLock guard(&state.lock);
  // Drops the entry and leaves any file on disk, where the next clear treats it like other items.
  state.paths.erase(path_);
}

Result<bool> should_check_thumbnail_cache_limits() {
  Maintenance& state = maintenance();
  auto guard = state.lock.lock(kMaintenanceLockFailure);
  if (!guard) return std::unexpected(guard.error());
  if (!state.measured_once) {
    state.measured_once = true;
    state.commits_since_measure = 0;
    return true;
  }
  // The count can pass 100, because requests already beyond their lookup commit without asking
  // here. The reset happens before the caller measures, so a check that then fails also waits for
  // the next 100 commits.
  if (state.commits_since_measure >= kCommitsBetweenChecks) {
    state.commits_since_measure = 0;
    return true;
  }
  return false;
}

Result<void> note_thumbnail_written() {
  Maintenance& state = maintenance();
  auto guard = state.lock.lock(kMaintenanceLockFailure);
  if (!guard) return std::unexpected(guard.error());
  ++state.commits_since_measure;
  return {};
}

Result<void> enforce_thumbnail_cache_limits(std::string_view cache_dir) {
  Measure total;
  if (auto measured = measure(cache_dir, total); !measured) return measured;
  if (total.items < kCacheMaxItems && total.bytes <= kCacheMaxBytes) return {};
  return clear(cache_dir);
}

Result<std::optional<std::string>> look_up_before_producing(std::string_view cache_dir, std::string_view final_path) {
  auto guard = files_lock().lock(kFilesLockFailure);
  if (!guard) return std::unexpected(guard.error());
  // The check comes before the existence test: in the other order, a clear could delete the file
  // just found.
  auto due = should_check_thumbnail_cache_limits();
  if (!due) return std::unexpected(due.error());
  if (*due) {
    if (auto enforced = enforce_thumbnail_cache_limits(cache_dir); !enforced) return std::unexpected(enforced.error());
  }
  if (fs().metadata(final_path, Follow::kYes)) {
    note_answered(final_path);
    return std::string(final_path);
  }
  return std::nullopt;
}

Result<std::string> commit_thumbnail(std::string_view temp_path, std::string_view final_path,
                                     std::string_view finalize_message) {
  auto guard = files_lock().lock(kFilesLockFailure);
  if (!guard) return std::unexpected(guard.error());
  // Tested again because production runs without the lock, so two requests for one name can both
  // have missed. The later one answers with the earlier one's file and adds nothing to the commit
  // count.
  if (fs().metadata(final_path, Follow::kYes)) {
    (void)fs().remove_file(temp_path);
    note_answered(final_path);
    return std::string(final_path);
  }
  if (auto renamed = fs().rename(temp_path, final_path, platform::RenameMode::Replace); !renamed) {
    (void)fs().remove_file(temp_path);
    return sys_failure(finalize_message, renamed.error());
  }
  // Noted with the lock still held, so no clear can run between the rename and the note.
  note_answered(final_path);
  // Takes the maintenance lock inside the cache files lock, as the lock order demands. On an error
  // the renamed file stays in place.
  if (auto noted = note_thumbnail_written(); !noted) return std::unexpected(noted.error());
  return std::string(final_path);
}

Result<void> write_temp_file(std::string_view temp_path, std::string_view create_message,
                             std::string_view write_message,
                             const std::function<Result<void>(const ByteSink&)>& produce) {
  auto file = fs().create_new_file(temp_path);
  if (!file && file.error().code == platform::win32::kFileExists) {
    // Left by an earlier process whose counter also started at 0: replace it, as a truncating
    // open would.
    (void)fs().remove_file(temp_path);
    file = fs().create_new_file(temp_path);
  }
  if (!file) return sys_failure(create_message, file.error());
  BufferedWriter writer(**file);
  ByteSink sink = [&writer](std::string_view bytes) { return writer.write(bytes); };
  Result<void> done = produce(sink);
  // Up to 8 KiB may still sit in the buffer after a successful `produce`.
  if (done) done = writer.flush();
  if (done) {
    // Closing can report a write error that the writes themselves did not, so it counts as part of
    // writing.
    if (auto closed = (*file)->close(); !closed) done = fail(platform::to_error(closed.error()));
  }
  if (!done) {
    // Destroys the file object before the path is removed. `writer` and `sink` refer to it and
    // must not be used from here on.
    file->reset();
    (void)fs().remove_file(temp_path);
    return fail(std::string(write_message) + done.error().message);
  }
  return {};
}

std::unexpected<Error> sys_failure(std::string_view prefix, const platform::SysError& error) {
  return fail(std::string(prefix) + error.to_string());
}

std::string path_text(std::string_view path) { return unicode::lossy_utf8(path); }

}  // namespace nolvo::image_thumbnails
