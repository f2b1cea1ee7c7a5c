/*
 * Reports changes in watched folders to an event sink. Starting a watch checks the path, then
 * under the table's lock either adds a reference to the entry of that key or sets up a file-system
 * watcher, a queue and a detached thread. The watcher's handler fills the queue; the thread drains
 * it, throttles, looks whether the folder still exists and calls the sink. The last release sets
 * the shared stop flag and erases the entry, and the thread notices the flag later. Since thread
 * and release can both erase an entry, an id tells one watch from a later one under the same key.
 */
#include "src/dir_watcher/dir_watcher.hpp"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/no_destructor.hpp"
#include "base/thread_annotations.hpp"
#include "base/unicode.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "src/dir_watcher/internal/event_queue.hpp"

namespace nolvo::dir_watcher {
namespace {

using Clock = std::chrono::steady_clock;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// What the table knows of one running watch. The stop flag is shared with the thread, so it
// outlives the erased entry.
struct DirWatchEntry {
  StopFlag stop;
  uint64_t id = 0;
  uint64_t references = 0;
};

struct WatchTable {
  Mutex mutex;  // guards entries; next_id is atomic
  std::map<std::string, DirWatchEntry, std::less<>> entries NOLVO_GUARDED_BY(mutex);
  std::atomic<uint64_t> next_id = 1;
};

WatchTable& table() {
  // Never destroyed: watch threads may still end after the program's statics are gone.
  static NoDestructor<WatchTable> instance;
  return instance.get();
}

template <class... Args>
void diag(fmt::format_string<Args...> format, Args&&... args) {
  if (dir_watcher_diag_enabled()) log::debug(kLogTarget, format, std::forward<Args>(args)...);
}

bool is_directory(const std::string& path) {
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  return meta && meta->is_dir();
}

std::pair<uint64_t, StopFlag> register_dir_watch(WatchTable& t, const std::string& key) NOLVO_REQUIRES(t.mutex) {
  // The entry starts with one reference, held by the call that registers it.
  DirWatchEntry entry{std::make_shared<std::atomic<bool>>(false), t.next_id.fetch_add(1), 1};
  auto result = std::make_pair(entry.id, entry.stop);
  t.entries.insert_or_assign(key, std::move(entry));
  return result;
}

// Whether the watch was stopped.
bool release_dir_watch(WatchTable& t, std::string_view key) NOLVO_REQUIRES(t.mutex) {
  auto it = t.entries.find(key);
  if (it == t.entries.end()) return false;
  // With two references, a release leaves one and the thread runs on; the next release finds one
  // and takes the path below.
  if (it->second.references >= 2) {
    --it->second.references;
    return false;
  }
  it->second.stop->store(true);
  t.entries.erase(it);
  return true;
}

struct DirWatchState {
  bool existed = false;
  Clock::time_point last_check;
  std::string path;  // as the caller gave it
};

DirWatchState new_dir_watch_state(std::string path) {
  // Braced initializers are evaluated from left to right, so the path is still intact when
  // is_directory reads it and is moved from last.
  return {is_directory(path), Clock::now(), std::move(path)};
}

void emit_dir_change(const EventSink& sink, std::string_view watched, std::string_view changed,
                     std::string_view kind) {
  // An exception that left the thread's function would end the whole program, so a failing sink
  // costs one event and a log line.
  try {
    sink(kDirChangeEvent, dir_change_payload(watched, changed, kind));
  } catch (const std::exception& e) {
    log::error(kLogTarget, "Failed to emit dir-change event: {}", e.what());
  }
}

// Everything one watch thread owns. The watcher is held by unique_ptr, so the object can be moved
// into the thread but not copied.
struct WatchThread {
  EventSink sink;
  std::string key;
  uint64_t id;
  std::unique_ptr<platform::FsWatcher> watcher;
  std::shared_ptr<EventQueue> events;
  StopFlag stop;
  DirWatchState state;
  WatchTimings timings;

  void operator()() {
    run();
    watcher.reset();  // ends the file-system watch
    {
      WatchTable& t = table();
      MutexLock lock(&t.mutex);
      auto it = t.entries.find(key);
      // After an unwatch and a quick new watch of the same folder, the key may already belong to
      // the successor. If this thread has id 1 and the entry has id 2, the entry must stay.
      if (it != t.entries.end() && it->second.id == id) t.entries.erase(it);
    }
    diag("[dir-watcher-diag] watcher thread exited path={}", key);
  }

  void run() {
    // Empty until the first event, which lets the first notification through without any
    // throttling.
    std::optional<Clock::time_point> last_emit;
    // Set when a notification was held back by the throttle; whichever event goes out next covers
    // it and clears the flag.
    bool pending = false;
    bool armed = true;  // false once the folder's watch ended, until a folder is watched there again
    auto emit = [&](std::string_view changed, std::string_view kind) {
      emit_dir_change(sink, key, changed, kind);
      last_emit = Clock::now();
      pending = false;
    };
    while (!stop->load()) {
      // While unarmed, the folder is looked for on every pass, so its return is noticed after
      // about one wait instead of a whole existence-check interval.
      if (!armed && is_directory(state.path)) {
        // Removed and made again (or another folder moved in) between two existence checks.
        (void)watcher->unwatch(state.path);
        if (auto watched = watcher->watch(state.path); watched) {
          armed = true;
          // Without this, an existence check that had seen the folder missing would take its
          // return for a second change.
          state.existed = true;
          diag("[dir-watcher-diag] watch re-armed path={}", key);
          emit("", "change");
        } else {
          log::warn(kLogTarget, "Failed to watch {} again: {}", key, watched.error().to_string());
        }
      }
      if (Clock::now() - state.last_check >= timings.existence_check) {
        bool exists = is_directory(state.path);
        bool changed = exists != state.existed;
        state.existed = exists;
        state.last_check = Clock::now();
        // Disappearance and return both drop the old watch; a return then sets up a new one.
        // Either way the sink gets a "change" with an empty path, meaning the folder as a whole.
        if (changed) {
          (void)watcher->unwatch(state.path);
          if (exists) {
            if (auto watched = watcher->watch(state.path); watched) {
              armed = true;
            } else {
              log::warn(kLogTarget, "Failed to watch {} again: {}", key, watched.error().to_string());
            }
          }
          emit("", "change");
        }
      }
      platform::DirEvent event;
      switch (events->pop_for(timings.wait, event)) {
        case EventQueue::Wait::kEvent: {
          // Makes no event itself; the next pass starts looking for a folder to watch again.
          if (event.kind == platform::DirEventKind::kWatchEnded) {
            armed = false;
            break;
          }
          auto word = kind_word(event.kind);
          if (!word) break;
          // With a throttle of 300 ms, an event sent at 0 ms lets one at 50 ms only set pending.
          // One at 320 ms is sent with its own path and also settles the held-back one.
          if (!last_emit || Clock::now() - *last_emit >= timings.throttle) {
            std::string changed = event.paths.empty() ? std::string() : unicode::lossy_utf8(event.paths.front());
            emit(watch_key(changed), *word);
          } else {
            pending = true;
          }
          break;
        }
        case EventQueue::Wait::kTimedOut:
          // Reached when the queue stayed empty for a whole wait. A burst's held-back
          // notifications come out here as a single "change" without a path, since several files
          // may be meant.
          if (last_emit && pending && Clock::now() - *last_emit >= timings.throttle) emit("", "change");
          break;
        case EventQueue::Wait::kDisconnected:
          diag("[dir-watcher-diag] watcher channel disconnected path={}", key);
          return;
      }
    }
  }
};

}  // namespace

// A backslash is a legal character in a Posix file name, so it is replaced under the Windows
// policy alone.
std::string watch_key(std::string_view path, platform::PathPolicy policy) {
  std::string key(path);
  if (policy == platform::PathPolicy::Windows) {
    for (char& c : key) {
      if (c == '\\') c = '/';
    }
  }
  return key;
}

std::optional<std::string_view> kind_word(platform::DirEventKind kind) {
  using K = platform::DirEventKind;
  switch (kind) {
    case K::kCreate: return "create";
    case K::kRemove: return "remove";
    case K::kModifyData: return "modify";
    case K::kModifyName: return "rename";
    case K::kModifyMetadata: return "change";
    case K::kOther:
    case K::kWatchEnded: break;
  }
  return std::nullopt;
}

OrderedJson dir_change_payload(std::string_view watched_path, std::string_view changed_path, std::string_view kind) {
  OrderedJson j;
  j["watchedPath"] = watched_path;
  j["changedPath"] = changed_path;
  j["kind"] = kind;
  return j;
}

// The environment is read at each call, so diagnostics can be switched while watches run.
bool dir_watcher_diag_enabled() { return platform::get_env("NVX_DIR_WATCHER_DIAG") == "1"; }

// A reused watch keeps the sink and timings of the call that started it. Each successful call
// needs its own unwatch_directory.
Result<void> watch_directory(EventSink sink, std::string_view path, WatchTimings timings) {
  std::string key = watch_key(path);
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  if (!meta) return fail(fmt::format("Path does not exist: {}", path));
  if (!meta->is_dir()) return fail(fmt::format("Path is not a directory: {}", path));

  WatchTable& t = table();
  MutexLock lock(&t.mutex);
  if (auto it = t.entries.find(key); it != t.entries.end()) {
    ++it->second.references;
    diag("[dir-watcher-diag] watch_directory reused path={}", key);
    return {};
  }

  auto events = std::make_shared<EventQueue>();
  // Watcher creation and watching come before registration, so their early returns have no table
  // entry to undo.
  auto watcher = platform::FsWatcher::create(EventQueue::sender(events));
  if (!watcher) return fail(platform::to_error(watcher.error(), fmt::format("Failed to create watcher for {}", path)));
  if (auto watched = (*watcher)->watch(path); !watched) {
    return fail(platform::to_error(watched.error(), fmt::format("Failed to watch {}", path)));
  }
  auto [id, stop] = register_dir_watch(t, key);
  DirWatchState state = new_dir_watch_state(std::string(path));
  diag("[dir-watcher-diag] watch_directory started path={} id={}", key, id);

  // Started under the lock, so a thread that cannot start leaves no entry behind; the thread
  // takes the lock only when it ends. Detached: unwatching sets `stop` and the thread ends at its
  // next wake-up; nothing need wait for that.
  try {
    std::thread(WatchThread{std::move(sink), key, id, std::move(*watcher), std::move(events), stop,
                            std::move(state), timings})
        .detach();
  } catch (const std::system_error& e) {
    t.entries.erase(key);
    return fail(fmt::format("Failed to create watcher for {}: {}", path, e.what()));
  }
  return {};
}

Result<void> unwatch_directory(std::string_view path) {
  std::string key = watch_key(path);
  WatchTable& t = table();
  MutexLock lock(&t.mutex);
  bool stopped = release_dir_watch(t, key);
  diag("[dir-watcher-diag] unwatch_directory path={} stopped={}", key, stopped);
  return {};
}

Result<std::vector<std::string>> get_watched_directories() {
  WatchTable& t = table();
  MutexLock lock(&t.mutex);
  std::vector<std::string> keys;
  keys.reserve(t.entries.size());
  for (const auto& [key, entry] : t.entries) keys.push_back(key);
  return keys;
}

}  // namespace nolvo::dir_watcher
