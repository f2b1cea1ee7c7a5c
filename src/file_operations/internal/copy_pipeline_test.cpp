#include "src/file_operations/internal/copy_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/faulty_fs.hpp"
#include "platform/forwarding_fs.hpp"
#include "platform/fs.hpp"
#include "platform/thread.hpp"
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
  faulty.fail_path(FsCall::kCopyFile, dir / "src/f1", platform::win32::kAccessDenied);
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
  faulty.fail_call(FsCall::kCopyFile, 1, platform::win32::kSharingViolation, 2);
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
  faulty.fail_path(FsCall::kCopyFile, dir / ("src/" + names.front()), platform::win32::kAccessDenied);
  faulty.fail_path(FsCall::kCopyFile, dir / ("src/" + names.back()), platform::win32::kDiskFull);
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

// Holds the copy of one file until open() is called, and tells whether that copy has ended.
class GatedCopy final : public platform::ForwardingFileSystem {
 public:
  GatedCopy(platform::FileSystem& inner, std::string gated) : ForwardingFileSystem(inner), gated_(std::move(gated)) {}

  platform::SysResult<uint64_t> copy_file(std::string_view from, std::string_view to,
                                          const platform::CopyCancelled& cancelled) override {
    if (from != gated_) return inner().copy_file(from, to, cancelled);
    {
      // Bounded only so that a pipeline that never reports cannot hang the test; the check
      // is which came first, not how long it took.
      std::unique_lock lock(mu_);
      opened_.wait_for(lock, 60s, [&] { return open_; });
    }
    auto copied = inner().copy_file(from, to, cancelled);
    std::lock_guard lock(mu_);
    ended_ = true;
    return copied;
  }

  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    opened_.notify_all();
  }

  bool ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  const std::string gated_;
  std::mutex mu_;  // guards open_ and ended_
  std::condition_variable opened_;
  bool open_ = false;
  bool ended_ = false;
};

TEST(CopyPipeline, LargeFilesOfOneFolderAreReportedAsEachEnds) {
  TempDir dir;
  constexpr int kFiles = 20;
  constexpr uint64_t kSize = uint64_t{100} << 20;
  // 100 MB each, mostly a hole, so the test costs little disk; a few bytes at both ends.
  stdfs::create_directories(dir / "src");
  for (int i = 0; i < kFiles; ++i) {
    std::string path = dir / ("src/f" + std::to_string(i));
    {
      std::ofstream(path, std::ios::binary) << "head " << i;
    }
    stdfs::resize_file(path, kSize);
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).seekp(kSize - 4) << "tail";
  }
  std::vector<std::string> names = listing(dir / "src");
  // The last file of the walk is held until the first one is reported.
  GatedCopy gated(platform::real_fs(), dir / ("src/" + names.back()));
  platform::ScopedFileSystem scoped(gated);
  std::vector<std::string> reported;
  bool last_ended_at_first_report = true;
  TransferProgress progress = [&](uint32_t, std::string_view d, std::optional<uint64_t>, std::optional<uint64_t>) {
    auto dot = d.find(" \u00b7 ");
    if (dot == std::string_view::npos) return;
    if (reported.empty()) {
      last_ended_at_first_report = gated.ended();
      gated.open();
    }
    reported.emplace_back(d.substr(dot + 4));
  };
  SourceSlice slice{0, 1, 0, kFiles, "src", 0};
  FailureTally tally;
  ASSERT_TRUE(transfer_item_recursive(dir / "src", dir / "dst", nullptr, progress, slice, "", tally));
  gated.open();
  EXPECT_FALSE(last_ended_at_first_report);
  EXPECT_EQ(reported, names);  // each file once, in walk order
  EXPECT_EQ(tally.failed, 0u);
  for (const std::string& name : names) {
    std::string copy = dir / ("dst/" + name);
    ASSERT_EQ(stdfs::file_size(copy), kSize) << name;
    std::ifstream in(copy, std::ios::binary);
    std::string head(5 + name.size() - 1, '\0'), tail(4, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    in.seekg(static_cast<std::streamoff>(kSize - 4));
    in.read(tail.data(), 4);
    EXPECT_EQ(head, "head " + name.substr(1));
    EXPECT_EQ(tail, "tail");
  }
}

// Holds the copy of `held` until the copy of a file after it in `order` has begun.
class HeldUntilLaterStarts final : public platform::ForwardingFileSystem {
 public:
  HeldUntilLaterStarts(platform::FileSystem& inner, std::vector<std::string> order, size_t held)
      : ForwardingFileSystem(inner), order_(std::move(order)), held_(held) {}

  platform::SysResult<uint64_t> copy_file(std::string_view from, std::string_view to,
                                          const platform::CopyCancelled& cancelled) override {
    size_t at = std::find(order_.begin(), order_.end(), from) - order_.begin();
    {
      std::unique_lock lock(mu_);
      if (at > held_) {
        later_started_ = true;
        changed_.notify_all();
      } else if (at == held_) {
        // Bounded only so that a pipeline that never takes a later file cannot hang the test.
        changed_.wait_for(lock, 60s, [&] { return later_started_; });
        held_saw_later_ = later_started_;
      }
    }
    return inner().copy_file(from, to, cancelled);
  }

  bool held_saw_later() {
    std::lock_guard lock(mu_);
    return held_saw_later_;
  }

 private:
  const std::vector<std::string> order_;
  const size_t held_;
  std::mutex mu_;  // guards the two flags
  std::condition_variable changed_;
  bool later_started_ = false;
  bool held_saw_later_ = false;
};

TEST(CopyPipeline, LargeFilesOfOneFolderAreCopiedOnSeveralThreads) {
  if (platform::usable_cpu_count() < 2) GTEST_SKIP() << "one processor: one helper";
  TempDir dir;
  stdfs::create_directories(dir / "src");
  for (int i = 0; i < 8; ++i) {
    std::string path = dir / ("src/f" + std::to_string(i));
    {
      std::ofstream(path, std::ios::binary) << "data " << i;
    }
    stdfs::resize_file(path, uint64_t{2} << 20);  // large, and a hole but for its start
  }
  std::vector<std::string> order;
  for (const std::string& name : listing(dir / "src")) order.push_back(dir / ("src/" + name));
  // The third file of the walk waits until a later one is being copied: one thread copying the
  // folder's files one after the other would never get there.
  HeldUntilLaterStarts held(platform::real_fs(), order, 2);
  platform::ScopedFileSystem scoped(held);
  std::vector<std::string> reported;
  TransferProgress progress = [&](uint32_t, std::string_view d, std::optional<uint64_t>, std::optional<uint64_t>) {
    auto dot = d.find(" \u00b7 ");
    if (dot != std::string_view::npos) reported.emplace_back(dir / ("src/" + std::string(d.substr(dot + 4))));
  };
  SourceSlice slice{0, 1, 0, 8, "src", 0};
  FailureTally tally;
  ASSERT_TRUE(transfer_item_recursive(dir / "src", dir / "dst", nullptr, progress, slice, "", tally));
  EXPECT_TRUE(held.held_saw_later());
  EXPECT_EQ(reported, order);  // still reported in walk order
  EXPECT_EQ(tally.failed, 0u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(stdfs::file_size(dir / ("dst/f" + std::to_string(i))), uint64_t{2} << 20);
  }
}

}  // namespace
}  // namespace nolvo::file_operations
