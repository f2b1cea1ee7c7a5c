#include "platform/tree_walk.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::write_file;

size_t open_fd_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::vector<TreeWalkItem> walk_all(const std::string& root, TreeWalkOptions options, TreeWalkFilter filter = {}) {
  TreeWalker walker(root, options, std::move(filter));
  std::vector<TreeWalkItem> items;
  TreeWalkItem item;
  while (walker.next(item)) items.push_back(item);
  return items;
}

TEST(TreeWalkTest, DeepChainStaysWithinTheDescriptorBoundInPreOrder) {
  TempDir dir;
  std::string path = dir.path();
  std::vector<std::string> expected{path};
  for (int depth = 1; depth <= 30; ++depth) {
    // Each level holds its next folder and, listed before or after it, a file.
    write_file(path + "/f" + std::to_string(depth), "x");
    path += "/d" + std::to_string(depth);
    stdfs::create_directory(path);
  }
  size_t baseline = open_fd_count();
  size_t peak = 0;
  TreeWalker walker(dir.path(), {});
  std::vector<std::string> seen;
  TreeWalkItem item;
  while (walker.next(item)) {
    ASSERT_FALSE(item.error) << item.path;
    peak = std::max(peak, open_fd_count() - baseline);
    seen.push_back(item.path);
  }
  EXPECT_LE(peak, 10u + 1u);  // the walker's folders plus the listing of /proc/self/fd itself
  EXPECT_GE(peak, 10u);
  ASSERT_EQ(seen.size(), 61u);
  // Pre-order: every item's parent came before it, and each folder's contents follow it at once.
  for (size_t i = 1; i < seen.size(); ++i) {
    std::string parent = stdfs::path(seen[i]).parent_path().string();
    auto at = std::find(seen.begin(), seen.begin() + static_cast<long>(i), parent);
    ASSERT_NE(at, seen.begin() + static_cast<long>(i)) << seen[i];
  }
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    if (stdfs::is_directory(seen[i]) && stdfs::path(seen[i]).filename().string() != "d30") {
      EXPECT_EQ(stdfs::path(seen[i + 1]).parent_path().string(), seen[i]) << seen[i];
    }
  }
  EXPECT_EQ(open_fd_count(), baseline);
}

TEST(TreeWalkTest, PrunesLinksDepthsAndReportsFailingListings) {
  TempDir dir;
  write_file(dir / "keep/a.txt", "a");
  write_file(dir / "keep/sub/b.txt", "b");
  write_file(dir / "skip/c.txt", "c");
  write_file(dir / "bad/d.txt", "d");
  stdfs::create_directory_symlink(dir / "keep", dir / "link");

  ScopedListingFault fault([&](std::string_view p) -> std::optional<SysError> {
    if (p == dir / "bad") return from_errno(EACCES, FsOp::kOpen);
    return std::nullopt;
  });
  auto items = walk_all(dir.path(), {}, [&](const TreeWalkItem& i) { return i.path != dir / "skip"; });
  std::vector<std::string> paths;
  std::vector<std::string> errors;
  for (const auto& i : items) (i.error ? errors : paths).push_back(i.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{dir.path(), dir / "bad", dir / "keep", dir / "keep/a.txt",
                                             dir / "keep/sub", dir / "keep/sub/b.txt", dir / "link"}));
  EXPECT_EQ(errors, std::vector<std::string>{dir / "bad"});
  for (const auto& i : items) {
    if (i.path == dir / "link") {
      EXPECT_TRUE(i.metadata.is_link());
    }
  }

  // Depth bounds: min 1 drops the root, max 1 keeps only the root's own entries.
  auto shallow = walk_all(dir / "keep", {.min_depth = 1, .max_depth = 1});
  std::vector<std::string> names;
  for (const auto& i : shallow) names.push_back(i.path);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{dir / "keep/a.txt", dir / "keep/sub"}));

  // A root that is a link is yielded as a link and not entered.
  auto linked = walk_all(dir / "link", {});
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_TRUE(linked[0].metadata.is_link());
  EXPECT_FALSE(probe_listing(dir / "bad"));
  EXPECT_TRUE(probe_listing(dir / "keep"));

  // A root taken as accepted is not shown to the filter, which still prunes below it; without
  // creation times no entry claims one.
  std::vector<std::string> asked;
  TreeWalkOptions below{.min_depth = 1, .filter_root = false, .created_time = false};
  auto kept = walk_all(dir / "keep", below, [&](const TreeWalkItem& i) {
    asked.push_back(i.path);
    return i.path != dir / "keep/sub";
  });
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), dir / "keep"), 0);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, dir / "keep/a.txt");
  EXPECT_FALSE(kept[0].metadata.has_created);
}

}  // namespace
}  // namespace nolvo::platform
