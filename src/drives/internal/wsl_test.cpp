/*
 * Checks the parsing of `wsl` output and the refresh rules of the cache. The cache tests replace
 * time with a clock they move by hand and `wsl` with a scripted program whose runs are counted, so
 * the interval, failures and concurrent calls can be tested without waiting 30 seconds.
 */
#include "src/drives/internal/wsl.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "testing/fake_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::drives {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using testing::utf16le;

TEST(WslNames, SplitsTrimsAndDropsEmptyLines) {
  using namespace std::string_literals;
  // The `s` suffix on the third text keeps its embedded NULs; a plain literal would end at the
  // first one.
  const std::pair<std::string, Names> cases[] = {
      {"Ubuntu\r\nDebian\r\n", {"Ubuntu", "Debian"}},
      {"  Arch \n\n\r\n\t\nAlpine", {"Arch", "Alpine"}},
      {"Ubu\0ntu\r\n\0\r\n"s, {"Ubuntu"}},
      {"\xE3\x80\x80Kali\xC2\xA0\n", {"Kali"}},  // ideographic and no-break spaces
      {"a\rb\n", {"a\rb"}},
      {"", {}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(parse_distribution_names(text), names) << text;
}

// A cache on a hand-moved clock, with a fake `wsl` first on PATH.
class WslCacheTest : public ::testing::Test {
 protected:
  using Clock = WslDistributionCache::Clock;

  testing::TempDir dir_;
  testing::FakeProgram wsl_{dir_.path(), "wsl"};
  testing::ScopedEnv path_{"PATH", dir_.path() + ":" + std::string(std::getenv("PATH"))};
  Clock::time_point now_ = Clock::time_point() + 1h;
  // Reads `now_` at each call, so moving the clock takes effect at once. The constructor already
  // calls it, so `now_` must be declared before the cache.
  WslDistributionCache cache_{[this] { return now_; }};
};

TEST_F(WslCacheTest, RunsWslOncePer30Seconds) {
  wsl_.script(utf16le("Ubuntu\r\nDebian\r\n"));
  EXPECT_EQ(cache_.names(), (Names{"Ubuntu", "Debian"}));
  EXPECT_EQ(wsl_.log(), "-l -q\n");
  now_ += 29s;
  EXPECT_EQ(cache_.names(), (Names{"Ubuntu", "Debian"}));
  EXPECT_EQ(wsl_.runs(), 1u);

  wsl_.script(utf16le("Ubuntu\r\n"));
  // Exactly 30 s after the refresh: the names are reused only below the interval, so this call
  // runs `wsl` again.
  now_ += 1s;
  EXPECT_EQ(cache_.names(), Names{"Ubuntu"});
  EXPECT_EQ(wsl_.runs(), 2u);
}

TEST_F(WslCacheTest, NonZeroExitMeansNoDistributions) {
  wsl_.script(utf16le("Ubuntu\r\n"));
  EXPECT_EQ(cache_.names(), Names{"Ubuntu"});
  // The output still names Ubuntu, but the exit code of 1 makes the cache ignore it.
  wsl_.script(utf16le("Ubuntu\r\n"), 1);
  now_ += 30s;
  EXPECT_EQ(cache_.names(), Names{});
  EXPECT_EQ(wsl_.runs(), 2u);
}

TEST_F(WslCacheTest, FailedRunKeepsTheNamesAndReportsOncePer30Seconds) {
  wsl_.script(utf16le("Debian\r\n"));
  EXPECT_EQ(cache_.names(), Names{"Debian"});

  testing::TempDir empty;
  // PATH now holds only an empty directory, so `wsl` cannot be started at all.
  testing::ScopedEnv no_wsl("PATH", empty.path());
  const std::string line =
      "Failed to refresh WSL distributions: SpawnFailed(The system cannot find the file specified. (os error 2))\n";
  now_ += 30s;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cache_.names(), Names{"Debian"});
  // The failed attempt restarted the interval, so 29 s later nothing runs and the captured text is
  // still a single line.
  now_ += 29s;
  EXPECT_EQ(cache_.names(), Names{"Debian"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);

  now_ += 1s;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cache_.names(), Names{"Debian"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
}

TEST_F(WslCacheTest, OthersGetTheCachedNamesWhileOneRefreshes) {
  std::string go = dir_ / "go";
  // The fake stays in its run until the file `go` exists, which holds the refresh open.
  wsl_.script(utf16le("Ubuntu\r\n"), 0, "while [ ! -e '" + go + "' ]; do sleep 0.01; done");
  Names first;
  std::thread refresher([&] { first = cache_.names(); });
  while (wsl_.runs() == 0) std::this_thread::sleep_for(1ms);

  // The run is under way and the 30 s are still up: no second run, the names as they were.
  EXPECT_EQ(cache_.names(), Names{});
  testing::write_file(go, "");
  // `first` is written by the other thread, so it may be read only after the join.
  refresher.join();
  EXPECT_EQ(first, Names{"Ubuntu"});
  EXPECT_EQ(wsl_.runs(), 1u);
}

}  // namespace
}  // namespace nolvo::drives
