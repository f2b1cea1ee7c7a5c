/*
 * Checks how copies and moves of top-level items settle clashes, count results, report progress,
 * stop on a cancel and survive failures, using real files in temporary folders. A scoped file
 * system injects errors, a scoped sleep hook acts between the attempts of a copy, and a recorder
 * keeps the progress reports and may react to one while the transfer runs. Two scenarios need a
 * second process: a writer that keeps adding files to a folder being moved, and a copying child
 * killed in the middle of a file. Results are compared with what is then on the disk.
 */
#include "src/file_operations/copy_move.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/faulty_fs.hpp"
#include "platform/file_copy.hpp"
#include "platform/forwarding_fs.hpp"
#include "platform/fs.hpp"
#include "platform/unique_fd.hpp"
#include "src/file_operations/partial_file.hpp"
#include "testing/killed_child.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

using platform::FsCall;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace stdfs = std::filesystem;

// One spelling for no general choice, no per-path list and no error text, since nullopt converts
// to each of these optionals.
constexpr auto kNone = std::nullopt;
using Sources = std::vector<std::string>;
using MovedPairs = std::vector<std::pair<std::string, std::string>>;

// One call of the progress callback kept as a value, so whole runs can be compared with a list. An
// absent `processed` or `total` differs from 0.
struct CopyReport {
  uint32_t percent;
  std::string detail;
  std::optional<uint64_t> processed;
  std::optional<uint64_t> total;
  friend bool operator==(const CopyReport&, const CopyReport&) = default;
};

// GoogleTest finds this by the argument's type and uses it in failure messages; a dash stands for
// an absent number.
void PrintTo(const CopyReport& r, std::ostream* os) {
  *os << "(" << r.percent << ", \"" << r.detail << "\", " << (r.processed ? std::to_string(*r.processed) : "-")
      << ", " << (r.total ? std::to_string(*r.total) : "-") << ")";
}

struct CopyRecorder {
  std::vector<CopyReport> reports;
  // Runs inside the progress call, after the report was stored, so a test can set the cancel flag
  // at an exact point of the transfer.
  std::function<void(const CopyReport&)> on_report;
  // The callback holds a pointer to this recorder, so the recorder must stay in place until the
  // transfer has returned.
  TransferProgress callback() {
    return [this](uint32_t p, std::string_view d, std::optional<uint64_t> n, std::optional<uint64_t> t) {
      // The detail is copied into a string because the view need not outlive the call.
      reports.push_back({p, std::string(d), n, t});
      if (on_report) on_report(reports.back());
    };
  }
};

// Plain pairs can be compared with a literal list and printed by GoogleTest.
MovedPairs moved_pairs(const std::vector<MovedPath>& moved) {
  MovedPairs out;
  for (const MovedPath& m : moved) out.emplace_back(m.from, m.to);
  return out;
}

// success, error, copied, failed, skipped
void expect_counts(const FileOperationResult& r, bool success, std::optional<std::string> error, uint32_t copied,
                   uint32_t failed, uint32_t skipped) {
  EXPECT_EQ(r.success, success);
  EXPECT_EQ(r.error, error);
  // Comparing the optional with a number fails when the count is absent too, so a refused result
  // with null counts cannot pass as zeros.
  EXPECT_EQ(r.copied_count, copied);
  EXPECT_EQ(r.failed_count, failed);
  EXPECT_EQ(r.skipped_count, skipped);
}

// Takes the place of the wait between copy attempts, so injected failures cost no time.
void no_sleep(std::chrono::milliseconds) {}

// A file needs no counting beforehand, so there is no "Preparing" report and the total of 1 is
// known from the start.
TEST(CopyItems, OneFileProgress) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  stdfs::create_directories(dir / "dst");
  CopyRecorder rec;
  auto r = copy_items(Sources{dir / "src/a.txt"}, dir / "dst", kNone, kNone, nullptr, rec.callback());
  expect_counts(r, true, kNone, 1, 0, 0);
  EXPECT_FALSE(r.cancelled);
  std::vector<CopyReport> want = {{0, "a.txt", 0, 1}, {100, "a.txt \u00b7 a.txt", 1, 1}, {100, "a.txt", 1, 1}};
  EXPECT_EQ(rec.reports, want);
  EXPECT_EQ(read_file(dir / "dst/a.txt"), "a");
}

// Two sources share the range: F1 has 0 to 50 and F2 has 50 to 100. Each holds two files, so an
// entry is worth 25 percent, giving 25 and 50, then 75 and 100. The "Preparing" reports of the
// counting pass carry 0 percent, even for F2 after 50 was reached.
TEST(CopyItems, TwoFoldersProgressShape) {
  TempDir dir;
  for (const char* f : {"src/F1/a", "src/F1/b", "src/F2/a", "src/F2/b"}) write_file(dir / f, "x");
  stdfs::create_directories(dir / "dst");
  CopyRecorder rec;
  auto r = copy_items(Sources{dir / "src/F1", dir / "src/F2"}, dir / "dst", kNone, kNone, nullptr, rec.callback());
  expect_counts(r, true, kNone, 2, 0, 0);
  // Entries finish in listing order; their names are checked apart from the shape.
  std::vector<CopyReport> want = {{0, "F1 \u00b7 Preparing", 0, kNone}, {0, "F1 \u00b7 Preparing", 1, kNone},
                              {0, "F1", 0, 2},   {25, "F1 \u00b7 ?", 1, 2}, {50, "F1 \u00b7 ?", 2, 2},
                              {50, "F1", 2, 2},  {0, "F2 \u00b7 Preparing", 0, kNone},
                              {0, "F2 \u00b7 Preparing", 1, kNone},
                              {50, "F2", 0, 2},  {75, "F2 \u00b7 ?", 1, 2}, {100, "F2 \u00b7 ?", 2, 2},
                              {100, "F2", 2, 2}};
  ASSERT_EQ(rec.reports.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    CopyReport got = rec.reports[i];
    // A "?" stands for either file name, as the listing order is not fixed. Once the name is
    // checked, the detail is overwritten with the expected text so that the remaining fields can
    // be compared as one value.
    if (want[i].detail.ends_with("?")) {
      std::string prefix = want[i].detail.substr(0, want[i].detail.size() - 1);
      EXPECT_TRUE(got.detail == prefix + "a" || got.detail == prefix + "b") << got.detail;
      got.detail = want[i].detail;
    }
    EXPECT_EQ(got, want[i]) << "report " << i;
  }
  EXPECT_TRUE(stdfs::exists(dir / "dst/F2/b"));
}

// The same clash without a choice goes two ways: the copy lands beside the old file as "a
// (1).txt", while the move skips and leaves both files as they were. The copy runs first and keeps
// its source, which the move then uses.
TEST(CopyAndMoveItems, DefaultChoiceCopyKeepsBothMoveSkips) {
  TempDir dir;
  write_file(dir / "src/a.txt", "new");
  write_file(dir / "dst/a.txt", "old");
  auto copied = copy_items(Sources{dir / "src/a.txt"}, dir / "dst", kNone, kNone);
  expect_counts(copied, true, kNone, 1, 0, 0);
  EXPECT_EQ(read_file(dir / "dst/a (1).txt"), "new");

  auto moved = move_items(Sources{dir / "src/a.txt"}, dir / "dst", kNone, kNone);
  expect_counts(moved, true, kNone, 0, 0, 1);
  EXPECT_TRUE(moved.moved_paths.empty());
  EXPECT_EQ(read_file(dir / "src/a.txt"), "new");
  EXPECT_EQ(read_file(dir / "dst/a.txt"), "old");
}

TEST(CopyItems, GeneralChoicesAndEmptyPerPathList) {
  // One clash at dst/a.txt under one setting. `empty_per_path` passes a list that is present but
  // has no entries, which differs from passing none.
  struct Case {
    const char* name;
    std::optional<std::string> resolution;
    bool empty_per_path;
    const char* dst_a;          // content of dst/a.txt afterwards
    bool free_name;             // a copy at dst/a (1).txt
    uint32_t skipped;
  };
  // The text is matched exactly, so "Replace" keeps both. The last two rows show that an empty
  // list still overrules the general choice: "replace" leaves the old file and adds "a (1).txt".
  const Case cases[] = {
      {"replace", "replace", false, "new", false, 0},
      {"skip", "skip", false, "old", false, 1},
      {"capital Replace keeps both", "Replace", false, "old", true, 0},
      {"other text keeps both", "both", false, "old", true, 0},
      {"empty per-path list with replace", "replace", true, "old", true, 0},
      {"empty per-path list with skip", "skip", true, "old", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "src/a.txt", "new");
    write_file(dir / "dst/a.txt", "old");
    std::optional<std::vector<PathResolution>> per_path;
    // emplace makes the optional hold an empty list; left alone it holds nothing and the general
    // choice counts.
    if (c.empty_per_path) per_path.emplace();
    auto r = copy_items(Sources{dir / "src/a.txt"}, dir / "dst", general_conflict_choice(c.resolution), per_path);
    // A skipped item is not counted as copied, so exactly one of the two counts is 1.
    expect_counts(r, true, kNone, c.skipped ? 0 : 1, 0, c.skipped);
    EXPECT_EQ(read_file(dir / "dst/a.txt"), c.dst_a);
    EXPECT_EQ(stdfs::exists(dir / "dst/a (1).txt"), c.free_name);
  }
}

// A folder whose copy lost one entry still counts as copied, and the lost entry as failed: 1 and
// 1. A single failure is enough to make the whole result unsuccessful.
TEST(CopyItems, UnreadableFileInFolderCountsAsFailedEntry) {
  TempDir dir;
  write_file(dir / "src/F/a.txt", "a");
  write_file(dir / "src/F/b.txt", "b");
  stdfs::create_directories(dir / "dst");
  platform::FaultyFileSystem faulty(platform::real_fs());
  faulty.fail_path(FsCall::kCopyFile, dir / "src/F/b.txt", platform::win32::kAccessDenied);
  platform::ScopedFileSystem scope(faulty);
  ScopedRetrySleep quick(no_sleep);
  for (bool with_progress : {false, true}) {
    SCOPED_TRACE(with_progress);
    // Clears the first round's copy; otherwise the second round would meet a clash and land in "F
    // (1)".
    stdfs::remove_all(dir / "dst/F");
    CopyRecorder rec;
    auto r = copy_items(Sources{dir / "src/F"}, dir / "dst", kNone, kNone, nullptr,
                        with_progress ? rec.callback() : TransferProgress());
    // The error names the entry's path in the destination, not the source that could not be read.
    expect_counts(r, false, (dir / "dst/F/b.txt") + ": Access is denied. (os error 5)", 1, 1, 0);
    EXPECT_EQ(read_file(dir / "dst/F/a.txt"), "a");
    EXPECT_FALSE(stdfs::exists(dir / "dst/F/b.txt"));
    // The copy ran to its end: the forced end report, no finished report after it.
    if (with_progress) {
      // The failed entry counts as processed as well, hence 2 of 2 although one file is missing.
      EXPECT_EQ(rec.reports.back(), (CopyReport{100, "F", 2, 2}));
    }
  }
}

// Each of the two files owns half of the range, so 50 percent with detail "a.txt" and 1 processed
// is the end of the first source. The flag set there is noticed before the second source begins.
TEST(CopyItems, CancelBetweenSources) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "src/b.txt", "b");
  stdfs::create_directories(dir / "dst");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  CopyRecorder rec;
  rec.on_report = [&](const CopyReport& r) {
    // The entry report carries 50 percent too, but its detail is "a.txt · a.txt", so the
    // comparison picks out the source's closing report.
    if (r.percent == 50 && r.detail == "a.txt" && r.processed == 1) flag->store(true);
  };
  auto r = copy_items(Sources{dir / "src/a.txt", dir / "src/b.txt"}, dir / "dst", kNone, kNone, flag, rec.callback());
  // What was copied before the stop stays counted; a cancellation has no error text, yet is no
  // success.
  expect_counts(r, false, kNone, 1, 0, 0);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(stdfs::exists(dir / "dst/a.txt"));
  EXPECT_FALSE(stdfs::exists(dir / "dst/b.txt"));
  // No cancel flag may remain current after the call, or a later operation could pick up the old
  // one.
  EXPECT_FALSE(current_cancel_flag());
}

// The start report comes after the entries were counted and before the first one is copied, so the
// stop falls inside the folder and neither copied nor failed rises.
TEST(CopyItems, CancelInsideFolderWalk) {
  TempDir dir;
  write_file(dir / "src/F/a", "a");
  write_file(dir / "src/F/b", "b");
  stdfs::create_directories(dir / "dst");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  CopyRecorder rec;
  rec.on_report = [&](const CopyReport& r) {
    if (r.detail == "F" && r.processed == 0) flag->store(true);  // the slice's start report
  };
  auto r = copy_items(Sources{dir / "src/F"}, dir / "dst", kNone, kNone, flag, rec.callback());
  expect_counts(r, false, kNone, 0, 0, 0);
  EXPECT_TRUE(r.cancelled);
  // A source that was stopped still closes its slice at 100, but without counts.
  EXPECT_EQ(rec.reports.back(), (CopyReport{100, "F", kNone, kNone}));
}

// Delegates to the real file system; the copy of one chosen file sets the cancel flag and is
// stopped by it, as a copy cancelled between two chunks is. Renames of `cross_volume` fail with 17.
class CancelOnCopyFs final : public platform::ForwardingFileSystem {
 public:
  CancelOnCopyFs(std::atomic<bool>& flag, std::string path, std::string cross_volume)
      : ForwardingFileSystem(platform::real_fs()),
        flag_(flag),
        path_(std::move(path)),
        cross_volume_(std::move(cross_volume)) {}

  platform::SysResult<void> rename(std::string_view from, std::string_view to, platform::RenameMode m) override {
    // Only the rename of the chosen folder fails, which sends a move to its copying route; other
    // renames reach the real file system.
    if (from == cross_volume_) return std::unexpected(platform::SysError{platform::win32::kNotSameDevice});
    return inner().rename(from, to, m);
  }
  platform::SysResult<uint64_t> copy_file(std::string_view from, std::string_view to,
                                          const platform::CopyCancelled& cancelled) override {
    if (from == path_) {
      // Set before the callback is asked, so a callback tied to this flag answers true at once. If
      // the transfer passed no callback, the real copy would go through and the checks for a
      // missing target would fail.
      flag_ = true;
      if (cancelled && cancelled()) return std::unexpected(platform::SysError{platform::win32::kRequestAborted});
    }
    return inner().copy_file(from, to, cancelled);
  }

 private:
  // Held by reference: the flag must outlive this file system.
  std::atomic<bool>& flag_;
  std::string path_;
  std::string cross_volume_;
};

// The copy of the very last file is cancelled: no later check notices the flag, yet the transfer
// was cancelled, not failed. Moves by copy (their rename fails across volumes) keep the source.
TEST(CopyAndMoveItems, CancelledLastFileCopyIsACancellation) {
  // Four combinations: copy and move, each with and without a progress callback, must all end in
  // the same result.
  for (bool move : {false, true}) {
    for (bool with_progress : {false, true}) {
      SCOPED_TRACE(std::string(move ? "move" : "copy") + (with_progress ? " with progress" : ""));
      TempDir dir;
      write_file(dir / "src/F/a", "a");
      stdfs::create_directories(dir / "dst");
      auto flag = std::make_shared<std::atomic<bool>>(false);
      // The third path is the folder whose rename fails. It matters for the moves; a copy does not
      // rename its source.
      CancelOnCopyFs fs(*flag, dir / "src/F/a", dir / "src/F");
      platform::ScopedFileSystem scope(fs);
      CopyRecorder rec;
      TransferProgress progress = with_progress ? rec.callback() : TransferProgress();
      auto r = move ? move_items(Sources{dir / "src/F"}, dir / "dst", kNone, kNone, flag, progress)
                    : copy_items(Sources{dir / "src/F"}, dir / "dst", kNone, kNone, flag, progress);
      EXPECT_TRUE(r.cancelled);
      // Failed stays 0: the copy that was stopped must not be counted as an error of the file.
      expect_counts(r, false, kNone, 0, 0, 0);
      EXPECT_TRUE(r.moved_paths.empty());
      EXPECT_EQ(read_file(dir / "src/F/a"), "a");
      EXPECT_FALSE(stdfs::exists(dir / "dst/F/a"));
      // The copy did not run to its end: no forced end report, the finished report instead.
      if (with_progress) {
        ASSERT_FALSE(rec.reports.empty());
        EXPECT_EQ(rec.reports.back(), (CopyReport{100, "F", kNone, kNone}));
        // The folder has one entry, so a report of 1 of 1 would claim that this entry was
        // finished.
        for (const CopyReport& report : rec.reports) EXPECT_FALSE(report.processed == 1u && report.total == 1u);
      }
    }
  }
}

// A link standing at the target is never written through, so a link there that leads into the
// source is no copy into itself: it is replaced, kept beside or skipped like any other item.
TEST(CopyItems, LinkAtTargetLeadingIntoSourceIsNoCopyIntoItself) {
  // One way of settling the clash with a link at dst/A. A null `copy_at` is used in the skip row
  // alone.
  struct Case {
    const char* name;
    std::optional<ConflictChoice> choice;
    bool per_path;
    const char* copy_at;  // where the copy lands, none when skipped
    uint32_t skipped;
  };
  const Case cases[] = {
      {"replace", ConflictChoice::kReplace, false, "dst/A", 0},
      {"keep both", kNone, false, "dst/A (1)", 0},
      {"skip", ConflictChoice::kSkip, false, nullptr, 1},
      {"per-path replace", kNone, true, "dst/A", 0},
      {"per-path keep both", kNone, true, "dst/A (1)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "src/A/sub/x", "x");
    stdfs::create_directories(dir / "dst");
    stdfs::create_directory_symlink(dir / "src/A/sub", dir / "dst/A");
    std::optional<std::vector<PathResolution>> per_path;
    if (c.per_path) per_path.emplace();
    // Only the replace row gets an entry; the keep-both row leaves the list empty, and a clash
    // without an entry keeps both. The skip row has no per-path list, so the test stops before a
    // string is built from its null `copy_at`.
    if (c.per_path && c.choice == kNone && std::string(c.copy_at) == "dst/A") {
      per_path->push_back({dir / "dst/A", "replace"});
    }
    auto r = copy_items(Sources{dir / "src/A"}, dir / "dst", c.choice, per_path);
    expect_counts(r, true, kNone, c.skipped ? 0 : 1, 0, c.skipped);
    // The link leads to src/A/sub, so replacing it must remove the link itself and not the folder
    // behind it.
    EXPECT_EQ(read_file(dir / "src/A/sub/x"), "x");
    EXPECT_FALSE(stdfs::exists(dir / "src/A/sub/A"));
    if (c.copy_at) {
      // The copy is a folder of its own with the contents inside, not another link into the
      // source.
      EXPECT_FALSE(stdfs::is_symlink(dir / c.copy_at));
      EXPECT_EQ(read_file(dir / c.copy_at + "/sub/x"), "x");
    }
  }
}

// The destination lies inside the source, so a copy would create entries in the very tree it is
// walking. The refusal must come before anything is created, with the general choice and with a
// per-path list alike.
TEST(CopyItems, FolderIntoItselfIsRefusedOnBothPaths) {
  for (bool per_path : {false, true}) {
    SCOPED_TRACE(per_path);
    TempDir dir;
    write_file(dir / "A/sub/x.txt", "x");
    std::optional<std::vector<PathResolution>> choices;
    if (per_path) choices.emplace();
    auto r = copy_items(Sources{dir / "A"}, dir / "A/sub", kNone, choices);
    expect_counts(r, false, (dir / "A") + ": Cannot copy a folder into itself", 0, 1, 0);
    EXPECT_FALSE(stdfs::exists(dir / "A/sub/A"));
    // An item in the way is left alone, also with replace.
    write_file(dir / "A/A", "in the way");
    // Here the destination is the source itself and the target A/A is an existing file. If the
    // clash were settled before the refusal, replace would already have removed that file.
    r = copy_items(Sources{dir / "A"}, dir / "A", ConflictChoice::kReplace, choices);
    expect_counts(r, false, (dir / "A") + ": Cannot copy a folder into itself", 0, 1, 0);
    EXPECT_EQ(read_file(dir / "A/A"), "in the way");
  }
}

// Skip decides before the refusal: nothing would be copied, so it is a skip, not a failure.
TEST(CopyItems, SkipOfAClashInsideTheSourceIsASkip) {
  // The target A/sub/A exists, so there is a clash as well as a folder going into itself; the
  // choice decides which of the two is reported.
  TempDir dir;
  write_file(dir / "A/sub/A/keep.txt", "keep");
  auto r = copy_items(Sources{dir / "A"}, dir / "A/sub", ConflictChoice::kSkip, kNone);
  expect_counts(r, true, kNone, 0, 0, 1);
  EXPECT_EQ(read_file(dir / "A/sub/A/keep.txt"), "keep");
  r = copy_items(Sources{dir / "A"}, dir / "A/sub", kNone, kNone);  // keeps both: refused
  expect_counts(r, false, (dir / "A") + ": Cannot copy a folder into itself", 0, 1, 0);
}

// Copying an item into the folder it is already in makes a duplicate, "a (1).txt", even with
// replace, since the item would otherwise replace itself. Moving it there does nothing and raises
// no count, not even the skipped one.
TEST(CopyAndMoveItems, SourcesAlreadyInDestination) {
  TempDir dir;
  write_file(dir / "D/a.txt", "a");
  auto copied = copy_items(Sources{dir / "D/a.txt"}, dir / "D", ConflictChoice::kReplace, kNone);
  expect_counts(copied, true, kNone, 1, 0, 0);
  EXPECT_EQ(read_file(dir / "D/a (1).txt"), "a");

  auto moved = move_items(Sources{dir / "D/a.txt"}, dir / "D", ConflictChoice::kReplace, kNone);
  expect_counts(moved, true, kNone, 0, 0, 0);
  EXPECT_TRUE(moved.moved_paths.empty());

  // Written with a trailing separator the folder is another text: replace is refused.
  auto refused = copy_items(Sources{dir / "D/a.txt"}, dir / "D/", ConflictChoice::kReplace, kNone);
  expect_counts(refused, false,
                "Cannot replace " + (dir / "D/a.txt") + ": it is or contains the item being transferred", 0, 1, 0);
}

// A bad destination ends the call with absent counts, whereas a missing source is one failed item
// and the walk goes on to the next.
TEST(CopyAndMoveItems, RefusalsAndMissingSources) {
  TempDir dir;
  write_file(dir / "file", "x");
  stdfs::create_directories(dir / "dst");
  auto missing = copy_items(Sources{dir / "file"}, dir / "nope", kNone, kNone);
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.error, "Destination path does not exist: " + (dir / "nope"));
  EXPECT_FALSE(missing.copied_count);
  auto not_dir = move_items(Sources{dir / "file"}, dir / "file", kNone, kNone);
  EXPECT_EQ(not_dir.error, "Destination is not a directory: " + (dir / "file"));
  EXPECT_FALSE(not_dir.failed_count);

  // The two missing sources fail and the third is still moved. With more than one failure the
  // summary gives their number and the last text, so "gone" itself is not named.
  auto r = move_items(Sources{dir / "gone", dir / "gone2", dir / "file"}, dir / "dst", kNone, kNone);
  expect_counts(r, false, "2 items failed. Last error: Source path does not exist: " + (dir / "gone2"), 1, 2, 0);
  // An empty source list succeeds here with zeros; the refusal "No source paths" belongs to
  // starting a job.
  auto empty = copy_items(Sources{}, dir / "dst", kNone, kNone);
  expect_counts(empty, true, kNone, 0, 0, 0);
}

// A move by rename sends just one report for each source, without counts: 50 and 100 for two of
// them. A file occupies the name F, so the folder lands at "F (1)", and the recorded path is that
// real one.
TEST(MoveItems, RenameRecordsMovedPath) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "src/F/x", "x");
  write_file(dir / "dst/F", "a file in the way");
  CopyRecorder rec;
  auto r = move_items(Sources{dir / "src/a.txt", dir / "src/F"}, dir / "dst", ConflictChoice::kKeepBoth, kNone,
                      nullptr, rec.callback());
  expect_counts(r, true, kNone, 2, 0, 0);
  EXPECT_EQ(moved_pairs(r.moved_paths), (MovedPairs{{dir / "src/a.txt", dir / "dst/a.txt"}, {dir / "src/F", dir / "dst/F (1)"}}));
  EXPECT_EQ(read_file(dir / "dst/F (1)/x"), "x");
  std::vector<CopyReport> want = {{50, "a.txt", kNone, kNone}, {100, "F", kNone, kNone}};
  EXPECT_EQ(rec.reports, want);
}

TEST(MoveItems, CrossDeviceFallbackCopiesThenRemoves) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "src/F/x", "x");
  write_file(dir / "src/F/y", "y");
  stdfs::create_directories(dir / "dst");
  platform::FaultyFileSystem faulty(platform::real_fs());
  // Both renames fail as they would between two devices, so each move has to copy and then remove
  // its source.
  faulty.fail_path(FsCall::kRename, dir / "src/a.txt", platform::win32::kNotSameDevice);
  faulty.fail_path(FsCall::kRename, dir / "src/F", platform::win32::kNotSameDevice);
  platform::ScopedFileSystem scope(faulty);
  CopyRecorder rec;
  auto r = move_items(Sources{dir / "src/a.txt"}, dir / "dst", kNone, kNone, nullptr, rec.callback());
  expect_counts(r, true, kNone, 1, 0, 0);
  EXPECT_EQ(moved_pairs(r.moved_paths), (MovedPairs{{dir / "src/a.txt", dir / "dst/a.txt"}}));
  EXPECT_FALSE(stdfs::exists(dir / "src/a.txt"));
  EXPECT_EQ(read_file(dir / "dst/a.txt"), "a");
  // The fallback reports like a copy of one file, with counts, instead of the single report of a
  // rename.
  std::vector<CopyReport> want = {{0, "a.txt", 0, 1}, {100, "a.txt \u00b7 a.txt", 1, 1}, {100, "a.txt", 1, 1}};
  EXPECT_EQ(rec.reports, want);

  // A folder with one entry that cannot be copied stays, the partial copy too, and is not recorded.
  faulty.fail_path(FsCall::kCopyFile, dir / "src/F/y", platform::win32::kDiskFull);
  auto partial = move_items(Sources{dir / "src/F"}, dir / "dst", kNone, kNone);
  // For a move the folder counts as failed, with 0 copied, because it is still at the source; the
  // same loss in a plain copy would count the folder as copied.
  expect_counts(partial, false, (dir / "dst/F/y") + ": There is not enough space on the disk. (os error 112)", 0, 1, 0);
  EXPECT_TRUE(partial.moved_paths.empty());
  EXPECT_TRUE(stdfs::exists(dir / "src/F/y"));
  // The entry that did succeed is kept in the destination, so nothing is undone there.
  EXPECT_EQ(read_file(dir / "dst/F/x"), "x");
}

// "Access is denied" is not answered with the copying route that a different device triggers. The
// file stays where it was, and the error is the system's text without a path in front.
TEST(MoveItems, RenameRefusedWithoutFallbackReportsSystemText) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  stdfs::create_directories(dir / "dst");
  platform::FaultyFileSystem faulty(platform::real_fs());
  faulty.fail_path(FsCall::kRename, dir / "src/a.txt", platform::win32::kAccessDenied);
  platform::ScopedFileSystem scope(faulty);
  auto r = move_items(Sources{dir / "src/a.txt"}, dir / "dst", kNone, kNone);
  expect_counts(r, false, "Access is denied. (os error 5)", 0, 1, 0);
  EXPECT_TRUE(stdfs::exists(dir / "src/a.txt"));
}

// Three sources meet three fates. A keeps its skipped x.txt at the source, so A is not recorded as
// moved; B is merged completely and vanishes, so it is; c.txt has no entry in the list and keeps
// both. The general skip passed along is not used, or c.txt would have stayed.
TEST(MoveItems, PerPathMergeRecordsItemOnlyWhenSourceIsGone) {
  TempDir dir;
  write_file(dir / "src/A/x.txt", "x");
  write_file(dir / "src/A/y.txt", "y");
  write_file(dir / "src/B/x.txt", "x");
  write_file(dir / "src/B/y.txt", "y");
  write_file(dir / "src/c.txt", "c");
  write_file(dir / "dst/A/x.txt", "old");
  write_file(dir / "dst/B/x.txt", "old");
  write_file(dir / "dst/c.txt", "old");
  std::vector<PathResolution> choices = {{dir / "dst/A/x.txt", "skip"}, {dir / "dst/B/x.txt", "replace"}};
  CopyRecorder rec;
  auto r = move_items(Sources{dir / "src/A", dir / "src/B", dir / "src/c.txt"}, dir / "dst", ConflictChoice::kSkip,
                      choices, nullptr, rec.callback());
  // Three top-level items count as copied, A included, and the one skip is x.txt inside A.
  expect_counts(r, true, kNone, 3, 0, 1);
  EXPECT_EQ(moved_pairs(r.moved_paths), (MovedPairs{{dir / "src/B", dir / "dst/B"}, {dir / "src/c.txt", dir / "dst/c (1).txt"}}));
  EXPECT_TRUE(stdfs::exists(dir / "src/A/x.txt"));
  EXPECT_FALSE(stdfs::exists(dir / "src/B"));
  EXPECT_EQ(read_file(dir / "dst/B/x.txt"), "x");
  // With per-path choices each source reports its start and its end without counts. Three sources
  // divide the range in whole numbers: 0 to 33, 33 to 66 and 66 to 100.
  std::vector<CopyReport> want = {{0, "A", kNone, kNone},  {33, "A", kNone, kNone},     {33, "B", kNone, kNone},
                              {66, "B", kNone, kNone}, {66, "c.txt", kNone, kNone}, {100, "c.txt", kNone, kNone}};
  EXPECT_EQ(rec.reports, want);
}

// Without a per-path list the link is followed and its contents arrive as a real folder. With a
// list the link itself is copied and still leads to the same place.
TEST(CopyItems, TopLevelLinkToFolderIsFollowedUnlessPerPathChoicesAreGiven) {
  TempDir dir;
  write_file(dir / "real/a", "a");
  write_file(dir / "real/b", "b");
  stdfs::create_directory_symlink(dir / "real", dir / "link");
  stdfs::create_directories(dir / "dst");
  CopyRecorder rec;
  auto r = copy_items(Sources{dir / "link"}, dir / "dst", kNone, kNone, nullptr, rec.callback());
  expect_counts(r, true, kNone, 1, 0, 0);
  EXPECT_FALSE(stdfs::is_symlink(dir / "dst/link"));
  EXPECT_EQ(read_file(dir / "dst/link/b"), "b");
  // Counted as one item: the first finished entry reaches the slice's end, the next reports there too.
  ASSERT_EQ(rec.reports.size(), 6u);
  EXPECT_EQ(rec.reports[2], (CopyReport{0, "link", 0, 1}));
  EXPECT_EQ(rec.reports[3].percent, 100u);
  // Two entries were processed against a total of 1; the percentage does not pass 100 all the
  // same.
  EXPECT_EQ(rec.reports[4].processed, 2u);
  EXPECT_EQ(rec.reports[5], (CopyReport{100, "link", 1, 1}));

  // Choices are keyed by the path in the destination. Here the entry replaces the real folder left
  // by the first copy with a link.
  std::vector<PathResolution> replace_link = {{dir / "dst/link", "replace"}};
  auto again = copy_items(Sources{dir / "link"}, dir / "dst", kNone, replace_link);
  expect_counts(again, true, kNone, 1, 0, 0);
  EXPECT_TRUE(stdfs::is_symlink(dir / "dst/link"));
  EXPECT_EQ(stdfs::read_symlink(dir / "dst/link"), dir / "real");
}

// A folder cannot be renamed into its own subfolder, and this failure must not start the copying
// route, which would build A inside itself.
TEST(MoveItems, FolderIntoItsOwnSubfolderFailsWithoutCopying) {
  TempDir dir;
  write_file(dir / "A/sub/x", "x");
  auto r = move_items(Sources{dir / "A"}, dir / "A/sub", kNone, kNone);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.failed_count, 1u);
  EXPECT_TRUE(r.moved_paths.empty());
  EXPECT_FALSE(stdfs::exists(dir / "A/sub/A"));
  EXPECT_EQ(read_file(dir / "A/sub/x"), "x");
}

// Replacing an item inside the moved folder itself: the rename cannot work, so the item in the
// way must survive, on the plain path and on the per-path walker alike.
TEST(MoveItems, ReplaceInsideOwnSubfolderKeepsTheItemInTheWay) {
  TempDir dir;
  write_file(dir / "A/sub/A/keep.txt", "keep");
  auto plain = move_items(Sources{dir / "A"}, dir / "A/sub", ConflictChoice::kReplace, kNone);
  EXPECT_FALSE(plain.success);
  EXPECT_EQ(plain.failed_count, 1u);
  EXPECT_EQ(read_file(dir / "A/sub/A/keep.txt"), "keep");

  // The walker is tried with a file in the way; removing it before the rename was known to work
  // would lose it.
  write_file(dir / "B/sub/B", "file in the way");
  std::vector<PathResolution> choices{{dir / "B/sub/B", "replace"}};
  auto walked = move_items(Sources{dir / "B"}, dir / "B/sub", kNone, choices);
  EXPECT_FALSE(walked.success);
  EXPECT_EQ(walked.failed_count, 1u);
  EXPECT_EQ(read_file(dir / "B/sub/B"), "file in the way");
}


// What a file written by FileWriter holds: its name repeated to a few KiB, so a short or mixed
// copy shows.
std::string content_for(std::string_view name) {
  // The text grows by whole repeats until it has at least 3000 bytes: "new-7" and its space make 6
  // bytes, so 500 repeats give exactly 3000.
  std::string out;
  while (out.size() < 3000) out.append(name).push_back(' ');
  return out;
}

// A child process that keeps adding files to `folder` and `folder/sub` until stopped. Each file
// is written in `staging` and renamed in, so it appears whole; each name that landed goes to
// `log` as the path below `folder`.
class FileWriter {
 public:
  FileWriter(const std::string& folder, const std::string& staging, const std::string& log) {
    // The parent returns at once and only the child goes on. If the fork fails, pid_ is -1 and the
    // parent returns as well; the log then stays empty and the test's minimum of five names is not
    // met.
    pid_ = ::fork();
    if (pid_ != 0) return;
    // The child never leaves this loop by returning, so it cannot run the rest of the test or its
    // destructors a second time.
    for (int i = 0;; ++i) {
      std::string name = "new-" + std::to_string(i);
      // Odd numbers go into the folder itself and even ones into its subfolder: 0 gives
      // "sub/new-0", 1 gives "new-1".
      std::string rel = i % 2 ? name : "sub/" + name;
      std::string staged = staging + "/" + name;
      std::string content = content_for(name);
      int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // _exit ends the child without flushing buffers or running exit handlers inherited from the
      // parent.
      if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) ::_exit(1);
      ::close(fd);
      // Logged only after the rename worked, so the log never names a file that did not land. A
      // kill between the two steps can leave a landed file that is not in the log.
      if (::rename(staged.c_str(), (folder + "/" + rel).c_str()) == 0) {
        int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::string line = rel + "\n";
        if (log_fd < 0 || ::write(log_fd, line.data(), line.size()) < 0) ::_exit(1);
        ::close(log_fd);
      } else {
        ::unlink(staged.c_str());  // the folder went meanwhile
      }
      ::usleep(100);
    }
  }
  ~FileWriter() {
    // Needed for a failed fork too: kill with a pid of -1 would signal every process this user may
    // signal. After the wait below the child is gone and no further file can appear.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and wait for the same process a second time.
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

 private:
  pid_t pid_ = -1;
};

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  // A log that does not exist yet reads as empty, so the test can poll it while the writer is
  // still starting.
  std::istringstream in(stdfs::exists(path) ? read_file(path) : "");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every file below `root`, as paths below it.
std::set<std::string> files_below(const std::string& root) {
  std::set<std::string> out;
  // A folder that is gone gives an empty set, so a completely moved source needs no special case.
  if (!stdfs::exists(root)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    // Only regular files are listed; an empty folder left behind does not show in the result.
    if (e.is_regular_file()) out.insert(stdfs::relative(e.path(), root).string());
  }
  return out;
}

// A folder on another file system than `near` (in /dev/shm), removed with its contents when the
// object goes; empty when the machine has none.
struct OtherDeviceFolder {
  explicit OtherDeviceFolder(const std::string& near) {
    struct stat a, b;
    // The same device number means a rename would simply work, so `path` stays empty and the
    // caller leaves the case out.
    if (::stat("/dev/shm", &a) != 0 || ::stat(near.c_str(), &b) != 0 || a.st_dev == b.st_dev) return;
    std::string made = "/dev/shm/nolvo-test-XXXXXX";
    // mkdtemp writes the chosen name over the X letters in place, which is why it gets the
    // string's own buffer.
    if (::mkdtemp(made.data())) path = made;
  }
  OtherDeviceFolder(const OtherDeviceFolder&) = delete;
  OtherDeviceFolder& operator=(const OtherDeviceFolder&) = delete;
  ~OtherDeviceFolder() {
    // With an error code remove_all reports a failed removal there instead of throwing out of a
    // destructor.
    std::error_code ec;
    if (!path.empty()) stdfs::remove_all(path, ec);
  }
  std::string path;
};

// Moving a folder to another file system while another process keeps adding files to it: every
// file ends up whole in exactly one place, and the result says whether anything stayed behind.
TEST(MoveItems, CrossDeviceMoveOfAFolderThatKeepsGrowingLosesNothing) {
  struct Way {
    const char* name;
    bool progress;
    bool per_path;
  };
  // The progress callback and the per-path list are varied because each setting must keep the same
  // promise about files that arrive late.
  const Way ways[] = {{"walk with progress", true, false}, {"walk", false, false}, {"per-path choices", false, true}};
  for (bool real_device : {false, true}) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(way.name) + (real_device ? " to /dev/shm" : " across a simulated device"));
      TempDir dir;
      std::string destination = dir / "dst";
      std::optional<OtherDeviceFolder> other;
      if (real_device) {
        other.emplace(dir.path());
        // Without a second file system only the simulated device is tested.
        if (other->path.empty()) continue;
        destination = other->path;
      }
      stdfs::create_directories(destination);
      // Staging lies outside the moved folder, so the move never meets a half-written file, but in
      // the same temporary folder, so the writer can rename from it into the source.
      stdfs::create_directories(dir / "staging");
      std::vector<std::string> initial;
      // Creates 300 files, half of them in the subfolder, so that the move takes long enough to
      // overlap with the writer.
      for (int i = 0; i < 150; ++i) {
        for (std::string rel : {"init-" + std::to_string(i), "sub/init-" + std::to_string(i)}) {
          write_file(dir / "src/F/" + rel, content_for(stdfs::path(rel).filename().string()));
          initial.push_back(rel);
        }
      }
      platform::FaultyFileSystem faulty(platform::real_fs());
      // Only the simulated case needs an injected failure; to /dev/shm the rename fails by itself.
      // The writer calls the system directly and is not affected by the injected one.
      if (!real_device) faulty.fail_path(FsCall::kRename, dir / "src/F", platform::win32::kNotSameDevice);
      platform::ScopedFileSystem scope(faulty);
      std::optional<FileOperationResult> r;
      {
        // The writer lives in this inner block, so it has been stopped before the logs and folders
        // are read.
        FileWriter writer(dir / "src/F", dir / "staging", dir / "log");
        // Waits for five landed files, polling each millisecond up to 2000 times, so that the
        // writer is surely at work when the move begins.
        for (int k = 0; k < 2000 && lines_of(dir / "log").size() < 5; ++k) ::usleep(1000);
        CopyRecorder rec;
        std::optional<std::vector<PathResolution>> per_path;
        if (way.per_path) per_path.emplace();
        r = move_items(Sources{dir / "src/F"}, destination, kNone, per_path, nullptr,
                       way.progress ? rec.callback() : TransferProgress());
      }
      std::vector<std::string> written = lines_of(dir / "log");
      ASSERT_GE(written.size(), 5u);
      std::string target = destination + "/F";
      std::set<std::string> at_source = files_below(dir / "src/F");
      std::set<std::string> at_target = files_below(target);
      initial.insert(initial.end(), written.begin(), written.end());
      for (const std::string& rel : initial) {
        bool in_source = at_source.count(rel) != 0;
        // The two answers must differ: this fails for a file found in neither place as well as for
        // one found in both.
        EXPECT_NE(in_source, at_target.count(rel) != 0) << rel;
      }
      for (const auto& [root, files] : {std::pair{dir / "src/F", at_source}, std::pair{target, at_target}}) {
        // Goes through the files found and not the logged names, so a file that landed just before
        // the kill is checked too.
        for (const std::string& rel : files) {
          EXPECT_EQ(read_file(root + "/" + rel), content_for(stdfs::path(rel).filename().string())) << rel;
        }
      }
      // Either outcome is allowed, as it depends on timing, but the result has to match it. The
      // writer only renames into the folder and cannot bring it back once it is gone.
      bool stayed = stdfs::exists(dir / "src/F");
      EXPECT_EQ(r->success, !stayed);
      if (stayed) {
        expect_counts(*r, false, kept_in_source_text(dir / "src/F"), 0, 1, 0);
        EXPECT_TRUE(r->moved_paths.empty());
      } else {
        expect_counts(*r, true, kNone, 1, 0, 0);
        EXPECT_EQ(moved_pairs(r->moved_paths), (MovedPairs{{dir / "src/F", target}}));
      }
    }
  }
}

// The test file is changed while it is copied (between the attempts of its copy).
std::string g_changed_file;
void change_file_between_attempts(std::chrono::milliseconds) {
  // Appending takes the file from 1 byte to 10, so the change shows in its size as well as in its
  // time.
  std::ofstream(g_changed_file, std::ios::app) << " and more";
}

// A file changed while it is moved stays at the source, and its outdated copy goes.
TEST(MoveItems, FileChangedDuringItsCopyStaysAtTheSource) {
  for (bool per_path : {false, true}) {
    SCOPED_TRACE(per_path ? "per-path choices" : "walk");
    TempDir dir;
    write_file(dir / "src/F/a", "a");
    stdfs::create_directories(dir / "dst");
    platform::FaultyFileSystem faulty(platform::real_fs());
    faulty.fail_path(FsCall::kRename, dir / "src/F", platform::win32::kNotSameDevice);
    // The first attempt fails with a sharing violation, and the wait that follows is when the hook
    // changes the file.
    faulty.fail_call(FsCall::kCopyFile, 1, platform::win32::kSharingViolation);
    platform::ScopedFileSystem scope(faulty);
    g_changed_file = dir / "src/F/a";
    ScopedRetrySleep sleep(change_file_between_attempts);
    std::optional<std::vector<PathResolution>> choices;
    if (per_path) choices.emplace();
    auto r = move_items(Sources{dir / "src/F"}, dir / "dst", kNone, choices, nullptr, TransferProgress());
    // The error names the changed file, not the folder around it; the folder still counts as the
    // one failed item.
    expect_counts(r, false, kept_in_source_text(dir / "src/F/a"), 0, 1, 0);
    EXPECT_TRUE(r.moved_paths.empty());
    EXPECT_EQ(read_file(dir / "src/F/a"), "a and more");
    // No file may remain in the destination; whether an empty folder is left there is not checked.
    EXPECT_EQ(files_below(dir / "dst/F"), std::set<std::string>{});
  }
}

// A copy killed part-way (SIGKILL, a real process): every file under its final name is whole;
// what was being written has no name or a hidden temporary one.
constexpr const char* kKilledCopyEnv = "NOLVO_KILLED_COPY_FOLDER";

// The real file system without clones, which would copy a file in one step.
platform::FileSystem& unclone_fs() {
  // Created on the first call and kept until the process ends, so the file system forwarding to it
  // never outlives it.
  static const std::unique_ptr<platform::FileSystem> fs = [] {
    platform::CopyCalls calls = platform::system_copy_calls();
    calls.clone = [](int, int) {
      // This is the error of a file system that cannot clone; the copy then goes on by
      // transferring the data.
      errno = EOPNOTSUPP;
      return -1;
    };
    return platform::posix_fs_with_copy_calls(calls);
  }();
  return *fs;
}

// In the child: the copy of "big5" stops after its first run of data, makes `marker` and waits to
// be killed (at most a minute, so a child left alone ends by itself).
class StallingCopy final : public platform::ForwardingFileSystem {
 public:
  explicit StallingCopy(std::string marker) : ForwardingFileSystem(unclone_fs()), marker_(std::move(marker)) {}

  platform::SysResult<uint64_t> copy_file(std::string_view from, std::string_view to,
                                          const platform::CopyCancelled& cancelled) override {
    // The counter belongs to one copy and the callback refers to it, so the callback may only be
    // used during the inner call.
    int checks = 0;
    return inner().copy_file(from, to, stalling(from, cancelled, checks));
  }

  // Stalls like copy_file, so the test does not depend on which of the two calls the transfer uses
  // for a new file.
  platform::SysResult<uint64_t> copy_file_to_new(std::string_view from, std::string_view to,
                                                 const platform::CopyCancelled& cancelled) override {
    int checks = 0;
    return inner().copy_file_to_new(from, to, stalling(from, cancelled, checks));
  }

 private:
  platform::CopyCancelled stalling(std::string_view from, const platform::CopyCancelled& cancelled, int& checks) {
    // Every other file keeps the caller's own callback and is copied without a pause.
    if (!from.ends_with("/big5")) return cancelled;
    return [this, &cancelled, &checks] {
      // The callback is used as a clock: its third call falls inside the data. The marker is
      // written before the sleep, since the parent kills the child once it sees it. Later calls
      // pass without a pause.
      if (++checks == 3) {
        write_file(marker_, "stalled");
        std::this_thread::sleep_for(std::chrono::minutes(1));
      }
      // The caller's callback may be empty, so it is tested before it is called.
      return cancelled && cancelled();
    };
  }

  std::string marker_;
};

TEST(CopyItems, KilledCopyChild) {
  const char* folder = std::getenv(kKilledCopyEnv);
  // In an ordinary run the variable is not set and the test skips itself; only the process started
  // by the next test does the copy.
  if (!folder) GTEST_SKIP() << "the child of KilledMidCopyLeavesOnlyWholeFiles";
  std::string root = folder;
  StallingCopy stalling(root + "/stalled");
  platform::ScopedFileSystem scoped(stalling);
  // Never set in this process: the copy is to be ended by the kill, not by a cancellation.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  (void)copy_items(Sources{root + "/src/F"}, root + "/dst", kNone, kNone, flag);
}

TEST(CopyItems, KilledMidCopyLeavesOnlyWholeFiles) {
  TempDir dir;
  // Files of 8 MiB that hold 4 KiB of data at each MiB: the copy writes them run by run.
  constexpr uint64_t kBig = uint64_t{8} << 20;
  for (int i = 0; i < 8; ++i) {
    std::string path = dir / ("src/F/big" + std::to_string(i));
    // The file is made first because a stream opened for both reading and writing does not create
    // one.
    write_file(path, "");
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t at = 0; at < kBig; at += uint64_t{1} << 20) {
      // Seeking past the end leaves a hole before the next data. Each file has its own letter, 'f'
      // for big5, so contents taken from the wrong file show.
      out.seekp(static_cast<std::streamoff>(at));
      out << std::string(4096, static_cast<char>('a' + i));
    }
    out.close();
    // The last data ends at 7 MiB and 4 KiB; resizing adds the final hole up to 8 MiB.
    stdfs::resize_file(path, kBig);
  }
  for (int i = 0; i < 100; ++i) write_file(dir / ("src/F/small" + std::to_string(i)), "small " + std::to_string(i));
  stdfs::create_directories(dir / "dst");

  // Starts the test above in a new process with the folder in the environment variable, so the
  // test's name and the variable must match those used there.
  testing::KilledChild child("CopyItems.KilledCopyChild", kKilledCopyEnv, dir.path());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.kill_when(dir / "stalled")) << "the child never reached the middle of the copy";

  int temporaries = 0;
  for (const auto& e : stdfs::recursive_directory_iterator(dir / "dst")) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    // Hidden names with the partial suffix are unfinished by definition; they are counted and not
    // compared with a source.
    if (name.starts_with('.') && name.ends_with(kPartialSuffix)) {
      ++temporaries;
      continue;
    }
    std::string source = dir / ("src/" + stdfs::relative(e.path(), dir / "dst").string());
    // A visible file without a source of the same name would be a temporary one that shows under a
    // wrong name.
    ASSERT_TRUE(stdfs::exists(source)) << name;
    // The size is compared as well, so a file cut short is reported by its length before the
    // contents are.
    EXPECT_EQ(stdfs::file_size(e.path()), stdfs::file_size(source)) << name;
    EXPECT_EQ(read_file(e.path()), read_file(source)) << name;
  }
  // big5, stopped part-way, is a file without a name where the file system has them, which went
  // with the process; else a hidden temporary file.
  auto probe = platform::create_unnamed_file_in(dir / "dst", 0600);
  // Only whether such a file can be made is of interest, so its descriptor is closed at once.
  if (probe) platform::UniqueFd closed(*probe);
  // Zero or one, never more: the copy stopped in big5, so no other file may have left a temporary
  // behind.
  EXPECT_EQ(temporaries, probe ? 0 : 1);
  // The final name must be absent either way, which shows that it is given only after all the data
  // was written.
  EXPECT_FALSE(stdfs::exists(dir / "dst/F/big5"));
}

}  // namespace
}  // namespace nolvo::file_operations
