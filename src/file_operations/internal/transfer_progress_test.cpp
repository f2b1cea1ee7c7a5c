/*
 * Runs the progress-reporting copy against real temporary folders and compares every report a
 * Recorder collected, value by value and in order. The tests go from the pure percent arithmetic,
 * through the throttling of reports and the counting pass, to the recursive copy. That copy starts
 * from a SourceSlice whose total the test supplies, usually written by hand and once taken from
 * count_transfer_items. Failures and the metadata lookup path are provoked by wrapping the real
 * file system in a FaultyFileSystem, installed for a scope.
 */
#include "src/file_operations/internal/transfer_progress.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/faulty_fs.hpp"
#include "platform/fs.hpp"
#include "src/file_operations/paths.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace stdfs = std::filesystem;

// The detail is an owned string because the callback receives only a view, which need not outlive
// the call. The defaulted equality lets whole vectors of reports be compared in a single
// expectation.
struct Report {
  uint32_t percent;
  std::string detail;
  std::optional<uint64_t> processed;
  std::optional<uint64_t> total;
  friend bool operator==(const Report&, const Report&) = default;
};

struct Recorder {
  std::vector<Report> reports;
  // The returned function captures `this`, so the Recorder must stay in place and outlive each
  // copy that reports to it.
  TransferProgress callback() {
    return [this](uint32_t p, std::string_view d, std::optional<uint64_t> n, std::optional<uint64_t> t) {
      reports.push_back({p, std::string(d), n, t});
    };
  }
};

TEST(TransferPercent, SliceOfSourceRefinedByItems) {
  // Each source owns 100/count percent. Slice 1 of 3 at 5 of 10 items gives (1 + 0.5) / 3, hence
  // 50, and a full slice gives 2 / 3, truncated to 66. Processed beyond the total (12 of 10) is
  // held at the slice's end, a count of 0 acts like 1, a total of 0 with nothing processed stays
  // at the slice's start, and an index beyond the count ends at 100.
  EXPECT_EQ(transfer_percent(1, 3, 5, 10), 50u);
  EXPECT_EQ(transfer_percent(1, 3, 10, 10), 66u);
  EXPECT_EQ(transfer_percent(1, 3, 12, 10), 66u);
  EXPECT_EQ(transfer_percent(0, 0, 1, 4), transfer_percent(0, 1, 1, 4));
  EXPECT_EQ(transfer_percent(0, 0, 1, 4), 25u);
  EXPECT_EQ(transfer_percent(2, 3, 0, 0), 66u);
  EXPECT_EQ(transfer_percent(5, 3, 1, 1), 100u);
}

TEST(ReportTransferProgress, MovesForwardOnlyUnlessForcedOrDone) {
  Recorder r;
  uint32_t last = 0;
  // The first call moves from 0 to 50 and is reported. The second also computes 50, so it is
  // dropped, and the third repeats it with force and gets through. The last two count as done (10
  // and 11 of 10) and are both reported, although the percent stays at 66.
  report_transfer_progress(r.callback(), 1, 3, 5, 10, "src", "", last, false);
  report_transfer_progress(r.callback(), 1, 3, 5, 10, "src", "a\\b", last, false);
  report_transfer_progress(r.callback(), 1, 3, 5, 10, "src", "a\\b", last, true);
  report_transfer_progress(r.callback(), 1, 3, 10, 10, "src", "x", last, false);
  report_transfer_progress(r.callback(), 1, 3, 11, 10, "src", "y", last, false);
  std::vector<Report> want = {{50, "src", 5, 10},
                              {50, "src \u00b7 a\\b", 5, 10},  // a name with a backslash (Posix)
                              {66, "src \u00b7 x", 10, 10},
                              {66, "src \u00b7 y", 11, 10}};
  EXPECT_EQ(r.reports, want);
  EXPECT_EQ(last, 66u);
  // An empty std::function throws when called, so a null callback has to be checked for before
  // even a forced report.
  report_transfer_progress(nullptr, 1, 3, 5, 10, "src", "", last, true);
}

TEST(ReportTransferProgress, TotalIsAtLeastOne) {
  Recorder r;
  uint32_t last = 0;
  // A slice that was never counted has total 0; the report shows 1 instead, so a receiver never
  // sees "0 of 0".
  report_transfer_progress(r.callback(), 0, 1, 0, 0, "s", "", last, true);
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0].total, 1u);
}

TEST(CountTransferItems, CountsFilesLinksAndEmptyFoldersReportingEvery256) {
  TempDir dir;
  stdfs::create_directories(dir / "src/empty");
  // 599 files and one empty folder make 600 items. Reports come at item 1 and then 256 items
  // apart, at 257 and 513; the next would be due at 769. The total is still unknown while
  // counting, so it is left out.
  for (int i = 0; i < 599; ++i) write_file(dir / ("src/f" + std::to_string(i)), "");
  Recorder r;
  uint64_t counted = 0, last = 0;
  auto n = count_transfer_items(dir / "src", nullptr, r.callback(), "src", counted, last);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 600u);
  EXPECT_EQ(counted, 600u);
  std::vector<Report> want = {{0, "src \u00b7 Preparing", 1, std::nullopt},
                              {0, "src \u00b7 Preparing", 257, std::nullopt},
                              {0, "src \u00b7 Preparing", 513, std::nullopt}};
  EXPECT_EQ(r.reports, want);
}

TEST(CountTransferItems, SmallTreesAndCancellation) {
  TempDir dir;
  stdfs::create_directories(dir / "src/empty");
  stdfs::create_directories(dir / "bare");
  for (const char* f : {"src/a", "src/b", "src/c"}) write_file(dir / f, "");
  stdfs::create_symlink(dir / "src", dir / "link");
  // Both counters run on through the calls below without a reset, yet the returned number is
  // expected to cover the single call: 4, then 1, then 1. An empty root counts as one item, and so
  // does a root that is itself a link, whose four items behind it are not visited.
  uint64_t counted = 0, last = 0;
  EXPECT_EQ(count_transfer_items(dir / "src", nullptr, nullptr, "s", counted, last), 4u);
  EXPECT_EQ(count_transfer_items(dir / "bare", nullptr, nullptr, "s", counted, last), 1u);
  EXPECT_EQ(count_transfer_items(dir / "link", nullptr, nullptr, "s", counted, last), 1u);
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto cancelled = count_transfer_items(dir / "src", flag, nullptr, "s", counted, last);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "Operation cancelled");
}

TEST(TransferItemRecursive, EmptySourceReportsDot) {
  TempDir dir;
  stdfs::create_directories(dir / "src");
  Recorder r;
  // With two sources, finishing the only item of slice 0 lands on 50. An empty folder at the root
  // has no relative label, so "." stands in for it.
  SourceSlice slice{0, 2, 0, 1, "src", 0};
  FailureTally tally;
  ASSERT_TRUE(transfer_item_recursive(dir / "src", dir / "dst", nullptr, r.callback(), slice, "", tally));
  EXPECT_TRUE(stdfs::is_directory(dir / "dst"));
  std::vector<Report> want = {{50, "src \u00b7 .", 1, 1}};
  EXPECT_EQ(r.reports, want);
}

TEST(TransferItemRecursive, TalliesFailedEntriesAndGoesOn) {
  TempDir dir;
  stdfs::create_directories(dir / "src/sub");
  write_file(dir / "src/sub/a", "a");
  write_file(dir / "src/sub/b", "b");
  stdfs::create_symlink("sub/a", dir / "src/link");
  platform::FaultyFileSystem faulty(platform::real_fs());
  // Only the copy of sub/a fails. The walk must still succeed, copy its sibling and recreate the
  // link. Processed ends at 2 of 3 because a failed entry goes into the tally and not into the
  // processed count, and the recorded error names the target path, not the source.
  faulty.fail_path(platform::FsCall::kCopyFile, dir / "src/sub/a", 2);
  platform::ScopedFileSystem scoped(faulty);
  Recorder r;
  SourceSlice slice{0, 1, 0, 3, "src", 0};
  FailureTally tally;
  ASSERT_TRUE(transfer_item_recursive(dir / "src", dir / "dst", nullptr, r.callback(), slice, "", tally));
  EXPECT_EQ(tally.failed, 1u);
  EXPECT_EQ(tally.last_error, (dir / "dst/sub/a") + ": " + platform::SysError{2}.to_string());
  EXPECT_EQ(slice.processed, 2u);
  EXPECT_EQ(read_file(dir / "dst/sub/b"), "b");
  EXPECT_EQ(stdfs::read_symlink(dir / "dst/link"), "sub/a");
  ASSERT_FALSE(r.reports.empty());
  for (const Report& report : r.reports) EXPECT_NE(report.detail.find("src \u00b7 "), std::string::npos);
}

TEST(TransferItemRecursive, CancelledAndIntoItselfEndTheWalk) {
  TempDir dir;
  stdfs::create_directories(dir / "src");
  write_file(dir / "src/a", "a");
  SourceSlice slice{0, 1, 0, 1, "src", 0};
  FailureTally tally;
  // The flag is already set before the walk begins, so the result must be the cancellation text
  // and not a tallied failure.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto cancelled = transfer_item_recursive(dir / "src", dir / "dst", flag, nullptr, slice, "", tally);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "Operation cancelled");
  // Copying a folder below itself would keep finding its own output, so it has to be refused
  // before the target folder is created.
  auto inside = transfer_item_recursive(dir / "src", dir / "src/copy", nullptr, nullptr, slice, "", tally);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message, copy_into_itself_text(dir / "src"));
  EXPECT_FALSE(stdfs::exists(dir / "src/copy"));
}

TEST(TransferItemRecursive, KindsFromListingMatchKindsFromMetadata) {
  TempDir dir;
  stdfs::create_directories(dir / "src/sub/deeper");
  stdfs::create_directories(dir / "src/empty");
  write_file(dir / "src/a", "a");
  write_file(dir / "src/sub/b", "bb");
  write_file(dir / "src/sub/deeper/c", "");
  stdfs::create_symlink("a", dir / "src/to-file");
  stdfs::create_symlink("sub", dir / "src/to-folder");
  stdfs::create_symlink("gone", dir / "src/dangling");
  struct Run {
    uint64_t total = 0;
    std::vector<Report> reports;
  };
  // The real file system tells kinds in its listing; the wrapper leaves them to metadata().
  auto run = [&](std::string_view target, bool through_metadata) {
    platform::FaultyFileSystem faulty(platform::real_fs());
    // The optional lets one lambda serve both runs: the wrapper is installed only when asked for
    // and stays until the lambda returns, covering both the count and the copy.
    std::optional<platform::ScopedFileSystem> scoped;
    if (through_metadata) scoped.emplace(faulty);
    Run out;
    Recorder r;
    uint64_t counted = 0, last = 0;
    auto total = count_transfer_items(dir / "src", nullptr, r.callback(), "src", counted, last);
    EXPECT_TRUE(total.has_value());
    out.total = total.value_or(0);
    SourceSlice slice{0, 1, 0, out.total, "src", 0};
    FailureTally tally;
    EXPECT_TRUE(transfer_item_recursive(dir / "src", std::string(target), nullptr, r.callback(), slice, "", tally));
    EXPECT_EQ(tally.failed, 0u);
    // Counting and copying must agree on what an item is, or the percent would stop short of the
    // slice's end or reach it too early.
    EXPECT_EQ(slice.processed, out.total);
    out.reports = std::move(r.reports);
    if (through_metadata) {
      // Shows that the second run really looked kinds up one by one; without this, two runs that
      // both used the listing would agree and prove nothing.
      EXPECT_GT(faulty.calls(platform::FsCall::kMetadata), out.total);
    }
    return out;
  };
  Run listed = run(dir / "dst1", false);
  Run looked_up = run(dir / "dst2", true);
  // The seven are a, sub/b, sub/deeper/c, the folder "empty" and the three links. The folders sub
  // and deeper are not counted because they have contents.
  EXPECT_EQ(listed.total, 7u);
  EXPECT_EQ(listed.total, looked_up.total);
  EXPECT_EQ(listed.reports, looked_up.reports);
  for (const char* d : {"dst1", "dst2"}) {
    std::string t = dir / d;
    EXPECT_EQ(read_file(t + "/a"), "a");
    EXPECT_EQ(read_file(t + "/sub/b"), "bb");
    EXPECT_EQ(read_file(t + "/sub/deeper/c"), "");
    EXPECT_TRUE(stdfs::is_directory(t + "/empty"));
    EXPECT_EQ(stdfs::read_symlink(t + "/to-file"), "a");
    EXPECT_EQ(stdfs::read_symlink(t + "/to-folder"), "sub");
    EXPECT_EQ(stdfs::read_symlink(t + "/dangling"), "gone");
  }
}

TEST(JoinRelativeLabel, UsesForwardSlashesAndKeepsBackslashNames) {
  EXPECT_EQ(join_relative_label("", "a"), "a");
  EXPECT_EQ(join_relative_label("a", "c"), "a/c");
  // Under the Posix policy '\\' belongs to a name: "a\\b" is one folder, not two.
  EXPECT_EQ(join_relative_label("a\\b", "c"), "a\\b/c");
  // Only under the Windows policy is a backslash a separator, and there it is turned into a
  // forward slash.
  EXPECT_EQ(relative_path_text("a\\b", platform::PathPolicy::Windows), "a/b");
}

TEST(ReportItemFinished, SliceEnd) {
  Recorder r;
  // Slice 0 of 3 ends at 33. A count of 0 acts like 1, so index 1 is already past the end and the
  // percent is held at 100. Neither report carries item counts.
  report_item_finished(r.callback(), 0, 3, "x");
  report_item_finished(r.callback(), 1, 0, "y");
  std::vector<Report> want = {{33, "x", std::nullopt, std::nullopt}, {100, "y", std::nullopt, std::nullopt}};
  EXPECT_EQ(r.reports, want);
}

}  // namespace
}  // namespace nolvo::file_operations
