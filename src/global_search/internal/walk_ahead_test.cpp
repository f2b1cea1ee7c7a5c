/*
 * Compares the walk split over threads with a plain single-threaded TreeWalker on one real
 * directory tree, which is built once and which the tests only read. Both walks are flattened into
 * lists of the same small records, so order, depths and errors are checked in one comparison.
 * Further tests count open descriptors from inside the filter, and end a walk before its reader
 * has taken everything.
 */
#include "src/global_search/internal/walk_ahead.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace nolvo::global_search {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// An error is reduced to whether there was one, so its details play no part in the comparison.
struct Seen {
  std::string path;
  size_t depth;
  bool error;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> single_walk(const std::string& root, const platform::TreeWalkOptions& options,
                              const platform::TreeWalkFilter& filter) {
  platform::TreeWalker walker(root, options, filter);
  std::vector<Seen> seen;
  platform::TreeWalkItem item;
  while (walker.next(item)) seen.push_back({item.path, item.depth, item.error.has_value()});
  return seen;
}

std::vector<Seen> walk_ahead(const std::string& root, const platform::TreeWalkOptions& options,
                             const platform::TreeWalkFilter& filter) {
  WalkAhead ahead(root, options, filter);
  std::vector<Seen> seen;
  WalkAhead::Batch batch;
  while (ahead.next_batch(batch)) {
    EXPECT_FALSE(batch.empty());
    for (const auto& item : batch) seen.push_back({item.path, item.depth, item.error.has_value()});
  }
  return seen;
}

// The listing's own descriptor is open while it counts, so only the difference between two results
// means anything.
size_t open_fd_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Root files around several folders, big folders (more batches than a stretch holds), a deep
// chain, an empty folder, a refused folder and a folder link.
class WalkAheadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    const std::string root = dir_->path();
    for (int i = 0; i < 600; ++i) write_file(root + "/r" + std::to_string(i), "");
    for (int top = 0; top < 5; ++top) {
      const std::string folder = root + "/top" + std::to_string(top);
      fs::create_directory(folder);
      // 8500 files fill 33 batches of 256, one more than the 32 a stretch may hold, so the
      // producer has to wait for the reader.
      for (int i = 0; i < (top < 2 ? 8500 : 10); ++i) write_file(folder + "/f" + std::to_string(i), "");
      std::string chain = folder;
      for (int depth = 1; depth <= 20; ++depth) {
        chain += "/d" + std::to_string(depth);
        fs::create_directory(chain);
        write_file(chain + "/x", "");
      }
    }
    fs::create_directory(root + "/empty");
    fs::create_directory(root + "/skip");
    write_file(root + "/skip/hidden", "");
    fs::create_directory_symlink(root + "/top0", root + "/link");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::string root() { return dir_->path(); }

  static inline std::unique_ptr<TempDir> dir_;
};

TEST_F(WalkAheadTest, YieldsWhatOneWalkerWouldInTheSameOrder) {
  auto filter = [](const platform::TreeWalkItem& item) { return fs::path(item.path).filename() != "skip"; };
  // Maximum depths 0 and 1, or a minimum of 2, leave the root's walker to do everything alone; the
  // other pairs can split the work among workers.
  for (size_t max_depth : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, SIZE_MAX}) {
    for (size_t min_depth : {size_t{0}, size_t{1}, size_t{2}}) {
      SCOPED_TRACE("depths " + std::to_string(min_depth) + ".." + std::to_string(max_depth));
      platform::TreeWalkOptions options;
      options.min_depth = min_depth;
      options.max_depth = max_depth;
      const std::vector<Seen> expected = single_walk(root(), options, filter);
      EXPECT_EQ(walk_ahead(root(), options, filter), expected);
    }
  }
}

TEST_F(WalkAheadTest, AllWalkersTogetherKeepTheFolderBound) {
  // The filter runs on several threads: the lock guards `peak` and keeps two descriptor listings
  // from counting each other.
  std::mutex mu;
  const size_t baseline = open_fd_count();
  size_t peak = 0;
  auto filter = [&](const platform::TreeWalkItem& item) {
    if (item.metadata.is_dir()) {
      std::lock_guard lock(mu);
      peak = std::max(peak, open_fd_count() - baseline);
    }
    return true;
  };
  platform::TreeWalkOptions options;
  // The root's walker gets 1 open folder and three workers (10 - 1) / 3 = 3 each, 10 together; the
  // 20-deep chains go well past a worker's share.
  options.max_open_dirs = 10;
  EXPECT_EQ(walk_ahead(root(), options, filter).size(), single_walk(root(), options, {}).size());
  EXPECT_LE(peak, 10u + 1u);  // plus the listing of /proc/self/fd itself
  EXPECT_EQ(open_fd_count(), baseline);
}

TEST_F(WalkAheadTest, StopsEarlyOnCancelOrWhenDropped) {
  // Declared outside the block because the walk's threads read it through a pointer until they are
  // joined.
  std::atomic<bool> cancel{false};
  {
    WalkAhead ahead(root(), {}, {}, &cancel);
    WalkAhead::Batch batch;
    ASSERT_TRUE(ahead.next_batch(batch));
    // Batches already queued are still handed over, so the reader drains them until it gets false.
    cancel = true;
    size_t more = 0;
    while (ahead.next_batch(batch)) more += batch.size();
    EXPECT_LT(more, 20000u);
  }
  // Left mostly unread: its destructor has to wake producers waiting for room, or joining them
  // would hang.
  WalkAhead dropped(root(), {}, {});
  WalkAhead::Batch batch;
  EXPECT_TRUE(dropped.next_batch(batch));
}

}  // namespace
}  // namespace nolvo::global_search
