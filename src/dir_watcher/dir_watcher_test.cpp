/*
 * Tests folder watches against real temporary folders and real threads. Each test starts watches
 * with a sink from Events, changes files on disk and compares the payloads that arrive. Since
 * events come from other threads, the tests wait for a count or poll with a limit, and use fixed
 * sleeps where they must show that nothing more comes. Short waits and a zero throttle speed up
 * tests that aren't about timing. Watches live in one table for the whole process, so tests end
 * their own watches before they finish.
 */
#include "src/dir_watcher/dir_watcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::dir_watcher {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Collects the events a watch sends, with their arrival times. The sink shares the list, since
// a watch thread may still deliver one event after its watch was ended.
class Events {
 public:
  struct Event {
    OrderedJson payload;
    Clock::time_point at;
  };

  EventSink sink() {
    return [shared = shared_](std::string_view event, const OrderedJson& payload) {
      std::lock_guard lock(shared->mutex);
      EXPECT_EQ(event, "dir-change");
      shared->list.push_back({payload, Clock::now()});
      shared->cv.notify_all();
    };
  }
  // Waits until at least `count` events came; all events so far.
  std::vector<Event> wait(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(shared_->mutex);
    // The predicate guards against spurious wake-ups. When the limit passes first, the list may
    // hold fewer than `count` events, so callers check its size.
    shared_->cv.wait_for(lock, limit, [&] { return shared_->list.size() >= count; });
    return shared_->list;
  }
  std::vector<Event> all() {
    std::lock_guard lock(shared_->mutex);
    return shared_->list;
  }
  void clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->list.clear();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Event> list;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Takes a key, not a path; the tests pass paths directly because the two are the same text under
// the Posix policy.
bool is_watched(const std::string& key) {
  auto keys = get_watched_directories();
  return keys && std::find(keys->begin(), keys->end(), key) != keys->end();
}

// Expected payloads come from the same function the watcher uses, so its exact shape is pinned
// separately, by the literal JSON text in KeysAndKindWords.
OrderedJson change(const std::string& watched, const std::string& changed, const char* kind) {
  return dir_change_payload(watched, changed, kind);
}

TEST(DirWatcher, KeysAndKindWords) {
  using platform::PathPolicy;
  EXPECT_EQ(watch_key("C:\\data", PathPolicy::Windows), "C:/data");
  EXPECT_EQ(watch_key("C:/data", PathPolicy::Windows), "C:/data");
  // Keys keep their letter case, even under the Windows policy.
  EXPECT_NE(watch_key("C:/Data", PathPolicy::Windows), watch_key("C:/data", PathPolicy::Windows));
  EXPECT_EQ(watch_key("/a\\b/", PathPolicy::Posix), "/a\\b/");

  using K = platform::DirEventKind;
  EXPECT_EQ(kind_word(K::kCreate), "create");
  EXPECT_EQ(kind_word(K::kRemove), "remove");
  EXPECT_EQ(kind_word(K::kModifyData), "modify");
  EXPECT_EQ(kind_word(K::kModifyName), "rename");
  EXPECT_EQ(kind_word(K::kModifyMetadata), "change");
  EXPECT_EQ(kind_word(K::kOther), std::nullopt);
  // Comparing the dumped text also fixes the order of the fields, which a comparison of parsed
  // objects might not show.
  EXPECT_EQ(dir_change_payload("w", "c", "create").dump(), R"({"watchedPath":"w","changedPath":"c","kind":"create"})");
}

TEST(DirWatcher, RefusesFilesAndMissingPaths) {
  testing::TempDir dir;
  testing::write_file(dir / "f.txt", "x");
  Events events;
  EXPECT_EQ(watch_directory(events.sink(), dir / "f.txt").error().message, "Path is not a directory: " + (dir / "f.txt"));
  EXPECT_EQ(watch_directory(events.sink(), dir / "none").error().message, "Path does not exist: " + (dir / "none"));
  EXPECT_FALSE(is_watched(dir / "f.txt"));
  // Releasing a path that was never watched succeeds and changes nothing.
  EXPECT_TRUE(unwatch_directory(dir / "none").has_value());
}

// Two watches and one unwatch leave one reference, so events still come; the second unwatch must
// silence the folder.
TEST(DirWatcher, SharedByReferenceCount) {
  testing::TempDir dir;
  Events events;
  ASSERT_TRUE(watch_directory(events.sink(), dir.path()).has_value());
  ASSERT_TRUE(watch_directory(events.sink(), dir.path()).has_value());
  ASSERT_TRUE(unwatch_directory(dir.path()).has_value());
  EXPECT_TRUE(is_watched(dir.path()));
  testing::write_file(dir / "a", "");
  auto got = events.wait(1);
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].payload, change(dir.path(), dir / "a", "create"));  // one watch, one event

  ASSERT_TRUE(unwatch_directory(dir.path()).has_value());
  EXPECT_FALSE(is_watched(dir.path()));
  std::this_thread::sleep_for(400ms);  // the thread ends within one wait
  // A held-back "change" from the first file may have arrived meanwhile; after clearing, any event
  // left in the list would have to come from a watch that failed to stop.
  events.clear();
  testing::write_file(dir / "b", "");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events.all().empty());
}

// The first notification, the creation of f0, goes out at once. The others fall within the 300 ms
// throttle and set the pending flag, and when the queue has gone quiet they come out as one
// "change" without a path.
TEST(DirWatcher, BurstGivesOneEventThenOneChange) {
  testing::TempDir dir;
  Events events;
  ASSERT_TRUE(watch_directory(events.sink(), dir.path()).has_value());
  for (int i = 0; i < 10; ++i) testing::write_file(dir / ("f" + std::to_string(i)), "x");
  auto got = events.wait(2);
  // Longer than two throttle periods, so a wrongly repeated "change" would have time to show up.
  std::this_thread::sleep_for(700ms);  // nothing further
  got = events.all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, change(dir.path(), dir / "f0", "create"));
  EXPECT_EQ(got[1].payload, change(dir.path(), "", "change"));
  // The watch thread notes the time of an event after the sink returns, so the gap between two
  // arrivals can't be shorter than the throttle.
  EXPECT_GE(got[1].at - got[0].at, 300ms);  // after the quiet time, however late on a busy machine
  ASSERT_TRUE(unwatch_directory(dir.path()).has_value());
}

TEST(DirWatcher, KindsOfNotifications) {
  testing::TempDir dir;
  testing::write_file(dir / "a", "x");
  Events events;
  // A zero throttle holds nothing back, so each notification that has a word becomes an event with
  // its own path.
  const WatchTimings quick{.wait = 10ms, .throttle = 0ms};
  ASSERT_TRUE(watch_directory(events.sink(), dir.path(), quick).has_value());
  struct Step {
    std::function<void()> act;
    OrderedJson expected;
  };
  // The steps run in order and build on each other: file a is changed, then renamed to b, and b is
  // removed. The rename is expected under the old name, as the watcher reports the first path of a
  // notification.
  const Step steps[] = {
      {[&] {
         (void)testing::read_file(dir / "a");  // reading makes no event
         testing::write_file(dir / "a", "more");
       },
       change(dir.path(), dir / "a", "modify")},
      {[&] { ::chmod((dir / "a").c_str(), 0600); }, change(dir.path(), dir / "a", "change")},
      {[&] { std::filesystem::rename(dir / "a", dir / "b"); }, change(dir.path(), dir / "a", "rename")},
      {[&] { std::filesystem::remove(dir / "b"); }, change(dir.path(), dir / "b", "remove")},
      {[&] { std::filesystem::create_directory(dir / "d"); }, change(dir.path(), dir / "d", "create")},
  };
  for (const Step& step : steps) {
    events.clear();
    step.act();
    auto got = events.wait(1);
    ASSERT_FALSE(got.empty()) << step.expected.dump();
    // One step can cause several notifications; the first one is what is compared.
    EXPECT_EQ(got[0].payload, step.expected);
    std::this_thread::sleep_for(50ms);  // let the step's other notifications pass
  }
  ASSERT_TRUE(unwatch_directory(dir.path()).has_value());
}

// Follows one watch through the loss and return of its folder: a "change" for each, the table
// entry kept throughout, and ordinary file events afterwards.
TEST(DirWatcher, FolderGoneAndBack) {
  testing::TempDir dir;
  const std::string watched = dir / "w";
  std::filesystem::create_directory(watched);
  Events events;
  const WatchTimings timings{.existence_check = 500ms};
  ASSERT_TRUE(watch_directory(events.sink(), watched, timings).has_value());

  std::filesystem::remove(watched);
  const auto removed = Clock::now();
  auto changed_event = [&](const std::vector<Events::Event>& got) {
    return std::find_if(got.begin(), got.end(), [&](const Events::Event& e) {
      return e.payload == change(watched, "", "change");
    });
  };
  std::vector<Events::Event> got;
  // Polls for up to 3 seconds (30 times 100 ms) instead of waiting for one event, because the
  // removal may be reported in other ways first. The comma operator refreshes `got` before the
  // search, so both iterators belong to the same vector.
  for (int i = 0; i < 30 && (got = events.all(), changed_event(got) == got.end()); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  auto gone = changed_event(got);
  ASSERT_NE(gone, got.end());
  EXPECT_GE(gone->at, removed);
  EXPECT_TRUE(is_watched(watched));  // the entry stays

  events.clear();
  std::filesystem::create_directory(watched);
  got = events.wait(1, 3s);
  ASSERT_FALSE(got.empty());
  // The new folder is still empty and unwatched until the thread finds it, so the first event is
  // the general one.
  EXPECT_EQ(got[0].payload, change(watched, "", "change"));

  // The "change" just sent started a 300 ms throttle period. A file made within it would be
  // reported without its name, and the comparison below would fail.
  std::this_thread::sleep_for(350ms);  // past the throttle
  events.clear();
  testing::write_file(watched + "/new", "");
  got = events.wait(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].payload, change(watched, watched + "/new", "create"));
  ASSERT_TRUE(unwatch_directory(watched).has_value());
}

// A folder removed (or moved away) and made again at once, as build tools do, keeps reporting,
// long before the next existence check could notice.
TEST(DirWatcher, FolderMadeAgainKeepsReporting) {
  struct Way {
    const char* name;
    std::function<void(const std::string&)> replace;
  };
  // Both ways free the watched name for a new folder, but the first destroys the old folder while
  // the second leaves it alive under another name.
  const Way ways[] = {
      {"removed", [](const std::string& w) { std::filesystem::remove_all(w); }},
      {"moved away", [](const std::string& w) { std::filesystem::rename(w, w + ".old"); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    testing::TempDir dir;
    const std::string watched = dir / "w";
    testing::write_file(watched + "/old", "");
    Events events;
    // An existence check once an hour never runs during the test, so it is the re-arming after an
    // ended watch that has to bring the events back.
    const WatchTimings timings{.wait = 10ms, .throttle = 0ms, .existence_check = 1h};
    ASSERT_TRUE(watch_directory(events.sink(), watched, timings).has_value());
    way.replace(watched);
    std::filesystem::create_directory(watched);

    auto rearmed = change(watched, "", "change");
    auto created = change(watched, watched + "/new", "create");
    auto has = [&](const OrderedJson& want) {
      auto all = events.all();
      return std::any_of(all.begin(), all.end(), [&](const Events::Event& e) { return e.payload == want; });
    };
    // The file must wait for the "change" that announces the new watch; made earlier, it could
    // appear before anything watches the folder. The limit is 3 seconds, 300 times 10 ms.
    for (int i = 0; i < 300 && !has(rearmed); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(has(rearmed));
    testing::write_file(watched + "/new", "");
    for (int i = 0; i < 300 && !has(created); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(has(created));
    EXPECT_TRUE(is_watched(watched));
    ASSERT_TRUE(unwatch_directory(watched).has_value());
  }
}

// Keys are compared as text and links are not resolved, so a folder and a link to it get two
// entries and two threads. Each reports paths under the name it was given.
TEST(DirWatcher, TwoKeysOfOneFolder) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "alias");
  Events real_events, alias_events;
  const WatchTimings quick{.wait = 10ms, .throttle = 0ms};
  ASSERT_TRUE(watch_directory(real_events.sink(), dir / "real", quick).has_value());
  ASSERT_TRUE(watch_directory(alias_events.sink(), dir / "alias", quick).has_value());
  testing::write_file(dir / "real/x", "");
  ASSERT_FALSE(alias_events.wait(1).empty());
  EXPECT_EQ(alias_events.all()[0].payload, change(dir / "alias", dir / "alias/x", "create"));
  ASSERT_FALSE(real_events.wait(1).empty());

  // Ending one key's watch keeps the other's.
  ASSERT_TRUE(unwatch_directory(dir / "real").has_value());
  // Gives the thread of the ended watch, which wakes every 10 ms, time to finish before the next
  // file is made.
  std::this_thread::sleep_for(100ms);
  alias_events.clear();
  testing::write_file(dir / "real/y", "");
  auto got = alias_events.wait(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].payload, change(dir / "alias", dir / "alias/y", "create"));
  ASSERT_TRUE(unwatch_directory(dir / "alias").has_value());
}

// Collects the log lines of the watcher while alive.
class LogLines {
 public:
  // Diagnostic lines are logged at debug level, so the sink has to ask for that level. It captures
  // the shared list rather than this object.
  LogLines() {
    log::set_sink(
        [shared = shared_](const log::Record& r) {
          std::lock_guard lock(shared->mutex);
          shared->lines.push_back(std::string(r.target) + " " + std::string(r.message));
        },
        log::Level::Debug);
  }
  ~LogLines() { log::set_sink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(shared_->mutex);
    return shared_->lines;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

TEST(DirWatcher, DiagnosticsOnlyWhenAskedFor) {
  testing::TempDir dir;
  Events events;
  const WatchTimings quick{.wait = 10ms};
  LogLines log_lines;

  ::unsetenv("NVX_DIR_WATCHER_DIAG");
  ASSERT_TRUE(watch_directory(events.sink(), dir.path(), quick).has_value());
  ASSERT_TRUE(unwatch_directory(dir.path()).has_value());
  // The thread asks for the variable when it exits, so it must be gone before the variable is set;
  // otherwise its exit line would be counted below.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(log_lines.lines().empty());

  ::setenv("NVX_DIR_WATCHER_DIAG", "1", 1);
  ASSERT_TRUE(watch_directory(events.sink(), dir.path(), quick).has_value());
  ASSERT_TRUE(watch_directory(events.sink(), dir.path(), quick).has_value());
  ASSERT_TRUE(unwatch_directory(dir.path()).has_value());
  ASSERT_TRUE(unwatch_directory(dir.path()).has_value());
  // The exit line is written by the watch thread, so the variable has to stay set until that
  // thread has ended.
  std::this_thread::sleep_for(100ms);
  ::unsetenv("NVX_DIR_WATCHER_DIAG");

  const std::string prefix = "nolvo_file_manager_lib::dir_watcher [dir-watcher-diag] ";
  std::vector<std::string> lines;  // other tests' threads may still be ending
  for (std::string& line : log_lines.lines()) {
    if (line.find(dir.path()) != std::string::npos) lines.push_back(std::move(line));
  }
  // One start, one reuse, two unwatch calls and one thread exit make five lines.
  ASSERT_EQ(lines.size(), 5u);
  // The id comes from a counter shared by all watches of the process, so its value depends on the
  // tests run before; the comparison stops in front of it.
  EXPECT_TRUE(lines[0].starts_with(prefix + "watch_directory started path=" + dir.path() + " id=")) << lines[0];
  EXPECT_EQ(lines[1], prefix + "watch_directory reused path=" + dir.path());
  EXPECT_EQ(lines[2], prefix + "unwatch_directory path=" + dir.path() + " stopped=false");
  EXPECT_EQ(lines[3], prefix + "unwatch_directory path=" + dir.path() + " stopped=true");
  EXPECT_EQ(lines[4], prefix + "watcher thread exited path=" + dir.path());
}

// Runs 200 watches side by side, each with its own thread, and expects a creation event from every
// folder.
TEST(DirWatcher, TwoHundredFolders) {
  testing::TempDir dir;
  constexpr int kCount = 200;
  Events events;
  for (int i = 0; i < kCount; ++i) {
    std::string folder = dir / std::to_string(i);
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(watch_directory(events.sink(), folder).has_value()) << i;
  }
  for (int i = 0; i < kCount; ++i) testing::write_file(dir / (std::to_string(i) + "/f"), "");
  auto got = events.wait(kCount);
  std::vector<bool> seen(kCount);
  for (const auto& e : got) {
    // The folder's name is its index: a watched path ending in "/17" marks seen[17]. Later
    // "change" events of the same folders are passed over.
    if (e.payload["kind"] == "create") seen[std::stoi(std::filesystem::path(e.payload["watchedPath"].get<std::string>()).filename())] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kCount);
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(unwatch_directory(dir / std::to_string(i)).has_value());
  EXPECT_FALSE(is_watched(dir / "0"));
}

}  // namespace
}  // namespace nolvo::dir_watcher
