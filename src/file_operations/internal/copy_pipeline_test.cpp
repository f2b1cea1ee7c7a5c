#include "src/file_operations/internal/copy_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/faulty_fs.hpp"
#include "platform/fs.hpp"
#include "src/file_operations/internal/transfer_progress.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

using platform::FsCall;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The names of `folder` in the order the walk meets them.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  EXPECT_TRUE(platform::fs().list_dir(folder, [&](std::string_view n) { names.emplace_back(n); }));
  return names;
}

TEST(CopyPipeline, FinishesInStartOrderWhateverFinishesFirst) {
  TempDir dir;
  constexpr int kFiles = 150;
  for (int i = 0; i < kFiles; ++i) write_file(dir / ("src/f" + std::to_string(i)), std::to_string(i));
  stdfs::create_directories(dir / "dst");
  platform::FaultyFileSystem faulty(platform::real_fs());
  // The first copy is slow, so later ones finish first; one of them fails.
  faulty.slow_below(dir / "src/f0", 20ms);
  faulty.fail_path(FsCall::CopyFile, dir / "src/f1", platform::win32::kAccessDenied);
  platform::ScopedFileSystem scoped(faulty);
  std::vector<int> order;
  std::vector<bool> ok;
  {
    CopyPipeline pipe;
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "f" + std::to_string(i);
      pipe.start(dir / ("src/" + name), dir / ("dst/" + name), [&, i](const platform::SysResult<uint64_t>& r) {
        order.push_back(i);
        ok.push_back(r.has_value());
      });
    }
    pipe.drain();
    EXPECT_TRUE(pipe.idle());
  }
  ASSERT_EQ(order.size(), size_t{kFiles});
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_EQ(ok[i], i != 1) << i;
    if (i != 1) {
      EXPECT_EQ(read_file(dir / ("dst/f" + std::to_string(i))), std::to_string(i));
    }
  }
  EXPECT_FALSE(stdfs::exists(dir / "dst/f1"));
}

std::atomic<int> g_pauses{0};
void count_pause(std::chrono::milliseconds) { ++g_pauses; }

TEST(CopyPipeline, HelpersUseTheStartersCancelFlagAndRetryPause) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) write_file(dir / ("src/f" + std::to_string(i)), "x");
  stdfs::create_directories(dir / "dst");
  platform::FaultyFileSystem faulty(platform::real_fs());
  faulty.fail_call(FsCall::CopyFile, 1, platform::win32::kSharingViolation, 2);
  platform::ScopedFileSystem scoped(faulty);
  g_pauses = 0;
  ScopedRetrySleep pause(count_pause);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  install_cancel_flag(flag);
  std::vector<uint32_t> codes;
  {
    CopyPipeline pipe;
    for (int i = 0; i < 20; ++i) {
      std::string name = "f" + std::to_string(i);
      if (i == 10) {
        pipe.drain();
        flag->store(true);
      }
      pipe.start(dir / ("src/" + name), dir / ("dst/" + name),
                 [&](const platform::SysResult<uint64_t>& r) { codes.push_back(r ? 0 : r.error().code); });
    }
  }
  clear_cancel_flag();
  EXPECT_EQ(g_pauses.load(), 2);  // the retried copy paused through the recorder, not for real
  ASSERT_EQ(codes.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(codes[i], i < 10 ? 0u : platform::win32::kRequestAborted) << i;
    EXPECT_EQ(stdfs::exists(dir / ("dst/f" + std::to_string(i))), i < 10) << i;
  }
}

TEST(CopyPipeline, WalkReportsAndTalliesInListingOrder) {
  TempDir dir;
  for (int i = 0; i < 120; ++i) write_file(dir / ("src/f" + std::to_string(i)), "x");
  std::vector<std::string> names = listing(dir / "src");
  platform::FaultyFileSystem faulty(platform::real_fs());
  // The first listed file fails slowly, the last one at once: the tally must end on the last.
  faulty.slow_below(dir / ("src/" + names.front()), 30ms);
  faulty.fail_path(FsCall::CopyFile, dir / ("src/" + names.front()), platform::win32::kAccessDenied);
  faulty.fail_path(FsCall::CopyFile, dir / ("src/" + names.back()), platform::win32::kDiskFull);
  platform::ScopedFileSystem scoped(faulty);
  std::vector<std::string> details;
  std::vector<uint64_t> processed;
  TransferProgress progress = [&](uint32_t, std::string_view d, std::optional<uint64_t> n, std::optional<uint64_t>) {
    details.emplace_back(d);
    processed.push_back(n.value_or(0));
  };
  SourceSlice slice{0, 1, 0, 120, "src", 0};
  FailureTally tally;
  ASSERT_TRUE(transfer_item_recursive(dir / "src", dir / "dst", nullptr, progress, slice, "", tally));
  EXPECT_EQ(tally.failed, 2u);
  EXPECT_EQ(tally.last_error, (dir / ("dst/" + names.back())) + ": " + platform::SysError{platform::win32::kDiskFull}.to_string());
  EXPECT_EQ(slice.processed, 118u);
  // Each report names a file later in the listing than the one before.
  size_t at = 0;
  for (size_t k = 0; k < details.size(); ++k) {
    if (k > 0) {
      EXPECT_GT(processed[k], processed[k - 1]);
    }
    std::string_view d = details[k];
    auto dot = d.find(" \u00b7 ");
    ASSERT_NE(dot, std::string::npos) << d;
    std::string name(d.substr(dot + 4));
    while (at < names.size() && names[at] != name) ++at;
    EXPECT_LT(at, names.size()) << name;
  }
}

}  // namespace
}  // namespace nolvo::file_operations
