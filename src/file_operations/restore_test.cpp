/*
 * Checks the restore functions in two ways. The first tests trash and restore real files, with the
 * trash placed in a temporary data folder that has to be set up before anything is moved there.
 * The last two need no files: they run the selection over invented entries and compare keys as
 * text.
 */
#include "src/file_operations/restore.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

namespace stdfs = std::filesystem;
using platform::TrashEntry;
using testing::TempDir;
using testing::write_file;

// Points XDG_DATA_HOME at a temporary folder for one test.
struct ScopedDataHome : testing::ScopedEnv {
  explicit ScopedDataHome(const std::string& dir) : ScopedEnv("XDG_DATA_HOME", dir) {}
};

// The items in the trash that came from below `dir`.
std::vector<TrashEntry> trashed_from(const std::string& dir) {
  std::vector<TrashEntry> out;
  auto listed = platform::list_trash();
  EXPECT_TRUE(listed.has_value());
  if (!listed) return out;
  // The added "/" keeps out neighbours that merely share the prefix: for /tmp/a it rejects
  // /tmp/ab/x.
  for (const TrashEntry& e : *listed)
    if (e.original_path.starts_with(dir + "/")) out.push_back(e);
  return out;
}

// Builds an entry for the selection cases, which tell items apart by `name` because several share
// one original path.
TrashEntry entry(std::string original, int64_t time, int64_t mtime_ns, std::string name) {
  TrashEntry e;
  e.trash_dir = "/trash";
  e.name = std::move(name);
  e.original_path = std::move(original);
  e.deletion_time = time;
  e.info_mtime_ns = mtime_ns;
  return e;
}

TEST(Restore, LaterDeletionComesBack) {
  TempDir dir;
  ScopedDataHome home(dir / "data");
  stdfs::create_directories(dir / "data");
  const std::string path = dir / "D/report.txt";
  write_file(path, "first");
  ASSERT_TRUE(platform::move_to_trash(path).has_value());
  write_file(path, "second");
  ASSERT_TRUE(platform::move_to_trash(path).has_value());
  // Both deletions may carry the same second; info_mtime_ns then decides which one comes back.
  ASSERT_EQ(trashed_from(dir.path()).size(), 2u);

  ASSERT_TRUE(restore_trashed_paths({path}).has_value());
  EXPECT_EQ(testing::read_file(path), "second");
  auto left = trashed_from(dir.path());
  ASSERT_EQ(left.size(), 1u);
  // The older item has to stay in the trash with its content, not be dropped along with the newer
  // one.
  EXPECT_EQ(testing::read_file(left[0].trash_dir + "/files/" + left[0].name), "first");

  // Occupied again: refused before the Recycle Bin is even looked at, though it holds an item.
  EXPECT_EQ(restore_trashed_paths({path}).error().message, "Path already exists: " + path);
  EXPECT_EQ(testing::read_file(path), "second");

  // The folder it came from is made again when it is gone.
  stdfs::remove_all(dir / "D");
  // The newer item has left the trash, so the older one is now the latest for this path.
  ASSERT_TRUE(restore_trashed_paths({path}).has_value());
  EXPECT_EQ(testing::read_file(path), "first");
  EXPECT_TRUE(trashed_from(dir.path()).empty());
}

TEST(Restore, AllOrNothing) {
  TempDir dir;
  ScopedDataHome home(dir / "data");
  stdfs::create_directories(dir / "data");
  write_file(dir / "a.txt", "a");
  write_file(dir / "b.txt", "b");
  ASSERT_TRUE(platform::move_to_trash(dir / "a.txt").has_value());
  ASSERT_TRUE(platform::move_to_trash(dir / "b.txt").has_value());

  // a.txt alone could be restored, but the selection fails on c.txt before any item is handed on.
  EXPECT_EQ(restore_trashed_paths({dir / "a.txt", dir / "c.txt"}).error().message,
            "Not found in the trash: " + dir / "c.txt");
  // The first mention takes the only item, so the second finds none left.
  EXPECT_EQ(restore_trashed_paths({dir / "a.txt", dir / "a.txt"}).error().message,
            "Not found in the trash: " + dir / "a.txt");
  // Nothing exists at this path, so it passes the occupied check; the key keeps the slash and
  // matches no item.
  EXPECT_EQ(restore_trashed_paths({dir / "a.txt/"}).error().message, "Not found in the trash: " + dir / "a.txt/");
  // After three refused calls both items are still in the trash.
  EXPECT_EQ(trashed_from(dir.path()).size(), 2u);
  EXPECT_FALSE(stdfs::exists(dir / "a.txt"));

  // With no paths the trash is still listed, but nothing is selected or restored, and that counts
  // as success.
  EXPECT_TRUE(restore_trashed_paths({}).has_value());
  // Named in the opposite order to the deletions; each file still gets its own content back.
  ASSERT_TRUE(restore_trashed_paths({dir / "b.txt", dir / "a.txt"}).has_value());
  EXPECT_EQ(testing::read_file(dir / "a.txt"), "a");
  EXPECT_EQ(testing::read_file(dir / "b.txt"), "b");
}

TEST(Restore, RestoreNeverReplaces) {
  TempDir dir;
  ScopedDataHome home(dir / "data");
  stdfs::create_directories(dir / "data");
  write_file(dir / "a.txt", "old");
  write_file(dir / "b.txt", "b");
  auto a = platform::move_to_trash(dir / "a.txt");
  auto b = platform::move_to_trash(dir / "b.txt");
  // Each result holds the trashed entry, which goes straight to restore_trashed_entries without a
  // listing.
  ASSERT_TRUE(a && b);
  write_file(dir / "a.txt", "new");  // taken by the time the restore runs

  // b.txt comes first and its path is free, so it would be back already if the collision on a.txt
  // showed up only during the restore.
  EXPECT_EQ(restore_trashed_entries({*b, *a}).error().message,
            "Could not complete the trash operation (collision at " + dir / "a.txt" + ").");
  EXPECT_EQ(testing::read_file(dir / "a.txt"), "new");
  EXPECT_FALSE(stdfs::exists(dir / "b.txt"));  // checked before anything moved

  // The path is free, so only the duplicate check can refuse this list.
  EXPECT_EQ(restore_trashed_entries({*b, *b}).error().message,
            "Could not complete the trash operation (duplicate item at " + dir / "b.txt" + ").");
  EXPECT_FALSE(stdfs::exists(dir / "b.txt"));
}

TEST(Restore, Selection) {
  // Listing order is oldest first, as the trash lists; the cases also shuffle it.
  const std::vector<TrashEntry> items = {
      entry("/d/report.txt", 100, 5, "r1"), entry("/d/report.txt", 300, 1, "r3"),
      entry("/d/report.txt", 200, 9, "r2"), entry("/d/same.txt", 50, 7, "s1"),
      entry("/d/same.txt", 50, 7, "s2"),    entry("/d/tie.txt", 50, 1, "t1"),
      entry("/d/tie.txt", 50, 2, "t2"),     entry("/d/folder", 1, 0, "f"),
      entry("C:\\Data\\report.txt", 1, 0, "w"),
  };
  // An empty `error` means success, so the last case, with no names either, expects an empty
  // selection.
  struct Case {
    std::vector<std::string> paths;
    platform::PathPolicy policy;
    std::vector<std::string> names;  // chosen items; empty with `error`
    std::string error;
  };
  // r3 wins with time 300 although its mtime of 1 is the lowest of the three: the mtime counts
  // only between equal deletion times.
  const Case cases[] = {
      {{"/d/report.txt"}, PathPolicy::Posix, {"r3"}, ""},
      {{"/d/same.txt"}, PathPolicy::Posix, {"s1"}, ""},  // equal times: the first listed stays
      {{"/d/tie.txt"}, PathPolicy::Posix, {"t2"}, ""},   // same second: the later info file
      {{"/d/folder", "/d/report.txt"}, PathPolicy::Posix, {"f", "r3"}, ""},
      {{"/d/folder/"}, PathPolicy::Posix, {}, "Not found in the trash: /d/folder/"},
      {{"/d/report.txt", "/d/report.txt"}, PathPolicy::Posix, {}, "Not found in the trash: /d/report.txt"},
      {{"/d/REPORT.TXT"}, PathPolicy::Posix, {}, "Not found in the trash: /d/REPORT.TXT"},
      {{"c:\\data\\REPORT.TXT"}, PathPolicy::Windows, {"w"}, ""},
      {{"C:/Data/report.txt", "c:\\data\\report.txt"}, PathPolicy::Windows, {}, "Not found in the trash: c:\\data\\report.txt"},
      {{}, PathPolicy::Posix, {}, ""},
  };
  for (const Case& c : cases) {
    // The case without paths has no first element to show.
    SCOPED_TRACE(c.paths.empty() ? "(none)" : c.paths[0]);
    auto selected = select_trashed_items(c.paths, items, c.policy);
    if (!c.error.empty()) {
      // Stops here on an unexpected success, since error() may only be read from a failed result.
      ASSERT_FALSE(selected.has_value());
      EXPECT_EQ(selected.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(selected.has_value()) << selected.error().message;
    std::vector<std::string> names;
    for (const TrashEntry& e : *selected) names.push_back(e.name);
    // Compares order as well: the items must follow the requested paths, not the listing.
    EXPECT_EQ(names, c.names);
  }
}

TEST(Restore, Keys) {
  // Lower-casing reaches beyond ASCII: Ä becomes ä.
  EXPECT_EQ(recycle_bin_key("C:\\Data\\ÄRGER.txt", PathPolicy::Windows), "c:/data/ärger.txt");
  // Under Posix both the capitals and the backslash stay.
  EXPECT_EQ(recycle_bin_key("/Data/a\\B.txt", PathPolicy::Posix), "/Data/a\\B.txt");
  // Dot segments and repeated slashes are kept, so only the same spelling matches.
  EXPECT_EQ(recycle_bin_key("/d/./x//", PathPolicy::Posix), "/d/./x//");
  // A lone 0xff is not valid UTF-8 and becomes the three bytes of U+FFFD.
  EXPECT_EQ(recycle_bin_key("/d/\xff", PathPolicy::Posix), "/d/\xef\xbf\xbd");
}

}  // namespace
}  // namespace nolvo::file_operations
