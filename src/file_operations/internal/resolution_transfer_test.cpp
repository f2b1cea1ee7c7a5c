/*
 * Runs the copies and moves on real files in temporary folders, then checks the disk together with
 * what the calls report: the skipped count, the moved pairs and the error text. Choices are given
 * as path and word pairs, and a clash without a pair falls back to keeping both. The merge tests
 * start from one shared tree with a single clash, x.txt, so the other entries show that the walk
 * went on or stopped. Names with " (1)" are the sign that an item was kept beside the old one.
 */
#include "src/file_operations/internal/resolution_transfer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "src/file_operations/internal/transfer.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace stdfs = std::filesystem;

// Keys are full destination paths, not source paths; an empty list turns every clash into keep
// both.
PathResolutionMap choices(std::vector<PathResolution> list) { return build_path_resolution_map(list); }

using Pairs = std::vector<std::pair<std::string, std::string>>;
// Reduces each record to its two paths, so that a whole list can be compared in one expectation.
Pairs pairs(const std::vector<MovedPath>& moved) {
  Pairs out;
  for (const MovedPath& m : moved) out.emplace_back(m.from, m.to);
  return out;
}

// src/A holds x.txt, y.txt and sub/z.txt; dst/A already holds x.txt.
struct MergeFixture {
  TempDir dir;
  MergeFixture() {
    write_file(dir / "src/A/x.txt", "new x");
    write_file(dir / "src/A/y.txt", "y");
    write_file(dir / "src/A/sub/z.txt", "z");
    write_file(dir / "dst/A/x.txt", "old x");
  }
};

TEST(CopyItemWithResolutions, MergeSkipsChosenEntryAndCopiesTheRest) {
  MergeFixture f;
  uint32_t skipped = 0;
  auto map = choices({{f.dir / "dst/A/x.txt", "skip"}});
  // The clash of the two A folders needs no choice: real folders are merged, and only x.txt is
  // looked up.
  ASSERT_TRUE(copy_item_with_resolutions(f.dir / "src/A", f.dir / "dst/A", map, skipped));
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(read_file(f.dir / "dst/A/x.txt"), "old x");
  EXPECT_EQ(read_file(f.dir / "dst/A/y.txt"), "y");
  EXPECT_EQ(read_file(f.dir / "dst/A/sub/z.txt"), "z");
  // This name would appear if the stored choice had been missed and the default used instead.
  EXPECT_FALSE(stdfs::exists(f.dir / "dst/A/x (1).txt"));
  EXPECT_TRUE(stdfs::exists(f.dir / "src/A/x.txt"));
}

TEST(CopyItemWithResolutions, MissingChoiceKeepsBoth) {
  MergeFixture f;
  uint32_t skipped = 0;
  // The map is not empty, but its path clashes with nothing; a choice for one path must not leak
  // to another.
  auto map = choices({{f.dir / "dst/A/other.txt", "replace"}});
  ASSERT_TRUE(copy_item_with_resolutions(f.dir / "src/A", f.dir / "dst/A", map, skipped));
  // Keeping both is a completed copy and does not count as skipped.
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(read_file(f.dir / "dst/A/x.txt"), "old x");
  EXPECT_EQ(read_file(f.dir / "dst/A/x (1).txt"), "new x");
}

TEST(CopyItemWithResolutions, ReplaceOverwritesPlainFileInPlaceAndRemovesOthersFirst) {
  // A second name of the old target shows whether the file was written in place.
  struct Case {
    const char* name;
    void (*make_target)(const TempDir&);
    // "new" means the old file was written in place, as its second name shares the data. "old"
    // means the target was removed and a fresh file made.
    const char* second_name_reads;
  };
  const Case cases[] = {
      {"plain file",
       [](const TempDir& d) {
         // Longer than the new content, so a write that did not cut the file would leave a tail
         // behind.
         write_file(d / "dst/f.txt", "old content, longer");
         stdfs::create_hard_link(d / "dst/f.txt", d / "alias.txt");
       },
       "new"},
      {"folder",
       [](const TempDir& d) {
         // A folder stands at the path of the file to be copied, so the whole folder has to go
         // first.
         write_file(d / "dst/f.txt/inner.txt", "old");
         stdfs::create_hard_link(d / "dst/f.txt/inner.txt", d / "alias.txt");
       },
       "old"},
      {"link to a file",
       [](const TempDir& d) {
         // The link points at this file; a copy written through the link would change it to "new".
         write_file(d / "alias.txt", "old");
         // create_symlink makes no folders, so dst has to exist before it.
         stdfs::create_directories(d / "dst");
         stdfs::create_symlink(d / "alias.txt", d / "dst/f.txt");
       },
       "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "f.txt", "new");
    c.make_target(dir);
    uint32_t skipped = 0;
    auto map = choices({{dir / "dst/f.txt", "replace"}});
    ASSERT_TRUE(copy_item_with_resolutions(dir / "f.txt", dir / "dst/f.txt", map, skipped));
    // symlink_status does not follow links, so this fails if the link is still there, even when it
    // leads to a regular file.
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(dir / "dst/f.txt")));
    EXPECT_EQ(read_file(dir / "dst/f.txt"), "new");
    EXPECT_EQ(read_file(dir / "alias.txt"), c.second_name_reads);
  }
}

TEST(CopyItemWithResolutions, CopyOntoItself) {
  TempDir dir;
  write_file(dir / "D/a.txt", "a");
  write_file(dir / "D/F/b.txt", "b");
  // Shared by all the steps below; only the "skip" step may raise it.
  uint32_t skipped = 0;

  // Replacing a file with itself leaves it as it is, without a copy beside it.
  ASSERT_TRUE(copy_item_with_resolutions(dir / "D/a.txt", dir / "D/a.txt", choices({{dir / "D/a.txt", "replace"}}),
                                         skipped));
  EXPECT_EQ(read_file(dir / "D/a.txt"), "a");
  EXPECT_FALSE(stdfs::exists(dir / "D/a (1).txt"));

  ASSERT_TRUE(copy_item_with_resolutions(dir / "D/a.txt", dir / "D/a.txt", choices({{dir / "D/a.txt", "skip"}}),
                                         skipped));
  EXPECT_EQ(skipped, 1u);

  // Without a choice the same call makes a sibling copy.
  ASSERT_TRUE(copy_item_with_resolutions(dir / "D/a.txt", dir / "D/a.txt", choices({}), skipped));
  EXPECT_EQ(read_file(dir / "D/a (1).txt"), "a");

  // A folder onto itself walks its entries onto themselves.
  ASSERT_TRUE(copy_item_with_resolutions(dir / "D/F", dir / "D/F", choices({}), skipped));
  // One copy only: the names were read before the first was made, so "b (1).txt" is not met as a
  // new entry.
  EXPECT_EQ(read_file(dir / "D/F/b (1).txt"), "b");
  // The free name goes to the entry, not to the folder that holds it.
  EXPECT_FALSE(stdfs::exists(dir / "D/F (1)"));
}

TEST(CopyItemWithResolutions, ReplaceRefusedWhenTargetContainsSource) {
  TempDir dir;
  write_file(dir / "D/T/x.txt", "x");
  uint32_t skipped = 0;
  // Replacing D/T would first delete the folder that holds the source file.
  auto done = copy_item_with_resolutions(dir / "D/T/x.txt", dir / "D/T", choices({{dir / "D/T", "replace"}}), skipped);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            "Cannot replace " + (dir / "D/T") + ": it is or contains the item being transferred");
  // The refusal has to come before the removal, so the source is still readable.
  EXPECT_EQ(read_file(dir / "D/T/x.txt"), "x");
}

TEST(CopyItemWithResolutions, FolderIntoItselfIsRefused) {
  TempDir dir;
  write_file(dir / "A/sub/x.txt", "x");
  uint32_t skipped = 0;
  // Two depths: the first target's parent, A/sub, lies inside the source, and the second one's
  // parent is the source itself.
  for (std::string target : {dir / "A/sub/A", dir / "A/A"}) {
    auto done = copy_item_with_resolutions(dir / "A", target, choices({}), skipped);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, (dir / "A") + ": Cannot copy a folder into itself");
    // Nothing was created, so the check ran before the walk.
    EXPECT_FALSE(stdfs::exists(target));
  }
  // The contents variant tests the target folder itself, since the entries would land directly in
  // A/sub.
  auto done = copy_folder_contents_with_resolutions(dir / "A", dir / "A/sub", choices({}), skipped);
  ASSERT_FALSE(done);
}

TEST(CopyItemWithResolutions, CancelFlagStopsBeforeNextEntry) {
  MergeFixture f;
  // Set before the start, so the walk stops at its first check, ahead of any entry.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  install_cancel_flag(flag);
  uint32_t skipped = 0;
  auto done = copy_item_with_resolutions(f.dir / "src/A", f.dir / "dst/A", choices({}), skipped);
  // Cleared before the assertions: a failed ASSERT leaves the function at once, and the flag would
  // stay installed on this thread for later tests.
  clear_cancel_flag();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "Operation cancelled");
  // y.txt clashes with nothing, so only the cancel can have kept it from being copied.
  EXPECT_FALSE(stdfs::exists(f.dir / "dst/A/y.txt"));
}

TEST(MoveItemWithResolutions, MergeRemovesEmptiedSourceOrKeepsSkippedEntry) {
  {
    MergeFixture f;
    uint32_t skipped = 0;
    std::vector<MovedPath> moved;
    auto map = choices({{f.dir / "dst/A/x.txt", "replace"}});
    ASSERT_TRUE(move_item_with_resolutions(f.dir / "src/A", f.dir / "dst/A", map, skipped, moved));
    // Every entry left the source, so the emptied folder was removed too.
    EXPECT_FALSE(stdfs::exists(f.dir / "src/A"));
    EXPECT_EQ(read_file(f.dir / "dst/A/x.txt"), "new x");
    EXPECT_EQ(read_file(f.dir / "dst/A/sub/z.txt"), "z");
    // A replaced entry lands at its expected path; only free names are reported.
    EXPECT_TRUE(moved.empty());
  }
  {
    MergeFixture f;
    uint32_t skipped = 0;
    std::vector<MovedPath> moved;
    auto map = choices({{f.dir / "dst/A/x.txt", "skip"}});
    ASSERT_TRUE(move_item_with_resolutions(f.dir / "src/A", f.dir / "dst/A", map, skipped, moved));
    EXPECT_EQ(skipped, 1u);
    // The skipped file stays, and with it the source folder, although y.txt next to it has been
    // moved.
    EXPECT_EQ(read_file(f.dir / "src/A/x.txt"), "new x");
    EXPECT_FALSE(stdfs::exists(f.dir / "src/A/y.txt"));
    EXPECT_EQ(read_file(f.dir / "dst/A/x.txt"), "old x");
    EXPECT_TRUE(moved.empty());
  }
}

TEST(MoveItemWithResolutions, KeepBothRecordsMovedPathFreeTargetRecordsNothing) {
  TempDir dir;
  write_file(dir / "src/f.txt", "new");
  write_file(dir / "src/g.txt", "g");
  write_file(dir / "dst/f.txt", "old");
  uint32_t skipped = 0;
  std::vector<MovedPath> moved;
  ASSERT_TRUE(move_item_with_resolutions(dir / "src/f.txt", dir / "dst/f.txt", choices({}), skipped, moved));
  ASSERT_TRUE(move_item_with_resolutions(dir / "src/g.txt", dir / "dst/g.txt", choices({}), skipped, moved));
  // Only f.txt met a clash and took a free name. g.txt landed where it was asked to, so it leaves
  // no pair.
  EXPECT_EQ(pairs(moved), (Pairs{{dir / "src/f.txt", dir / "dst/f (1).txt"}}));
  EXPECT_EQ(read_file(dir / "dst/f (1).txt"), "new");
  EXPECT_EQ(read_file(dir / "dst/g.txt"), "g");
  EXPECT_FALSE(stdfs::exists(dir / "src/f.txt"));
}

// Moves obey the same containment rule as copies: taking D/T away would take x.txt with it.
TEST(MoveItemWithResolutions, ReplaceRefusedWhenTargetContainsSource) {
  TempDir dir;
  write_file(dir / "D/T/x.txt", "x");
  uint32_t skipped = 0;
  std::vector<MovedPath> moved;
  auto done = move_item_with_resolutions(dir / "D/T/x.txt", dir / "D/T", choices({{dir / "D/T", "replace"}}), skipped,
                                         moved);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            "Cannot replace " + (dir / "D/T") + ": it is or contains the item being transferred");
  // A missing source fails before the target or the choices are looked at.
  auto missing = move_item_with_resolutions(dir / "nope", dir / "D/nope", choices({}), skipped, moved);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Source path does not exist: " + (dir / "nope"));
}

}  // namespace
}  // namespace nolvo::file_operations
