/*
 * Tests parent_dir as pure text under both grammars, the synchronous probes on real and fake
 * entries, and the timed and batched forms on a Runtime. HangingFileSystem makes slowness
 * repeatable: metadata calls under /hang block until a test releases tokens, and two counters show
 * how many have entered and left. A ScopedFileSystem puts it in place of the file system the
 * probes ask. Tests that hang calls release them and wait on the counters before it goes out of
 * scope, since a time-out ends the answer but not the blocked call.
 */
#include "src/dir_reader/probes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/fake_fs.hpp"
#include "platform/forwarding_fs.hpp"
#include "platform/fs.hpp"
#include "runtime/runtime.hpp"
#include "runtime/test_wait.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::dir_reader {
namespace {

using namespace std::chrono_literals;
using runtime::testing::eventually;

// The policy is passed explicitly, so these rows do not depend on the host. An absent parent and
// an empty one are different answers: "docs" has the parent "", while "C:/" is only a prefix and a
// root and has none. "C:foo" is relative to its drive, so its parent "C:" gets no slash.
TEST(ParentDir, WindowsGrammar) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"C:\\Users\\me\\docs", "C:/Users/me"},
      {"C:/Users", "C:/"},
      {"C:/", std::nullopt},
      {"C:", std::nullopt},
      {"C:foo", "C:"},
      {"C:/Users/me/", "C:/Users"},
      {"C:/a/../b", "C:/a/.."},
      {"\\\\server\\share\\dir", "//server/share/"},
      {"\\\\server\\share", std::nullopt},
      {"docs", ""},
      {"", std::nullopt},
      // Beyond the basic table.
      {"C:\\a\\.\\b\\.", "C:/a"},
      {".\\a", "."},
      {"a\\..", "a"},
      {"\\\\?\\C:\\x\\y", "//?/C:/x"},
      {"\\\\?\\C:\\x", "//?/C:/"},
      {"\\\\?\\C:\\x\\.", "//?/C:/x"},  // "." is a name in verbatim paths
      {"\\\\?\\UNC\\srv\\sh\\d", "//?/UNC/srv/sh/"},
      {"\\\\?\\C:\\a/b", "//?/C:/"},  // '/' is part of a verbatim name
      {"\\\\.\\COM1", std::nullopt},
      {"\\\\.\\pipe\\x", "//./pipe/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parent_dir(c.path, PathPolicy::Windows), c.parent) << c.path;
  }
}

// Under this grammar '\' is an ordinary byte of a name and "C:" an ordinary name. "//x//y/./"
// gives "//x": the trailing "." and slashes fall away, then "y" with the slashes before it, while
// the leading "//" stays as written.
TEST(ParentDir, PosixGrammar) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"/home/me/docs", "/home/me"}, {"/home/me/", "/home"}, {"/", std::nullopt},
      {"docs", ""},                  {"", std::nullopt},     {"/a/../b", "/a/.."},
      {"/a\\b/c", "/a\\b"},          {"a\\b", ""},           {"//x//y/./", "//x"},
      {"/x", "/"},                   {"C:/Users", "C:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parent_dir(c.path, PathPolicy::Posix), c.parent) << c.path;
  }
}

TEST(Probes, RealEntriesAndLinks) {
  testing::TempDir dir;
  testing::write_file(dir / "f.txt", "x");
  std::filesystem::create_directory(dir / "d");
  std::filesystem::create_symlink(dir / "f.txt", dir / "to_file");
  std::filesystem::create_directory_symlink(dir / "d", dir / "to_dir");
  std::filesystem::create_symlink(dir / "none", dir / "dangling");

  EXPECT_TRUE(path_exists(dir / "f.txt"));
  EXPECT_TRUE(path_exists(dir / "to_dir"));
  EXPECT_FALSE(path_exists(dir / "dangling"));
  EXPECT_FALSE(path_exists(dir / "none"));
  // The explicit length 3 keeps the NUL inside the string; without it the constructor would stop
  // there and ask about "a".
  EXPECT_FALSE(path_exists(std::string("a\0b", 3)));

  EXPECT_TRUE(path_is_regular_file(dir / "f.txt"));
  EXPECT_FALSE(path_is_regular_file(dir / "to_file"));
  EXPECT_FALSE(path_is_regular_file(dir / "d"));
  EXPECT_FALSE(path_is_regular_file(dir / "none"));

  // "/" stands first and last on purpose: each path gets an answer at its own position, and
  // repeats are not dropped as they are in the batch jobs.
  const std::vector<std::string> paths = {"/", dir / "none", dir / "f.txt", dir / "d", dir / "to_dir", "/"};
  EXPECT_EQ(paths_are_directories(paths), (std::vector<bool>{true, false, false, true, false, true}));
  EXPECT_TRUE(paths_are_directories({}).empty());
}

TEST(Probes, WindowsOnlyEntries) {
  platform::FakeFileSystem fake;
  fake.add_dir("/c/target");
  fake.add_junction("/c/junction", "/c/target");
  fake.add_file("/c/pagefile.sys");
  // Both forms of the metadata call fail, so the answer for this file can only come from how the
  // error code itself is read.
  fake.fail(platform::FsCall::kMetadata, "/c/pagefile.sys", platform::win32::kSharingViolation);
  fake.fail(platform::FsCall::kMetadataFollow, "/c/pagefile.sys", platform::win32::kSharingViolation);
  platform::ScopedFileSystem scope(fake);

  EXPECT_EQ(paths_are_directories(std::vector<std::string>{"/c/junction", "/c/target"}),
            (std::vector<bool>{false, true}));
  EXPECT_TRUE(path_exists("/c/junction"));
  EXPECT_TRUE(path_exists("/c/pagefile.sys"));  // held open exclusively, yet there
}

// The real file system, except that reading anything under /hang waits for a release token,
// and listing throws when told to.
class HangingFileSystem final : public platform::ForwardingFileSystem {
 public:
  HangingFileSystem() : ForwardingFileSystem(platform::real_fs()) {}

  bool throw_on_list = false;

  // Tokens are counted rather than signalled, so a release made before a call starts to wait is
  // not lost. All waiters wake, and each takes a token only if it finds one left.
  void release(int count) {
    std::lock_guard lock(mutex_);
    tokens_ += count;
    cv_.notify_all();
  }
  int started() const { return started_; }
  int ended() const { return ended_; }

  platform::SysResult<platform::FileMetadata> metadata(std::string_view path, platform::Follow follow) override {
    if (path.starts_with("/hang")) {
      // Counted before the wait, so a test can see a call that is still blocked.
      ++started_;
      std::unique_lock lock(mutex_);
      // The limit of 10 s lets the thread go even when a test stops early and never releases it.
      cv_.wait_for(lock, 10s, [&] { return tokens_ > 0; });
      --tokens_;
      lock.unlock();
      ++ended_;
      // A probe that had waited for this result would answer false, which the tests can tell from
      // the absent value of a time-out.
      return platform::sys_fail(platform::win32::kFileNotFound);
    }
    return inner().metadata(path, follow);
  }
  platform::SysResult<void> list_dir(std::string_view path,
                                     const std::function<void(std::string_view)>& on_item) override {
    // An exception, unlike a failed SysResult, ends the job abnormally, which is the case the
    // batch forms must turn into an error text.
    if (throw_on_list) throw std::runtime_error("disk on fire");
    return inner().list_dir(path, on_item);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int tokens_ = 0;
  std::atomic<int> started_ = 0;
  std::atomic<int> ended_ = 0;
};

TEST(TimedProbes, AtMostFourExistenceTestsAtOnce) {
  HangingFileSystem hanging;
  platform::ScopedFileSystem scope(hanging);
  // Two workers serve five probes, so the hung calls must block threads of the blocking pool and
  // not these. Being declared last, the runtime is also destroyed before the file system its jobs
  // use.
  runtime::Runtime rt({.worker_threads = 2});

  using Clock = std::chrono::steady_clock;
  const auto begin = Clock::now();
  // The value starts as true so that an answer never written cannot pass for a time-out. The
  // atomic flag is set last, so whoever sees it set also sees the other two fields.
  struct Answer {
    std::atomic<bool> done = false;
    std::optional<bool> value = true;
    Clock::duration after{};
  };
  Answer answers[5];
  // The coroutine reaches its captures through this closure object, so the closure is a named
  // local that outlives the spawned tasks.
  auto probe = [&](Answer& answer) -> runtime::Task<void> {
    answer.value = co_await path_exists_with_timeout("/hang/share", 200);
    answer.after = Clock::now() - begin;
    answer.done = true;
  };
  for (Answer& a : answers) rt.spawn(probe(a));

  // Four start and give up after their time-out; the fifth waits for a permit.
  ASSERT_TRUE(eventually([&] { return hanging.started() == 4; }));
  int done = 0;
  ASSERT_TRUE(eventually([&] {
    done = 0;
    for (Answer& a : answers) done += a.done;
    return done == 4;
  }));
  // Longer than the 200 ms time-out: a fifth probe whose wait for a permit counted would have
  // given up by now, and permits freed by time-outs would have let it start.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(hanging.started(), 4);
  Answer* waiting = nullptr;
  for (Answer& a : answers) {
    if (!a.done) {
      waiting = &a;
    } else {
      EXPECT_EQ(a.value, std::nullopt);
      EXPECT_GE(a.after, 200ms);
    }
  }
  ASSERT_NE(waiting, nullptr);
  EXPECT_FALSE(waiting->done);

  // One hung test returns: its permit lets the fifth start, which times out in turn.
  const auto released = Clock::now() - begin;
  // One token frees exactly one hung call. None is left for the fifth, so it hangs and times out
  // as well.
  hanging.release(1);
  ASSERT_TRUE(eventually([&] { return hanging.started() == 5; }));
  ASSERT_TRUE(eventually([&] { return waiting->done.load(); }));
  EXPECT_EQ(waiting->value, std::nullopt);
  // The fifth probe's 200 ms begin with its permit, which it could not get before the release.
  EXPECT_GE(waiting->after, released + 200ms);

  hanging.release(100);
  ASSERT_TRUE(eventually([&] { return hanging.ended() == 5; }));
}

TEST(TimedProbes, FinishedTestsAnswer) {
  testing::TempDir dir;
  runtime::Runtime rt({.worker_threads = 2});
  EXPECT_EQ(rt.block_on(path_exists_with_timeout(dir.path(), 10'000)), true);
  EXPECT_EQ(rt.block_on(path_exists_with_timeout(dir / "none", std::nullopt)), false);
}

TEST(TimedProbes, EntryWithTimeOut) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "abc");
  runtime::Runtime rt({.worker_threads = 2});

  auto entry = rt.block_on(get_dir_entry_with_timeout(dir / "a.txt", 10'000));
  ASSERT_TRUE(entry.has_value()) << entry.error().message;
  EXPECT_EQ(entry->name, "a.txt");
  auto missing = rt.block_on(get_dir_entry_with_timeout(dir / "none", std::nullopt));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Path does not exist: " + (dir / "none"));

  // Declared after the runtime, this object is destroyed before it, so the wait at the end of the
  // test is what keeps blocked jobs from outliving the file system they are in.
  HangingFileSystem hanging;
  platform::ScopedFileSystem scope(hanging);
  auto timed_out = rt.block_on(get_dir_entry_with_timeout("/hang/x", 50));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().message, "Reading path timed out after 50 ms");
  const auto begin = std::chrono::steady_clock::now();
  auto by_default = rt.block_on(get_dir_entry_with_timeout("/hang/y", std::nullopt));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 2500ms);
  ASSERT_FALSE(by_default.has_value());
  EXPECT_EQ(by_default.error().message, "Reading path timed out after 2500 ms");
  hanging.release(100);
  // Compared with started() and not with a fixed number: once the first call says not found,
  // read_dir_entry_job asks again without following links, so one job can enter metadata twice.
  ASSERT_TRUE(eventually([&] { return hanging.ended() == hanging.started(); }));
}

TEST(BatchQueries, ListsAndFailures) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "d");
  testing::write_file(dir / "d/a", "a");
  testing::write_file(dir / "d/.b", "b");
  runtime::Runtime rt({.worker_threads = 2});

  // Only the first path is counted: the second is missing and the third is a file. Its two items
  // include ".b" because hidden ones are asked for.
  auto counts = rt.block_on(get_dir_item_counts_batch({dir / "d", dir / "none", dir / "d/a"}, {.include_hidden = true}));
  ASSERT_TRUE(counts.has_value());
  ASSERT_EQ(counts->size(), 1u);
  EXPECT_EQ((*counts)[0].item_count, 2u);

  auto links = rt.block_on(get_link_metadata_batch({dir / "d/a", dir / "none"}, {}));
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(links->size(), 1u);

  HangingFileSystem throwing;
  throwing.throw_on_list = true;
  platform::ScopedFileSystem scope(throwing);
  // The exception thrown on the pool must come back as a failed Result that carries its text, not
  // escape from block_on.
  auto failed = rt.block_on(get_dir_item_counts_batch({dir / "d"}, {}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message.starts_with("Failed to read directory item counts: ")) << failed.error().message;
  EXPECT_NE(failed.error().message.find("disk on fire"), std::string::npos);
}

}  // namespace
}  // namespace nolvo::dir_reader
