#include "platform/file_copy.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

// What the scripted kernel calls do; set with reset().
struct Script {
  int range_passed = -1;  // copy_range calls let through before the rest fail; -1: all pass
  int range_errno = 0;
  int reserve_errno = 0;       // 0: the system's reserve
  bool clone_copies = false;   // a clone that works (by plain reads and writes)
  bool two_threads = false;    // the first copy_range waits until a second thread calls too
  std::string shrink = {};     // a file cut to `shrink_to` bytes at the first copy_range
  off_t shrink_to = 0;
};
Script g_script;
// Calls made so far (a large copy calls from two threads).
std::atomic<int> g_clone_calls, g_range_calls, g_reserve_calls;
std::mutex g_threads_mutex;
std::condition_variable g_threads_changed;
std::set<std::thread::id> g_threads;  // that called copy_range; guarded by g_threads_mutex

void reset(Script script = {}) {
  g_script = std::move(script);
  g_clone_calls = 0, g_range_calls = 0, g_reserve_calls = 0;
  std::lock_guard lock(g_threads_mutex);
  g_threads.clear();
}

int scripted_clone(int in, int out) {
  ++g_clone_calls;
  if (!g_script.clone_copies) {
    errno = EOPNOTSUPP;
    return -1;
  }
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(in, buffer, sizeof buffer, at);
    if (n <= 0) return static_cast<int>(n);
    if (::pwrite(out, buffer, static_cast<size_t>(n), at) != n) return -1;
    at += n;
  }
}

int64_t scripted_range(int in, int64_t* in_offset, int out, int64_t* out_offset, size_t length) {
  int call = ++g_range_calls;
  if (call == 1 && !g_script.shrink.empty()) {
    EXPECT_EQ(::truncate(g_script.shrink.c_str(), g_script.shrink_to), 0);
  }
  {
    std::unique_lock lock(g_threads_mutex);
    g_threads.insert(std::this_thread::get_id());
    g_threads_changed.notify_all();
    if (call == 1 && g_script.two_threads) {
      g_threads_changed.wait_for(lock, std::chrono::seconds(10), [] { return g_threads.size() > 1; });
    }
  }
  if (g_script.range_passed >= 0 && call > g_script.range_passed) {
    errno = g_script.range_errno;
    return -1;
  }
  return system_copy_calls().copy_range(in, in_offset, out, out_offset, length);
}

int scripted_reserve(int out, int64_t length) {
  ++g_reserve_calls;
  if (g_script.reserve_errno != 0) {
    errno = g_script.reserve_errno;
    return -1;
  }
  return system_copy_calls().reserve(out, length);
}

constexpr CopyCalls kScripted{scripted_clone, scripted_range, scripted_reserve};

// Bytes that differ from chunk to chunk, so a chunk in the wrong place shows.
std::string pattern(size_t size, uint32_t seed = 1) {
  std::string out(size, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// The whole file, read in one go (the test files are tens of MiB).
std::string contents(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return "<unreadable>";
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

uint64_t allocated_bytes(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

class FileCopy : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }

  // Copies `name` to "copy" and checks that the bytes are the same.
  void expect_same_copy(const std::string& name, const std::string& context) {
    auto copied = fs_->copy_file(dir_ / name, dir_ / "copy", nullptr);
    ASSERT_TRUE(copied.has_value()) << context << ": " << copied.error().code;
    std::string source = contents(dir_ / name);
    EXPECT_EQ(*copied, source.size()) << context;
    EXPECT_TRUE(contents(dir_ / "copy") == source) << context;
  }

  testing::TempDir dir_;
  std::unique_ptr<FileSystem> fs_ = posix_fs_with_copy_calls(kScripted);
};

TEST_F(FileCopy, SameBytesAroundChunkBoundariesWithAndWithoutCopyRange) {
  const std::vector<size_t> sizes = {0, 1, kCopyChunk - 1, kCopyChunk, kCopyChunk + 1, 2 * kCopyChunk + 5};
  for (size_t size : sizes) {
    testing::write_file(dir_ / std::to_string(size), pattern(size, static_cast<uint32_t>(size)));
  }
  struct Way {
    const char* name;
    int passed;  // copy_range calls that work before it refuses
    int err;
    bool every_size;  // else only the largest
  };
  const Way ways[] = {
      {"copy_file_range", -1, 0, true},
      {"refused across devices", 0, EXDEV, true},
      {"not in this kernel", 0, ENOSYS, false},
      {"not for this file system", 0, EOPNOTSUPP, false},
      {"refused after one chunk", 1, EINVAL, true},
  };
  for (const Way& way : ways) {
    for (size_t size : sizes) {
      if (!way.every_size && size != sizes.back()) continue;
      reset(Script{.range_passed = way.passed, .range_errno = way.err});
      expect_same_copy(std::to_string(size), std::string(way.name) + ", " + std::to_string(size) + " bytes");
      // Empty files are read, never range-copied; a refusal is asked once, then reads follow.
      int most = size == 0 ? 0 : way.passed < 0 ? 4 : way.passed + 1;
      EXPECT_LE(g_range_calls, most) << way.name << ", " << size;
    }
  }
}

TEST_F(FileCopy, HolesStayHolesAndDataKeepsItsPlace) {
  const std::string path = dir_ / "holey";
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string head = pattern(5000, 7), middle = pattern(100, 9);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), 4 << 20), static_cast<ssize_t>(middle.size()));
    ASSERT_EQ(::ftruncate(fd, 9 << 20), 0);  // ends in a hole
    ::close(fd);
  }
  {
    int fd = ::open((dir_ / "all-hole").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 3 << 20), 0);
    ::close(fd);
  }
  if (allocated_bytes(path) >= (1u << 20)) GTEST_SKIP() << "this file system keeps no holes";
  for (int passed : {-1, 0}) {
    reset(Script{.range_passed = passed, .range_errno = EXDEV});
    expect_same_copy("holey", passed < 0 ? "copy_file_range" : "reads and writes");
    EXPECT_LT(allocated_bytes(dir_ / "copy"), 1u << 20);
    expect_same_copy("all-hole", "all hole");
    EXPECT_EQ(allocated_bytes(dir_ / "copy"), 0u);
    EXPECT_LE(g_range_calls, 2);  // two bits of data, nothing for the holes
  }
}

TEST_F(FileCopy, FailureOrCancelInTheMiddleLeavesNoTarget) {
  testing::write_file(dir_ / "src", pattern(3 * kCopyChunk));
  // A read error after the first chunk.
  reset(Script{.range_passed = 1, .range_errno = EIO});
  auto failed = fs_->copy_file(dir_ / "src", dir_ / "copy", nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, win32::kIoDevice);
  EXPECT_FALSE(testing::entry_exists(dir_ / "copy"));
  // Cancelled between two reads of the fallback.
  reset(Script{.range_passed = 0, .range_errno = EXDEV});
  int asked = 0;
  auto cancelled = fs_->copy_file(dir_ / "src", dir_ / "copy", [&] { return ++asked == 3; });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code, win32::kRequestAborted);
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(testing::entry_exists(dir_ / "copy"));
}

TEST_F(FileCopy, LargeFilesAreReservedWholeOrClonedSmallOnesNeither) {
  testing::write_file(dir_ / "large", pattern(kLargeCopy + 3));
  testing::write_file(dir_ / "small", pattern(kLargeCopy - 1));
  // No room: the copy fails before any byte is written, and nothing stays.
  reset(Script{.reserve_errno = ENOSPC});
  auto full = fs_->copy_file(dir_ / "large", dir_ / "copy", nullptr);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().code, win32::kDiskFull);
  EXPECT_EQ(g_range_calls, 0);
  EXPECT_FALSE(testing::entry_exists(dir_ / "copy"));
  // A file system without reservations copies all the same.
  reset(Script{.reserve_errno = EOPNOTSUPP});
  expect_same_copy("large", "no reservation");
  EXPECT_EQ(g_reserve_calls, 1);
  EXPECT_EQ(g_clone_calls, 1);
  // A clone is the whole copy.
  reset(Script{.clone_copies = true});
  expect_same_copy("large", "cloned");
  EXPECT_EQ(g_range_calls, 0);
  EXPECT_EQ(g_reserve_calls, 0);
  // Cancelled before the first byte: no clone, no copy.
  reset(Script{.clone_copies = true});
  auto cancelled = fs_->copy_file(dir_ / "large", dir_ / "copy", [] { return true; });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code, win32::kRequestAborted);
  EXPECT_EQ(g_clone_calls, 0);
  EXPECT_FALSE(testing::entry_exists(dir_ / "copy"));
  reset(Script{.clone_copies = true});
  expect_same_copy("small", "small");
  EXPECT_EQ(g_clone_calls, 0);
  EXPECT_EQ(g_reserve_calls, 0);
}

TEST_F(FileCopy, LargeFilesGoByTwoThreadsInBlocks) {
  const size_t size = kParallelCopy + kCopyChunk / 2 + 3;
  testing::write_file(dir_ / "large", pattern(size, 5));
  reset(Script{.two_threads = true});
  expect_same_copy("large", "two threads");
  {
    std::lock_guard lock(g_threads_mutex);
    EXPECT_EQ(g_threads.size(), 2u);
  }
  // copy_file_range refused after a few blocks: each thread goes on with reads and writes.
  reset(Script{.range_passed = 3, .range_errno = EXDEV, .two_threads = true});
  expect_same_copy("large", "refused after three blocks");
  // A failure in either thread fails the copy, and nothing stays.
  reset(Script{.range_passed = 4, .range_errno = EIO});
  auto failed = fs_->copy_file(dir_ / "large", dir_ / "copy", nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, win32::kIoDevice);
  EXPECT_FALSE(testing::entry_exists(dir_ / "copy"));
  // Cancelled: this thread asks between its blocks and stops the helper.
  reset();
  int asked = 0;
  auto cancelled = fs_->copy_file(dir_ / "large", dir_ / "copy", [&] { return ++asked == 3; });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code, win32::kRequestAborted);
  EXPECT_LT(g_range_calls, 9);
  EXPECT_FALSE(testing::entry_exists(dir_ / "copy"));
  // A source cut short meanwhile: the copy ends where it ends, nothing reserved past it stays.
  reset(Script{.shrink = dir_ / "large", .shrink_to = static_cast<off_t>(3 * kCopyChunk + 7)});
  expect_same_copy("large", "shrunk");
  EXPECT_EQ(contents(dir_ / "copy").size(), 3 * kCopyChunk + 7);
  EXPECT_LT(allocated_bytes(dir_ / "copy"), 4 * kCopyChunk);
}

// The names in `folder`.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  (void)real_fs().list_dir(folder, [&](std::string_view name) { out.emplace(name); });
  return out;
}

TEST(UnnamedFile, TakesAFreeNameOnlyAndVanishesWithoutOne) {
  testing::TempDir dir;
  auto first = create_unnamed_file_in(dir.path(), 0640);
  if (!first && first.error().code == win32::kNotSupported) GTEST_SKIP() << "no unnamed files here";
  ASSERT_TRUE(first.has_value()) << first.error().code;
  UniqueFd named(*first);
  ASSERT_EQ(::write(named.get(), "whole", 5), 5);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
  ASSERT_TRUE(link_unnamed_file(named.get(), dir / "a").has_value());
  EXPECT_EQ(contents(dir / "a"), "whole");
  // A taken name stays as it was; the file without one goes when closed.
  testing::write_file(dir / "b", "taken");
  auto second = create_unnamed_file_in(dir.path(), 0640);
  ASSERT_TRUE(second.has_value());
  {
    UniqueFd unlinked(*second);
    ASSERT_EQ(::write(unlinked.get(), "part", 4), 4);
    auto linked = link_unnamed_file(unlinked.get(), dir / "b");
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().code, win32::kAlreadyExists);
    struct stat st;
    ASSERT_EQ(::fstat(unlinked.get(), &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
  }
  EXPECT_EQ(contents(dir / "b"), "taken");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a", "b"}));
  auto missing = create_unnamed_file_in(dir / "none", 0640);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, win32::kPathNotFound);
}

TEST_F(FileCopy, ToNewTargetLeavesNothingUnlessWholeAndNeverReplaces) {
  testing::write_file(dir_ / "src", pattern(3 * kCopyChunk));
  ::chmod((dir_ / "src").c_str(), 0604);
  auto copied = fs_->copy_file_to_new(dir_ / "src", dir_ / "copy", nullptr);
  if (!copied && copied.error().code == win32::kNotSupported) GTEST_SKIP() << "no unnamed files here";
  ASSERT_TRUE(copied.has_value()) << copied.error().code;
  EXPECT_EQ(*copied, 3 * kCopyChunk);
  EXPECT_TRUE(contents(dir_ / "copy") == contents(dir_ / "src"));
  struct stat src, out;
  ASSERT_EQ(::stat((dir_ / "src").c_str(), &src), 0);
  ASSERT_EQ(::stat((dir_ / "copy").c_str(), &out), 0);
  EXPECT_EQ(out.st_mode & 07777, 0604u);
  EXPECT_EQ(out.st_mtim.tv_sec, src.st_mtim.tv_sec);
  EXPECT_EQ(out.st_mtim.tv_nsec, src.st_mtim.tv_nsec);
  // Onto a taken name: refused, the file kept.
  testing::write_file(dir_ / "taken", "keep");
  auto refused = fs_->copy_file_to_new(dir_ / "src", dir_ / "taken", nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, win32::kAlreadyExists);
  EXPECT_EQ(contents(dir_ / "taken"), "keep");
  // Cancelled in the middle: nothing at all stays.
  int asked = 0;
  auto cancelled = fs_->copy_file_to_new(dir_ / "src", dir_ / "other", [&] { return ++asked == 2; });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code, win32::kRequestAborted);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"copy", "src", "taken"}));
}

}  // namespace
}  // namespace nolvo::platform
