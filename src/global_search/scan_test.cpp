#include "src/global_search/scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "obrinda/obrinda.hpp"
#include "platform/faulty_fs.hpp"
#include "platform/tree_walk.hpp"
#include "src/global_search/test_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::global_search {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::write_file;

GlobalSearchSettings roots(std::vector<std::string> drive_roots, uint64_t depth, bool parallel = false) {
  GlobalSearchSettings s;
  s.drive_roots = std::move(drive_roots);
  s.scan_depth = depth;
  s.parallel_scan = parallel;
  return s;
}

IndexPathsSettings folders(std::vector<std::string> paths, uint64_t depth) {
  IndexPathsSettings s;
  s.paths = std::move(paths);
  s.scan_depth = depth;
  return s;
}

using fixture::fixture_base;
using fixture::on_skip_list;

// Fixtures live under the build folder: /tmp (and a folder named "target") are on the fixed skip
// list, so a tree there would index nothing.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& part : stdfs::path(dir_.path())) {
      ASSERT_FALSE(on_skip_list(part.string())) << "fixture folder " << dir_.path() << " is on the skip list";
    }
    app_ = dir_ / "app";
    stdfs::create_directories(app_);
  }

  // A tree of `files` files and one folder "sub" holding one more file: files + 2 entries.
  std::string make_root(const std::string& name, int files) {
    std::string root = dir_ / name;
    for (int i = 0; i < files; ++i) write_file(root + "/f" + std::to_string(i) + ".txt", "x");
    write_file(root + "/sub/deep.txt", "y");
    return root;
  }

  // Starts and runs a scan on this thread, as the blocking pool would.
  void scan(const GlobalSearchSettings& settings) {
    auto run = [&](FullScanJob job) -> Result<void> {
      run_global_search_full_scan(state_, job, fixture::kFast);
      return {};
    };
    ASSERT_TRUE(start_search_scan(state_, settings, Result<std::string>(app_), run));
  }

  uint64_t live_count() {
    auto opened = open_or_create_search_index(global_search_dir(app_) + "/index", fixture::kFast);
    return opened ? count_live_documents(*opened->reader) : 0;
  }

  // Every path the live index holds a document for, in byte order, once each.
  std::vector<std::string> live_paths() {
    auto opened = open_or_create_search_index(global_search_dir(app_) + "/index", fixture::kFast);
    EXPECT_TRUE(opened);
    if (!opened) return {};
    std::vector<std::string> out;
    auto walked = obrinda::reader::visit_live_terms_with_prefix(
        *opened->reader->searcher(),
        obrinda::schema::Term::from_field_text(obrinda::schema::Field{opened->fields.path}, ""),
        [&](std::string_view path) {
          out.emplace_back(path);
          return true;
        });
    EXPECT_TRUE(walked);
    EXPECT_EQ(count_live_documents(*opened->reader), out.size()) << "one document per path";
    return out;
  }

  std::vector<std::string> work_dirs() {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(global_search_dir(app_))) {
      if (e.path().filename().string().starts_with(".index.")) out.push_back(e.path().filename().string());
    }
    return out;
  }

  TempDir dir_{fixture_base()};
  std::string app_;
  GlobalSearchState state_;
};

TEST_F(ScanTest, TwoRootsSequentialAndParallel) {
  const std::string a = make_root("a", 3);
  const std::string b = make_root("b", 4);
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "sequential");
    stdfs::remove(search_status_path(app_));
    std::optional<std::string> first_published;
    platform::ScopedListingFault spy([&](std::string_view path) -> std::optional<platform::SysError> {
      if (path == a + "/sub" && !first_published) first_published = state_.status().current_scan_path;
      return std::nullopt;
    });
    scan(roots({a, b}, 5, parallel));
    GlobalSearchStatus s = state_.status();
    EXPECT_EQ(s.last_scan_outcome, ScanOutcome::kCompleted);
    EXPECT_EQ(s.last_scan_error, std::nullopt);
    EXPECT_EQ(s.indexed_drive_roots, (std::vector<std::string>{a, b}));
    EXPECT_EQ(s.indexed_item_count, 5u + 6u);
    EXPECT_EQ(s.last_scan_indexed_item_count, 11u);
    EXPECT_EQ(s.scanned_drives_count, 2u);
    EXPECT_TRUE(s.is_index_valid);
    EXPECT_FALSE(s.is_scan_in_progress);
    EXPECT_EQ(s.scan_phase, ScanPhase::kIdle);
    EXPECT_TRUE(s.last_scan_time);
    if (!parallel) {
      EXPECT_EQ(first_published, a);
    }
    auto meta = read_search_status_file(app_);
    ASSERT_TRUE(meta) << "status.json rewritten";
    EXPECT_EQ(meta->indexed_drive_roots, (std::vector<std::string>{a, b}));
    EXPECT_EQ(live_count(), 11u);
    EXPECT_TRUE(work_dirs().empty());
  }
}

TEST_F(ScanTest, DepthRepeatedRootsAndLinkedRoot) {
  const std::string a = make_root("a", 2);
  stdfs::create_directory_symlink(a, dir_ / "link");
  // Depth 0 acts as 1: the root's own entries only (2 files and "sub").
  scan(roots({a}, 0));
  EXPECT_EQ(state_.status().indexed_item_count, 3u);
  // A root given twice is walked twice, and the staged index still verifies.
  scan(roots({a, a}, 3));
  EXPECT_EQ(state_.status().last_scan_outcome, ScanOutcome::kCompleted);
  EXPECT_EQ(state_.status().indexed_item_count, 8u);
  // A linked root adds nothing yet counts as scanned.
  scan(roots({dir_ / "link", a}, 3));
  GlobalSearchStatus s = state_.status();
  EXPECT_EQ(s.last_scan_outcome, ScanOutcome::kCompleted);
  EXPECT_EQ(s.indexed_drive_roots, (std::vector<std::string>{dir_ / "link", a}));
  EXPECT_EQ(s.indexed_item_count, 4u);
}

TEST_F(ScanTest, CancelInASequentialScanKeepsTheLiveIndex) {
  const std::string a = make_root("a", 2);
  const std::string b = make_root("b", 2);
  const std::string c = make_root("c", 2);
  scan(roots({c}, 3));
  ASSERT_EQ(live_count(), 4u);
  const GlobalSearchMeta before = *read_search_status_file(app_);

  platform::ScopedListingFault fault([&](std::string_view path) -> std::optional<platform::SysError> {
    if (path == dir_ / "bad") return platform::from_errno(EACCES, platform::FsOp::kOpen);
    if (path == a + "/sub") cancel_search_scan(state_);
    return std::nullopt;
  });
  stdfs::create_directory(dir_ / "bad");
  scan(roots({dir_ / "bad", a, b}, 3));
  GlobalSearchStatus s = state_.status();
  EXPECT_EQ(s.last_scan_outcome, ScanOutcome::kCanceled);
  EXPECT_EQ(s.last_scan_error, std::nullopt);
  EXPECT_TRUE(s.drive_scan_errors.empty());
  EXPECT_EQ(s.scanned_drives_count, 2u);  // "bad" and a; b was never walked
  EXPECT_EQ(s.indexed_drive_roots, std::vector<std::string>{c});
  EXPECT_EQ(s.indexed_item_count, 4u);
  EXPECT_EQ(live_count(), 4u);
  EXPECT_TRUE(work_dirs().empty()) << "staging gone";
  EXPECT_EQ(read_search_status_file(app_)->last_scan_time, before.last_scan_time);
}

TEST_F(ScanTest, NoUsableRootsAndAllRootsFailing) {
  scan(roots({dir_ / "missing", make_root("file-parent", 1) + "/f0.txt"}, 1));
  EXPECT_EQ(state_.status().last_scan_outcome, ScanOutcome::kFailed);
  EXPECT_EQ(state_.status().last_scan_error, "No valid drives found to scan");
  EXPECT_EQ(state_.status().total_drives_count, 0u);

  stdfs::create_directory(dir_ / "x");
  stdfs::create_directory(dir_ / "y");
  platform::ScopedListingFault fault([&](std::string_view) -> std::optional<platform::SysError> {
    return platform::from_errno(EACCES, platform::FsOp::kOpen);
  });
  scan(roots({dir_ / "x", dir_ / "y"}, 1));
  GlobalSearchStatus s = state_.status();
  EXPECT_EQ(s.last_scan_outcome, ScanOutcome::kFailed);
  EXPECT_EQ(s.last_scan_error, "All selected drives failed to scan");
  ASSERT_EQ(s.drive_scan_errors.size(), 2u);
  EXPECT_EQ(s.drive_scan_errors[0].drive_root, dir_ / "x");
  EXPECT_EQ(s.drive_scan_errors[0].message, "Access is denied. (os error 5)");
  EXPECT_EQ(s.drive_scan_errors[1].drive_root, dir_ / "y");
  EXPECT_TRUE(work_dirs().empty());
}

TEST_F(ScanTest, IndexPathsIntoTheLiveIndex) {
  const std::string a = make_root("a", 3);
  auto run = [&](const IndexPathsSettings& settings) {
    return index_paths_into_live_index(state_, app_, settings, fixture::kFast);
  };
  auto added = run(folders({a}, 4));
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(*added, 5u);
  EXPECT_EQ(live_count(), 5u);
  EXPECT_EQ(state_.status().indexed_item_count, 5u);
  {
    auto opened = open_or_create_search_index(global_search_dir(app_) + "/index", fixture::kFast);
    ASSERT_TRUE(opened);
    auto found = opened->reader->searcher()->doc_freq(
        obrinda::schema::Term::from_field_text(obrinda::schema::Field{opened->fields.path}, a + "/sub/deep.txt"));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, 1u);
  }
  // A second run answers the same count and replaces the documents instead of doubling them.
  added = run(folders({a}, 4));
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 5u);
  EXPECT_EQ(live_count(), 5u);

  // Only files or missing paths: 0, and the status file is left alone.
  const auto stamp = stdfs::last_write_time(search_status_path(app_));
  const std::string before = testing::read_file(search_status_path(app_));
  added = run(folders({a + "/f0.txt", dir_ / "missing"}, 4));
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 0u);
  EXPECT_EQ(testing::read_file(search_status_path(app_)), before);
  EXPECT_EQ(stdfs::last_write_time(search_status_path(app_)), stamp);

  // A second run while one holds the writer fails with the engine's lock text.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  platform::ScopedListingFault hold([&](std::string_view path) -> std::optional<platform::SysError> {
    if (path == a + "/sub") {
      entered.set_value();
      released.wait();
    }
    return std::nullopt;
  });
  auto first = std::async(std::launch::async, [&] { return run(folders({a}, 4)); });
  entered.get_future().wait();
  auto second = run(folders({a}, 4));
  release.set_value();
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("Failed to acquire index lock."), std::string::npos) << second.error().message;
  EXPECT_TRUE(first.get());
}

TEST_F(ScanTest, IndexPathsRemovesWhatIsGoneAtAndBelowAGivenPath) {
  const std::string r = make_root("r", 2);
  write_file(r + "/sub/more/leaf.txt", "z");
  write_file(r + "/subway/x.txt", "w");
  scan(roots({r}, 5));
  auto under_r = [&](std::vector<std::string> names) {
    for (std::string& name : names) name = r + "/" + name;
    return names;
  };
  ASSERT_EQ(live_paths(), under_r({"f0.txt", "f1.txt", "sub", "sub/deep.txt", "sub/more", "sub/more/leaf.txt",
                                   "subway", "subway/x.txt"}));
  auto run = [&](std::vector<std::string> paths, uint64_t depth, std::vector<std::string> ignored = {}) {
    IndexPathsSettings settings = folders(std::move(paths), depth);
    settings.ignored_paths = std::move(ignored);
    auto added = index_paths_into_live_index(state_, app_, settings, fixture::kFast);
    EXPECT_TRUE(added) << added.error().message;
    return added.value_or(0);
  };

  // A file deleted, one renamed and a folder with children deleted below the walk's depth: the
  // folder indexed again at depth 1 drops all of them and finds the new name once.
  stdfs::remove(r + "/f0.txt");
  stdfs::rename(r + "/f1.txt", r + "/g1.txt");
  stdfs::remove_all(r + "/sub/more");
  EXPECT_EQ(run({r}, 1), 3u);  // g1.txt, sub and subway
  EXPECT_EQ(live_paths(), under_r({"g1.txt", "sub", "sub/deep.txt", "subway", "subway/x.txt"}));
  EXPECT_EQ(state_.status().indexed_item_count, 5u);

  // The folder given keeps its own document, written once (a trailing '/' changes nothing).
  EXPECT_EQ(run({r + "/sub/"}, 1), 2u);  // sub itself and deep.txt
  EXPECT_EQ(live_paths(), under_r({"g1.txt", "sub", "sub/deep.txt", "subway", "subway/x.txt"}));

  // A folder that is gone takes its subtree along, and its sibling sharing the name's start stays.
  stdfs::remove_all(r + "/sub");
  EXPECT_EQ(run({r + "/sub"}, 1), 0u);
  EXPECT_EQ(live_paths(), under_r({"g1.txt", "subway", "subway/x.txt"}));
  EXPECT_EQ(state_.status().indexed_item_count, 3u);

  // A file where a folder was keeps nothing below it; an ignored entry leaves the index.
  stdfs::remove_all(r + "/subway");
  write_file(r + "/subway", "now a file");
  EXPECT_EQ(run({r + "/subway"}, 1), 0u);
  EXPECT_EQ(live_paths(), under_r({"g1.txt", "subway"}));
  EXPECT_EQ(run({r}, 1, {r + "/g1.txt"}), 1u);
  EXPECT_EQ(live_paths(), under_r({"subway"}));

  // Paths that were never indexed and are gone change nothing, and the status file stays; an
  // empty path names nothing.
  const std::string before = testing::read_file(search_status_path(app_));
  EXPECT_EQ(run({r + "/never", dir_ / "elsewhere", "", r + "/subway/"}, 1), 0u);
  EXPECT_EQ(live_paths(), under_r({"subway"}));
  EXPECT_EQ(testing::read_file(search_status_path(app_)), before);
}

TEST_F(ScanTest, IndexPathsAboveAFolderThatWasReplacedByALink) {
  const std::string r = make_root("r", 1);
  scan(roots({r}, 5));
  ASSERT_EQ(live_paths(), (std::vector<std::string>{r + "/f0.txt", r + "/sub", r + "/sub/deep.txt"}));
  // "sub" is now a link to a folder holding the same name: links are never indexed, nor what
  // lies behind them.
  stdfs::rename(r + "/sub", dir_ / "elsewhere");
  stdfs::create_directory_symlink(dir_ / "elsewhere", r + "/sub");
  auto added = index_paths_into_live_index(state_, app_, folders({r}, 1), fixture::kFast);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(*added, 1u);
  EXPECT_EQ(live_paths(), std::vector<std::string>{r + "/f0.txt"});
}

TEST_F(ScanTest, IndexPathsKeepsWhatCannotBeReadBelowAFolder) {
  const std::string r = make_root("r", 1);
  write_file(r + "/locked/inner.txt", "a");
  write_file(r + "/locked/gone.txt", "b");
  scan(roots({r}, 5));
  const std::vector<std::string> all{r + "/f0.txt", r + "/locked", r + "/locked/gone.txt", r + "/locked/inner.txt",
                                     r + "/sub", r + "/sub/deep.txt"};
  ASSERT_EQ(live_paths(), all);
  stdfs::remove(r + "/locked/gone.txt");
  auto run = [&] {
    auto added = index_paths_into_live_index(state_, app_, folders({r}, 1), fixture::kFast);
    EXPECT_TRUE(added) << added.error().message;
  };
  {
    // Neither the folder's listing nor its items can be read: nothing tells what is gone there.
    platform::FaultyFileSystem faulty(platform::real_fs());
    faulty.fail_path(platform::FsCall::kListDir, r + "/locked", platform::win32::kAccessDenied);
    for (const char* name : {"/locked/inner.txt", "/locked/gone.txt"}) {
      faulty.fail_path(platform::FsCall::kMetadata, r + name, platform::win32::kAccessDenied);
    }
    platform::ScopedFileSystem scoped(faulty);
    run();
    EXPECT_EQ(live_paths(), all);
  }
  run();
  EXPECT_EQ(live_paths(), (std::vector<std::string>{r + "/f0.txt", r + "/locked", r + "/locked/inner.txt", r + "/sub",
                                                    r + "/sub/deep.txt"}));
}

}  // namespace
}  // namespace nolvo::global_search
