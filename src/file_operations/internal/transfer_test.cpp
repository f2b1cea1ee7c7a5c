/*
 * Exercises the copying of single files, whole trees and moves on real temporary folders, mostly
 * by putting a wrapper between the code under test and the real file system. The wrappers inject
 * error codes, set the cancel flag in the middle of a copy, or look at the target before the copy
 * is finished. A ScopedFileSystem installs the wrapper, which must exist before it, and the copy
 * functions then pick it up without a parameter. The cancel flag is installed and cleared around
 * the call in the same way. Many tests end by checking that no temporary file stayed behind.
 */
#include "src/file_operations/internal/transfer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "platform/faulty_fs.hpp"
#include "platform/file_copy.hpp"
#include "platform/forwarding_fs.hpp"
#include "platform/fs.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

using platform::FsCall;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace stdfs = std::filesystem;

// Kept per thread and shared by the tests below, so a test that checks the waits has to clear it
// first.
thread_local std::vector<int> t_sleeps;
// Stands in for the real wait: it only notes the milliseconds, so the retry tests take no time and
// can compare the exact sequence.
void record_sleep(std::chrono::milliseconds d) { t_sleeps.push_back(static_cast<int>(d.count())); }

// `attempts` counts the first try too, so there is one wait fewer than attempts when retries
// happen: six attempts go with five sleeps.
struct RetryCase {
  uint32_t code;
  uint64_t failures;  // 0: every call fails
  bool succeeds;
  uint64_t attempts;
  std::vector<int> sleeps;
};

TEST(CopyFileWithRetry, RetriesOnlySharingProblems) {
  // Waits grow by 20 ms per retry. In the first row two failures cost 20 and 40 ms and the third
  // attempt succeeds; a code that persists is given up after six attempts and 300 ms of waiting.
  // The last two rows hold codes that waiting is not expected to cure, so they fail at the first
  // attempt.
  const RetryCase cases[] = {
      {32, 2, true, 3, {20, 40}},
      {32, 0, false, 6, {20, 40, 60, 80, 100}},
      {33, 1, true, 2, {20}},
      {5, 0, false, 6, {20, 40, 60, 80, 100}},
      {2, 0, false, 1, {}},
      {112, 0, false, 1, {}},
  };
  for (const RetryCase& c : cases) {
    TempDir dir;
    write_file(dir / "a.txt", "hello");
    platform::FaultyFileSystem faulty(platform::real_fs());
    faulty.fail_call(FsCall::kCopyFile, 1, c.code, c.failures);
    platform::ScopedFileSystem scoped(faulty);
    ScopedRetrySleep sleep(record_sleep);
    t_sleeps.clear();
    auto copied = copy_file_with_retry(dir / "a.txt", dir / "b.txt");
    SCOPED_TRACE(c.code);
    EXPECT_EQ(copied.has_value(), c.succeeds);
    if (copied) {
      EXPECT_EQ(*copied, 5u);
      EXPECT_EQ(read_file(dir / "b.txt"), "hello");
    } else {
      // The code of the failure must come through the retries unchanged, since callers such as
      // copy_error and needs_copy_fallback decide by it.
      EXPECT_EQ(copied.error().code, c.code);
    }
    EXPECT_EQ(faulty.calls(FsCall::kCopyFile), c.attempts);
    EXPECT_EQ(t_sleeps, c.sleeps);
  }
}

// The real file system without clones: a clone copies a file in one step, with no chunk to ask
// between.
platform::FileSystem& chunked_fs() {
  // Built once at first use and kept until the program ends, so the wrappers may hold a reference
  // to it.
  static const std::unique_ptr<platform::FileSystem> fs = [] {
    platform::CopyCalls calls = platform::system_copy_calls();
    // Refuses the way a system call does, with -1 and errno set. Only this local set of calls is
    // changed, so the real file system keeps its clone.
    calls.clone = [](int, int) {
      errno = EOPNOTSUPP;
      return -1;
    };
    return platform::posix_fs_with_copy_calls(calls);
  }();
  return *fs;
}

// Delegates to the real file system and sets the cancel flag after a number of chunk checks.
class CancellingFs final : public platform::ForwardingFileSystem {
 public:
  // Holds the flag by reference, so the flag must outlive this object. The count is compared with
  // ==, which means the flag is set once, at exactly that check.
  CancellingFs(std::atomic<bool>& flag, int cancel_after)
      : ForwardingFileSystem(chunked_fs()), flag_(flag), cancel_after_(cancel_after) {}
  int checks = 0;

  platform::SysResult<uint64_t> copy_file(std::string_view from, std::string_view to,
                                          const platform::CopyCancelled& cancelled) override {
    // Wraps the caller's predicate instead of replacing it. The flag is set before the predicate
    // is asked, so the same check that sets it already sees the cancellation. With cancel_after 3,
    // the third check ends the copy.
    return inner().copy_file(from, to, [&] {
      if (++checks == cancel_after_) flag_ = true;
      return cancelled();
    });
  }

 private:
  std::atomic<bool>& flag_;
  int cancel_after_;
};

TEST(CopyFileWithRetry, CancelInsideLargeFileStopsAtNextChunkAndLeavesNoTarget) {
  TempDir dir;
  // Real data: a file of holes is copied without a chunk of data to ask between.
  write_file(dir / "big", std::string(3 * platform::kCopyChunk, 'b'));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  CancellingFs cancelling(*flag, 3);
  platform::ScopedFileSystem scoped(cancelling);
  // copy_file_with_retry takes no cancel parameter; it learns of cancellation through the
  // installed flag. The flag is cleared right after the call and before the first ASSERT, which
  // could return early and leave it installed for later tests.
  install_cancel_flag(flag);
  ScopedRetrySleep sleep(record_sleep);
  t_sleeps.clear();
  auto copied = copy_file_with_retry(dir / "big", dir / "copy");
  clear_cancel_flag();
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().code, platform::win32::kRequestAborted);
  // An aborted request is translated into the plain cancellation error, without the target's path.
  EXPECT_EQ(copy_error(dir / "copy", copied.error()), operation_cancelled());
  EXPECT_EQ(cancelling.checks, 3);  // the chunk check that set the flag stopped the copy
  // Cancelling must not be taken for a sharing problem, or the user would wait through the
  // retries.
  EXPECT_TRUE(t_sleeps.empty());
  // symlink_status does not follow links, so even a dangling link at the target would count as
  // something left behind.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "copy")));
}

TEST(CopyFileWithRetry, ReplacesLinkAtTargetWithoutWritingThroughIt) {
  TempDir dir;
  write_file(dir / "a.txt", "new");
  write_file(dir / "victim", "keep");
  // Opening the target for writing would follow this link and overwrite "victim". The copy has to
  // replace the link itself and leave the file behind it alone.
  stdfs::create_symlink(dir / "victim", dir / "b.txt");
  ASSERT_TRUE(copy_file_with_retry(dir / "a.txt", dir / "b.txt"));
  EXPECT_FALSE(stdfs::is_symlink(dir / "b.txt"));
  EXPECT_EQ(read_file(dir / "b.txt"), "new");
  EXPECT_EQ(read_file(dir / "victim"), "keep");
}

// The names in `folder` other than the ones given, which a copy left there.
std::vector<std::string> leftovers(const std::string& folder, std::initializer_list<std::string_view> known) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

// While a copy runs, the copied bytes are never at the target: its temporary file, hidden beside
// it, holds them; at the end it takes the target's name with the source's mode and times.
class WatchedCopy final : public platform::ForwardingFileSystem {
 public:
  WatchedCopy(std::string target, std::function<void()> during)
      : ForwardingFileSystem(chunked_fs()), target_(std::move(target)), during_(std::move(during)) {}
  std::string written_to;  // the path the content was copied to
  std::string target_during;  // what the target held meanwhile ("-" for nothing)

  platform::SysResult<uint64_t> copy_file(std::string_view from, std::string_view to,
                                          const platform::CopyCancelled& cancelled) override {
    written_to = to;
    // The content is written in full before the target is looked at, but the rename into place has
    // not happened yet, because the caller does that after this returns. `during` runs last, so
    // target_during never includes what it writes.
    auto copied = inner().copy_file(from, to, cancelled);
    target_during = stdfs::exists(stdfs::symlink_status(target_)) ? read_file(target_) : "-";
    if (during_) during_();
    return copied;
  }

 private:
  std::string target_;
  std::function<void()> during_;
};

TEST(CopyFileWithRetry, WritesUnderAHiddenNameAndRenamesIntoPlace) {
  struct Case {
    const char* what;
    const char* old_target;  // nullptr: nothing there when the copy begins
    bool newcomer;           // a file appears at the target during the copy
    uint32_t error;          // 0: the copy succeeds
    const char* target_after;
  };
  // Whether something was at the target when the copy began decides the outcome. If nothing was
  // there, a file that appears meanwhile is kept and the copy fails with kAlreadyExists; if a file
  // was there, it is replaced even when it was rewritten during the copy.
  const Case cases[] = {
      {"new target", nullptr, false, 0, "content"},
      {"existing file replaced", "old", false, 0, "content"},
      {"file that appeared meanwhile kept", nullptr, true, platform::win32::kAlreadyExists, "newcomer"},
      {"existing file replaced even when rewritten meanwhile", "old", true, 0, "content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "a.txt", "content");
    ::chmod((dir / "a.txt").c_str(), 0640);
    // A fixed time instead of the current one, so a copy that merely kept its own creation time
    // would not match by chance.
    stdfs::last_write_time(dir / "a.txt", stdfs::file_time_type() + std::chrono::hours(400000));
    if (c.old_target) write_file(dir / "b.txt", c.old_target);
    WatchedCopy watched(dir / "b.txt", [&] {
      if (c.newcomer) write_file(dir / "b.txt", "newcomer");
    });
    platform::ScopedFileSystem scoped(watched);
    auto copied = copy_file_with_retry(dir / "a.txt", dir / "b.txt");
    EXPECT_EQ(copied ? 0u : copied.error().code, c.error);
    EXPECT_EQ(read_file(dir / "b.txt"), c.target_after);
    // "-" is expected even in the newcomer cases, since the target was looked at before the
    // newcomer was written.
    EXPECT_EQ(watched.target_during, c.old_target ? c.old_target : "-");
    std::string temp = stdfs::path(watched.written_to).filename().string();
    // The temporary name is built from the target's name, with a leading dot to hide it and a
    // suffix to tell it from user files. The middle part is not checked.
    EXPECT_TRUE(temp.starts_with(".b.txt.") && temp.ends_with(".nvx-part")) << temp;
    EXPECT_EQ(leftovers(dir.path(), {"a.txt", "b.txt"}), std::vector<std::string>{});
    if (copied) {
      struct stat st;
      ASSERT_EQ(::stat((dir / "b.txt").c_str(), &st), 0);
      // The mask drops the file type bits of st_mode and leaves the permissions, including the
      // set-id and sticky bits.
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(stdfs::last_write_time(dir / "b.txt"), stdfs::last_write_time(dir / "a.txt"));
    }
  }
}

// Copies to new targets through the real file system's unnamed files; `during` runs at the first
// chunk check, while the copy has no name yet.
class UnnamedCopy final : public platform::ForwardingFileSystem {
 public:
  explicit UnnamedCopy(std::function<void()> during) : ForwardingFileSystem(chunked_fs()), during_(std::move(during)) {}

  // `ran` belongs to a single call, so `during` runs at most once per copy however many chunks are
  // checked. The wrapped predicate may be empty and is tested before it is asked.
  platform::SysResult<uint64_t> copy_file_to_new(std::string_view from, std::string_view to,
                                                 const platform::CopyCancelled& cancelled) override {
    bool ran = false;
    return inner().copy_file_to_new(from, to, [&] {
      if (!std::exchange(ran, true) && during_) during_();
      return cancelled && cancelled();
    });
  }

 private:
  std::function<void()> during_;
};

TEST(CopyFileWithRetry, NewTargetsGetTheirNameOnlyWhenWhole) {
  struct Case {
    const char* what;
    const char* old_target;  // nullptr: nothing there when the copy begins
    bool newcomer;           // a file appears at the target during the copy
    bool unnamed_refused;    // the file system has no unnamed files
    uint32_t error;          // 0: the copy succeeds
    const char* target_after;
    uint64_t renames;  // 1: through a temporary name
  };
  // Unnamed files serve only targets that did not exist at the start, and those need no rename.
  // Replacing an existing file, or a file system that refuses unnamed files, goes through a
  // temporary name and costs exactly one rename.
  const Case cases[] = {
      {"new target", nullptr, false, false, 0, "content", 0},
      {"file that appeared meanwhile kept", nullptr, true, false, platform::win32::kAlreadyExists, "newcomer", 0},
      {"no unnamed files: temporary name", nullptr, false, true, 0, "content", 1},
      {"existing file replaced through a temporary name", "old", false, false, 0, "content", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "a.txt", "content");
    ::chmod((dir / "a.txt").c_str(), 0640);
    stdfs::last_write_time(dir / "a.txt", stdfs::file_time_type() + std::chrono::hours(400000));
    if (c.old_target) write_file(dir / "b.txt", c.old_target);
    // Stays "?" if the hook never runs, so the check for "-" further down also proves that the
    // unnamed path was taken.
    std::string target_during = "?";
    UnnamedCopy unnamed([&] {
      target_during = stdfs::exists(stdfs::symlink_status(dir / "b.txt")) ? "b.txt" : "-";
      if (c.newcomer) write_file(dir / "b.txt", "newcomer");
    });
    platform::FaultyFileSystem faulty(unnamed);
    // The final 0 makes every call from the first one on fail, so the copy cannot succeed by
    // trying the unnamed way again.
    if (c.unnamed_refused) faulty.fail_call(FsCall::kCopyFileToNew, 1, platform::win32::kNotSupported, 0);
    platform::ScopedFileSystem scoped(faulty);
    auto copied = copy_file_with_retry(dir / "a.txt", dir / "b.txt");
    EXPECT_EQ(copied ? 0u : copied.error().code, c.error);
    EXPECT_EQ(read_file(dir / "b.txt"), c.target_after);
    EXPECT_EQ(faulty.calls(FsCall::kRename), c.renames);
    // The content must be written once in each case: falling back to a temporary name may not copy
    // the data a second time.
    EXPECT_EQ(faulty.calls(FsCall::kCopyFile), 1u);
    if (!c.old_target && !c.unnamed_refused) {
      EXPECT_EQ(target_during, "-");
    }
    EXPECT_EQ(leftovers(dir.path(), {"a.txt", "b.txt"}), std::vector<std::string>{});
    if (copied) {
      struct stat st;
      ASSERT_EQ(::stat((dir / "b.txt").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(stdfs::last_write_time(dir / "b.txt"), stdfs::last_write_time(dir / "a.txt"));
    }
  }
}

TEST(CopyFileWithRetry, FailureOrCancelLeavesTheTargetAsItWasAndNoTemporary) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "rename refused");
    TempDir dir;
    write_file(dir / "big", std::string(3 * platform::kCopyChunk, 'b'));
    write_file(dir / "copy", "old");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The limit of 1000 is far beyond the checks expected for a file of three chunks, so in the
    // other run the copy completes and only the refused rename stops it. Both runs therefore fail
    // with a temporary file already holding data, one in the middle and one at the very end.
    CancellingFs cancelling(*flag, cancel ? 3 : 1000);
    platform::FaultyFileSystem faulty(cancelling);
    if (!cancel) faulty.fail_call(FsCall::kRename, 1, platform::win32::kDiskFull);
    platform::ScopedFileSystem scoped(faulty);
    install_cancel_flag(flag);
    auto copied = copy_file_with_retry(dir / "big", dir / "copy");
    clear_cancel_flag();
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code, cancel ? platform::win32::kRequestAborted : platform::win32::kDiskFull);
    // The old content survives because the data went to the temporary file; the target is touched
    // only by the final rename.
    EXPECT_EQ(read_file(dir / "copy"), "old");
    EXPECT_EQ(leftovers(dir.path(), {"big", "copy"}), std::vector<std::string>{});
  }
}

TEST(CopyFileWithRetry, OntoItselfIsRefusedAndTheFileKept) {
  TempDir dir;
  write_file(dir / "a.txt", "mine");
  // Keeps any retry waits from taking real time. The recorded values are not checked here, so the
  // list is not cleared.
  ScopedRetrySleep sleep(record_sleep);
  auto copied = copy_file_with_retry(dir / "a.txt", dir / "a.txt");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().code, platform::win32::kSharingViolation);
  EXPECT_EQ(read_file(dir / "a.txt"), "mine");
  EXPECT_EQ(leftovers(dir.path(), {"a.txt"}), std::vector<std::string>{});
}

TEST(CopyError, NamesTargetForSystemErrorsAndKindsCancellation) {
  // System errors carry the target's path and a kind derived from the code, while cancellation
  // carries neither path nor code, so that it reads the same wherever it happened.
  EXPECT_EQ(copy_error("/t/x", platform::SysError{2}),
            (Error{"/t/x: " + platform::SysError{2}.to_string(), ErrorKind::kNotFound}));
  EXPECT_EQ(copy_error("/t/x", platform::SysError{platform::win32::kRequestAborted}),
            (Error{"Operation cancelled", ErrorKind::kCancelled}));
}

TEST(CopyTree, CopiesNestedTreeAndRecreatesLinks) {
  TempDir dir;
  stdfs::create_directories(dir / "src/sub/empty");
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "src/sub/b.txt", "b");
  // The link text is relative. The copy must keep it as it is, so that it points at the copied
  // a.txt and not back into the source.
  stdfs::create_symlink("a.txt", dir / "src/link");
  ASSERT_TRUE(copy_tree(dir / "src", dir / "dst"));
  EXPECT_EQ(read_file(dir / "dst/a.txt"), "a");
  EXPECT_EQ(read_file(dir / "dst/sub/b.txt"), "b");
  EXPECT_TRUE(stdfs::is_directory(dir / "dst/sub/empty"));
  ASSERT_TRUE(stdfs::is_symlink(dir / "dst/link"));
  EXPECT_EQ(stdfs::read_symlink(dir / "dst/link"), "a.txt");
}

TEST(CopyTree, RefusesCopyIntoItselfOrItsSubfolder) {
  TempDir dir;
  stdfs::create_directories(dir / "src/sub");
  write_file(dir / "src/a.txt", "a");
  // Covers the folder itself, a subfolder that does not exist yet and one that does. For the
  // missing one the check cannot rely on the target being there.
  for (std::string target : {dir / "src", dir / "src/sub/new", dir / "src/sub"}) {
    auto copied = copy_tree(dir / "src", target);
    ASSERT_FALSE(copied) << target;
    EXPECT_EQ(copied.error().message, copy_into_itself_text(dir / "src"));
  }
  // The refusal has to come before anything is written, so neither the new folder nor a copied
  // file may exist.
  EXPECT_FALSE(stdfs::exists(dir / "src/sub/new"));
  EXPECT_FALSE(stdfs::exists(dir / "src/sub/a.txt"));
}

TEST(CopySingleEntry, FailsWithSourcePathWhenMissing) {
  TempDir dir;
  auto copied = copy_single_entry(dir / "none", dir / "x");
  ASSERT_FALSE(copied);
  // A missing source is reported under the source's path, unlike copy_error, which names the
  // target.
  EXPECT_EQ(copied.error().message, (dir / "none") + ": " + platform::SysError{2}.to_string());
}

TEST(CopyTopLevelFile, CopiesLinkTargetContentAndRecreatesDanglingLink) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  stdfs::create_symlink(dir / "a.txt", dir / "link");
  stdfs::create_symlink(dir / "gone", dir / "dangling");
  // A link picked as the top-level source is followed and its content copied, whereas copy_tree
  // recreates the links it finds inside a folder. With a dangling link there is no content to
  // copy, so the link itself is recreated with the same text.
  ASSERT_TRUE(copy_top_level_file(dir / "link", dir / "copy"));
  EXPECT_FALSE(stdfs::is_symlink(dir / "copy"));
  EXPECT_EQ(read_file(dir / "copy"), "a");
  ASSERT_TRUE(copy_top_level_file(dir / "dangling", dir / "copy2"));
  EXPECT_EQ(stdfs::read_symlink(dir / "copy2"), dir / "gone");
}

TEST(NeedsCopyFallback, FollowsErrorCodesAndRefusesMovesIntoItself) {
  TempDir dir;
  stdfs::create_directories(dir / "f/sub");
  using platform::SysError;
  EXPECT_TRUE(needs_copy_fallback(SysError{17}, dir / "f", dir / "g"));
  EXPECT_TRUE(needs_copy_fallback(SysError{183}, dir / "f", dir / "g"));
  EXPECT_TRUE(needs_copy_fallback(SysError{80}, dir / "f", dir / "g"));
  EXPECT_FALSE(needs_copy_fallback(SysError{5}, dir / "f", dir / "g"));
  // The same code allowed the fallback above; here the target lies inside the source, and copying
  // then removing would destroy the copy along with the source.
  EXPECT_FALSE(needs_copy_fallback(SysError{183}, dir / "f", dir / "f/sub/x"));
}

TEST(MoveEntry, CrossDeviceMoveCopiesThenRemoves) {
  struct stat shm;
  // The test relies on /dev/shm being a different device from the one that holds the temporary
  // folder, as only then is the rename refused.
  if (::stat("/dev/shm", &shm) != 0) GTEST_SKIP() << "no /dev/shm";
  TempDir dir;
  stdfs::create_directories(dir / "f/sub");
  write_file(dir / "f/sub/b.txt", "b");
  stdfs::create_symlink("sub/b.txt", dir / "f/link");
  // The process id keeps test runs at the same time apart, and the removal that follows clears
  // what an earlier run with the same id may have left.
  std::string target = "/dev/shm/nolvo-move-" + std::to_string(::getpid());
  stdfs::remove_all(target);
  // No failure is injected; the wrapper is here only to count calls. A plain rename would copy
  // nothing, so at least one file copy shows that the fallback ran.
  platform::FaultyFileSystem faulty(platform::real_fs());
  platform::ScopedFileSystem scoped(faulty);
  auto moved = move_entry(dir / "f", target);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_GE(faulty.calls(FsCall::kCopyFile), 1u);  // the rename was refused across devices
  EXPECT_FALSE(stdfs::exists(dir / "f"));
  EXPECT_EQ(read_file(target + "/sub/b.txt"), "b");
  EXPECT_EQ(stdfs::read_symlink(target + "/link"), "sub/b.txt");
  stdfs::remove_all(target);
}

TEST(MoveEntry, RenameErrorWithoutFallbackIsReportedAlone) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  platform::FaultyFileSystem faulty(platform::real_fs());
  // This code does not allow the copy fallback, so the rename error is final. Its text appears
  // without a path, and the source must still be there.
  faulty.fail_call(FsCall::kRename, 1, 5);
  platform::ScopedFileSystem scoped(faulty);
  auto moved = move_entry(dir / "a.txt", dir / "b.txt");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, platform::SysError{5}.to_string());
  EXPECT_TRUE(stdfs::exists(dir / "a.txt"));
}

TEST(SummarizeFailedItems, ShowsCountAndLastError) {
  // No failures give no text at all, a single failure is shown as its own error, and from two on
  // the count is put in front.
  EXPECT_EQ(summarize_failed_items(0, std::nullopt), std::nullopt);
  EXPECT_EQ(summarize_failed_items(1, "E"), "E");
  EXPECT_EQ(summarize_failed_items(2, "E"), "2 items failed. Last error: E");
}

TEST(MakeMovedPath, KeepsBothPaths) {
  // Both paths have the same type, so swapping them would still compile; the test pins down the
  // order.
  MovedPath p = make_moved_path("/a/b", "/c/d");
  EXPECT_EQ(p.from, "/a/b");
  EXPECT_EQ(p.to, "/c/d");
}

}  // namespace
}  // namespace nolvo::file_operations
