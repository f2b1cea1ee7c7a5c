/*
 * Tests the listing commands on a real runtime: equal answers with and without a time-out, the
 * text for a job that throws, and time-outs that leave the job running. A wrapper file system
 * holds a listing back until the test fulfils a promise, so the time-out wins without guessing at
 * disk speed. After the release, a counter shows that the abandoned job still came to its end.
 */
#include "src/dir_reader/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/forwarding_fs.hpp"
#include "platform/fs.hpp"
#include "runtime/runtime.hpp"
#include "runtime/test_wait.hpp"
#include "src/dir_reader/json_text.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::dir_reader {
namespace {

using namespace std::chrono_literals;
using runtime::testing::eventually;

// The real file system, except that listing waits until released (or throws when told to).
class SlowFileSystem final : public platform::ForwardingFileSystem {
 public:
  explicit SlowFileSystem(std::shared_future<void> release)
      : ForwardingFileSystem(platform::real_fs()), release_(std::move(release)) {}
  // A plain flag read on a worker thread, so it has to be set before the listing starts.
  bool throw_on_list = false;
  // Atomic because a worker raises it while the test thread polls it.
  std::atomic<int> listings_ended = 0;

  platform::SysResult<void> list_dir(std::string_view path,
                                     const std::function<void(std::string_view)>& on_item) override {
    if (throw_on_list) throw std::runtime_error("disk on fire");
    // The wait is bounded, so a test that fails before releasing does not hang for good. The bound
    // must stay above the default time-out of 5 s, or the listing could finish first.
    release_.wait_for(10s);
    auto result = inner().list_dir(path, on_item);
    // Counted after the inner listing returns, so a count of 1 means it has ended and not merely
    // begun.
    ++listings_ended;
    return result;
  }

 private:
  std::shared_future<void> release_;
};

TEST(ListingCommands, BothAnswerTheSameListing) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "a");
  runtime::Runtime rt({.worker_threads = 2});
  ASSERT_TRUE(rt.block_on(read_dir(dir.path(), {})).has_value());  // the first read may move the folder's atime
  auto plain = rt.block_on(read_dir(dir.path(), {}));
  auto raced = rt.block_on(read_dir_with_timeout(dir.path(), 60'000, {}));
  ASSERT_TRUE(plain.has_value() && raced.has_value());
  // Comparing the JSON text covers the whole written result, not just the number of entries.
  EXPECT_EQ(to_json_text(*plain), to_json_text(*raced));

  std::string missing = dir / "none";
  // The job's own error arrives without the "Failed to read directory" prefix, with or without a
  // time-out.
  EXPECT_EQ(rt.block_on(read_dir(missing, {})).error().message, "Path does not exist: " + missing);
  EXPECT_EQ(rt.block_on(read_dir_with_timeout(missing, std::nullopt, {})).error().message,
            "Path does not exist: " + missing);
}

TEST(ListingCommands, AJobThatThrowsFailsTheListing) {
  testing::TempDir dir;
  std::promise<void> release;
  SlowFileSystem slow(release.get_future().share());
  // The throw comes before the wait, so this test never has to release the listing.
  slow.throw_on_list = true;
  platform::ScopedFileSystem scope(slow);
  runtime::Runtime rt({.worker_threads = 2});
  auto result = rt.block_on(read_dir(dir.path(), {}));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("Failed to read directory: ")) << result.error().message;
  EXPECT_NE(result.error().message.find("disk on fire"), std::string::npos);
}

TEST(ListingCommands, ZeroTimeOutTimesOut) {
  testing::TempDir dir;
  std::promise<void> release;
  SlowFileSystem slow(release.get_future().share());
  platform::ScopedFileSystem scope(slow);
  // Declared after the file system and its scope, so it is destroyed before them.
  runtime::Runtime rt({.worker_threads = 2});
  // The listing cannot finish before the release below, so the zero limit has to win the race.
  auto result = rt.block_on(read_dir_with_timeout(dir.path(), 0, {}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Reading directory timed out after 0 ms");
  // Released only after the time-out has been checked; the job then runs on although nobody awaits
  // its result.
  release.set_value();
  EXPECT_TRUE(eventually([&] { return slow.listings_ended == 1; }));  // the job ran on to its end
}

// Takes the default five seconds: a listing that hangs past it.
TEST(ListingCommands, DefaultTimeOutIsFiveSeconds) {
  testing::TempDir dir;
  std::promise<void> release;
  SlowFileSystem slow(release.get_future().share());
  platform::ScopedFileSystem scope(slow);
  runtime::Runtime rt({.worker_threads = 2});
  const auto begin = std::chrono::steady_clock::now();
  // An absent limit takes the 5000 ms default, while the listing would hold for up to 10 s.
  auto result = rt.block_on(read_dir_with_timeout(dir.path(), std::nullopt, {}));
  const auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Reading directory timed out after 5000 ms");
  EXPECT_GE(waited, 5000ms);  // the text names the time-out; a busy machine may answer later
  release.set_value();
  EXPECT_TRUE(eventually([&] { return slow.listings_ended == 1; }));
}

}  // namespace
}  // namespace nolvo::dir_reader
