/*
 * Exercises the fault rules over the real file system in temporary folders. The first test counts
 * copies, the second mixes open-ended, path and file rules, and the last one leaves threads
 * blocked on purpose. Expected results are read both from the returned codes and from what reached
 * the disk.
 */
#include "platform/faulty_fs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

TEST(FaultyFs, ThirdCopyFailsWithSharingViolation) {
  testing::TempDir dir;
  testing::write_file(dir / "src", "data");
  FaultyFileSystem faulty(real_fs());
  faulty.fail_call(FsCall::kCopyFile, 3, win32::kSharingViolation);

  std::vector<uint32_t> codes;
  for (int i = 0; i < 4; ++i) {
    auto r = faulty.copy_file(dir / "src", dir / ("dst" + std::to_string(i)), nullptr);
    codes.push_back(r ? 0 : r.error().code);
  }
  // 32 is the sharing violation. Only the third call (i = 2) fails, since `times` defaults to 1.
  EXPECT_EQ(codes, (std::vector<uint32_t>{0, 0, 32, 0}));
  EXPECT_EQ(faulty.calls(FsCall::kCopyFile), 4u);
  // The failed call never reached the real file system.
  EXPECT_FALSE(real_fs().metadata(dir / "dst2", Follow::kNo).has_value());
  EXPECT_EQ(testing::read_file(dir / "dst3"), "data");
}

TEST(FaultyFs, RangesPathsAndFiles) {
  testing::TempDir dir;
  FaultyFileSystem faulty(real_fs());
  faulty.fail_call(FsCall::kCreateDir, 2, win32::kAccessDenied, 0);  // from the second on
  faulty.fail_path(FsCall::kMetadata, dir / "hidden", win32::kAccessDenied);
  // Covers one sync only, so the second sync below succeeds.
  faulty.fail_call(FsCall::kSyncFile, 1, win32::kDiskFull);

  EXPECT_TRUE(faulty.create_dir(dir / "a").has_value());
  EXPECT_EQ(faulty.create_dir(dir / "b").error().code, win32::kAccessDenied);
  EXPECT_EQ(faulty.create_dir(dir / "c").error().code, win32::kAccessDenied);
  EXPECT_TRUE(faulty.metadata(dir / "a", Follow::kNo).has_value());
  EXPECT_EQ(faulty.metadata(dir / "hidden", Follow::kNo).error().code, win32::kAccessDenied);
  // "hidden" was never created, so the real file system reports it missing.
  EXPECT_EQ(faulty.metadata(dir / "hidden", Follow::kYes).error().code, win32::kFileNotFound);  // not scripted

  // Files handed out are wrapped too.
  auto file = faulty.create_new_file(dir / "f");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE((*file)->write("x").has_value());
  EXPECT_EQ((*file)->sync().error().code, win32::kDiskFull);
  EXPECT_TRUE((*file)->sync().has_value());
  EXPECT_TRUE((*file)->close().has_value());
  EXPECT_EQ(testing::read_file(dir / "f"), "x");

  // In force for code that goes through fs().
  ScopedFileSystem scope(faulty);
  EXPECT_EQ(fs().metadata(dir / "hidden", Follow::kNo).error().code, win32::kAccessDenied);
}

// Calls on the hanging path and below it never come back; calls elsewhere are answered.
TEST(FaultyFs, CallsBelowTheHangingPathNeverReturn) {
  testing::TempDir dir;
  testing::write_file(dir / "stuck/a", "a");
  // Shares the leading text "stuck" without lying below it; a plain prefix comparison would hang
  // on it.
  testing::write_file(dir / "stuck-not/a", "a");
  // Static: the stuck threads use it until the test program ends.
  static FaultyFileSystem hanging(real_fs());
  FaultyFileSystem* faulty = &hanging;
  faulty->hang_below(dir / "stuck");
  // Shared ownership keeps the counter alive for the detached threads after the test returns.
  auto returned = std::make_shared<std::atomic<int>>(0);
  for (std::string path : {dir / "stuck", dir / "stuck/a"}) {
    std::thread([faulty, returned, path] {
      (void)faulty->metadata(path, Follow::kNo);
      ++*returned;
    }).detach();
  }
  // Runs on the test's own thread, so a wrong match would block the test itself.
  EXPECT_TRUE(faulty->metadata(dir / "stuck-not/a", Follow::kNo).has_value());
  // Waits up to about a second (200 times 5 ms) for both threads to arrive; their calls are
  // counted before they hang.
  for (int i = 0; i < 200 && faulty->calls(FsCall::kMetadata) < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Gives a call that wrongly returns time to raise the counter.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(faulty->calls(FsCall::kMetadata), 3u);
  EXPECT_EQ(returned->load(), 0);
}

}  // namespace
}  // namespace nolvo::platform
