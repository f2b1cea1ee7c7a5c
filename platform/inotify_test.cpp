/*
 * Drives FsWatcher against real folders in a temporary directory. A test's handler appends events
 * to a shared Received from the dispatcher thread, while the test thread changes files and then
 * either waits on the condition variable for an expected event or sleeps and checks that none
 * came. The event list is never cleared, so a wait can be met by an event that arrived earlier;
 * later steps therefore wait for fresh paths.
 */
#include "platform/inotify.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

using namespace std::chrono_literals;

// Events a handler received; shared with the handler, which may outlive a test's checks.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<DirEvent> events;

  // The lambda holds its own shared_ptr, so the mutex and list outlive a test that ends while the
  // handler still exists; NothingAfterTheWatcherIsGone counts these references.
  DirEventHandler handler(std::shared_ptr<Received> self) {
    return [self](DirEvent e) {
      std::lock_guard lock(self->mutex);
      self->events.push_back(std::move(e));
      self->cv.notify_all();
    };
  }
  // Waits until an event names `path`; whether one did.
  bool wait_for_path(const std::string& path, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mutex);
    // The predicate runs before the first sleep too, so an event recorded before this call is not
    // missed.
    return cv.wait_for(lock, limit, [&] {
      for (const DirEvent& e : events) {
        // Any kind counts, and an event without paths is passed over because front() needs an
        // element.
        if (!e.paths.empty() && e.paths.front() == path) return true;
      }
      return false;
    });
  }
  // Waits until an event of `kind` names `path`; whether one did.
  bool wait_for(DirEventKind kind, const std::string& path, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] {
      for (const DirEvent& e : events) {
        // The whole list is compared, so an event carrying a second path does not match.
        if (e.kind == kind && e.paths == std::vector<std::string>{path}) return true;
      }
      return false;
    });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

TEST(FsWatcher, SharedDescriptorIsCountedPerPath) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "alias");
  auto received = std::make_shared<Received>();
  auto watcher = FsWatcher::create(received->handler(received));
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch(dir / "real").has_value());
  ASSERT_TRUE((*watcher)->watch(dir / "alias").has_value());  // same folder, same descriptor

  testing::write_file(dir / "real/a", "");
  EXPECT_TRUE(received->wait_for_path(dir / "real/a"));
  // The single creation has to show up under both watched spellings of the folder.
  EXPECT_TRUE(received->wait_for_path(dir / "alias/a"));

  ASSERT_TRUE((*watcher)->unwatch(dir / "real").has_value());
  // The first unwatch has to forget this path at once, even though the alias still uses the
  // descriptor.
  EXPECT_EQ((*watcher)->unwatch(dir / "real").error().code, win32::kFileNotFound);
  testing::write_file(dir / "real/b", "");
  EXPECT_TRUE(received->wait_for_path(dir / "alias/b"));  // the other path still watches
}

TEST(FsWatcher, WatchesAgainAfterTheFolderCameBack) {
  testing::TempDir dir;
  const std::string folder = dir / "w";
  std::filesystem::create_directory(folder);
  auto received = std::make_shared<Received>();
  auto watcher = FsWatcher::create(received->handler(received));
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch(folder).has_value());
  std::filesystem::remove(folder);
  EXPECT_TRUE(received->wait_for_path(folder));  // the folder itself went away
  // wait_for_path accepts any kind, so it may have returned on an event that precedes the end of
  // the watch.
  std::this_thread::sleep_for(50ms);              // the kernel ends the watch

  std::filesystem::create_directory(folder);
  ASSERT_TRUE((*watcher)->watch(folder).has_value());
  testing::write_file(folder + "/x", "");
  EXPECT_TRUE(received->wait_for_path(folder + "/x"));
}

// A folder removed or moved away ends its watch, which is told; the moved folder is silent after.
TEST(FsWatcher, TellsWhenTheWatchOfAFolderEnds) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "removed");
  std::filesystem::create_directory(dir / "moved");
  auto received = std::make_shared<Received>();
  auto watcher = FsWatcher::create(received->handler(received));
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch(dir / "removed").has_value());
  ASSERT_TRUE((*watcher)->watch(dir / "moved").has_value());

  std::filesystem::remove(dir / "removed");
  EXPECT_TRUE(received->wait_for(DirEventKind::kWatchEnded, dir / "removed"));
  std::filesystem::rename(dir / "moved", dir / "elsewhere");
  EXPECT_TRUE(received->wait_for(DirEventKind::kWatchEnded, dir / "moved"));
  size_t before = received->count();
  // An inotify watch follows the folder itself, not its path, so a watch left in place would still
  // report this write.
  testing::write_file(dir / "elsewhere/x", "");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(received->count(), before);
}

TEST(FsWatcher, NothingAfterTheWatcherIsGone) {
  testing::TempDir dir;
  auto received = std::make_shared<Received>();
  auto watcher = FsWatcher::create(received->handler(received));
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch(dir.path()).has_value());
  EXPECT_EQ((*watcher)->watch(dir / "none").error().code, win32::kFileNotFound);
  watcher->reset();
  // One reference is the test's own; a surviving copy of the handler would make it two.
  EXPECT_EQ(received.use_count(), 1);  // the handler was dropped
  testing::write_file(dir / "a", "");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(received->count(), 0u);
}

}  // namespace
}  // namespace nolvo::platform
