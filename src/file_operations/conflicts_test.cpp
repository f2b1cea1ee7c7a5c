/*
 * Builds small source and destination trees in temporary folders, runs the conflict search or the
 * archive variant on them and checks the records that come back. Between them the tests cover file
 * against file, merged folders, folder against file, links, times before 1970 and a folder that
 * meets itself. Some compare the whole JSON text, which also fixes the order of the keys. One test
 * checks the path text helper alone, without touching the disk.
 */
#include "src/file_operations/conflicts.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Sets the modification time of `path` to `seconds` + `nanos` since 1970.
void set_mtime(const std::string& path, int64_t seconds, long nanos) {
  // UTIME_OMIT leaves the access time as it is. With AT_SYMLINK_NOFOLLOW a link given as `path`
  // would get the new time itself, not its target.
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Keeps the order of the list. Callers that gather records from a folder walk sort the result
// before comparing, because a directory listing has no promised order.
std::vector<std::string> relative_paths(const std::vector<TransferConflict>& list) {
  std::vector<std::string> out;
  for (const TransferConflict& c : list) out.push_back(c.relative_path);
  return out;
}

// Covers the early exits of the job: a destination that is a file, one that is missing, and
// sources that are skipped. The file dst/a.txt exists so that the empty results come from those
// exits and not from the lack of a clash.
TEST(Conflicts, DestinationThatIsNoFolderGivesNothing) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "dst.txt", "x");
  stdfs::create_directories(dir / "dst");
  write_file(dir / "dst/a.txt", "y");
  EXPECT_TRUE(find_conflicts_job({dir / "src/a.txt"}, dir / "dst.txt").empty());
  EXPECT_TRUE(find_conflicts_job({dir / "src/a.txt"}, dir / "missing").empty());
  // The two sources leave by different ways: gone.txt has a name but classifies as missing, while
  // "/" has no final name and is skipped before the walk.
  EXPECT_TRUE(find_conflicts_job({dir / "src/gone.txt", "/"}, dir / "dst").empty());
  // A link to the folder counts as the folder.
  stdfs::create_directory_symlink(dir / "dst", dir / "dst-link");
  // The destination is checked with links followed, and the joined path dst-link/a.txt then
  // reaches the existing dst/a.txt.
  EXPECT_EQ(find_conflicts_job({dir / "src/a.txt"}, dir / "dst-link").size(), 1u);
}

// The plain case, in which both sides are files and no field is null.
TEST(Conflicts, FileAgainstFileHasSizesAndTimes) {
  TempDir dir;
  write_file(dir / "src/a.txt", "abc");
  write_file(dir / "dst/a.txt", "hello");
  set_mtime(dir / "src/a.txt", 1'700'000'000, 123'456'789);
  // 999'999 ns is just short of one millisecond, so the expected time ends in 000. A conversion
  // that rounded up would give 001.
  set_mtime(dir / "dst/a.txt", 1'600'000'000, 999'999);
  auto list = find_conflicts_job({dir / "src/a.txt"}, dir / "dst");
  ASSERT_EQ(list.size(), 1u);
  // Comparing the dumped text checks key order and number format as well as the values.
  EXPECT_EQ(OrderedJson(list[0]).dump(),
            OrderedJson({{"source_path", dir / "src/a.txt"},
                         {"source_name", "a.txt"},
                         {"source_is_dir", false},
                         {"source_size", 3},
                         {"source_modified_ms", 1'700'000'000'123},
                         {"destination_path", dir / "dst/a.txt"},
                         {"destination_is_dir", false},
                         {"destination_size", 5},
                         {"destination_modified_ms", 1'600'000'000'000},
                         {"relative_path", "a.txt"},
                         {"replace_removes_source", false}})
                .dump());
}

// Folders on both sides yield no record of their own, and names found on one side only yield none
// either. The files that clash have equal contents, which shows that presence alone makes a
// conflict.
TEST(Conflicts, MergedFoldersReportOnlyTheFilesInside) {
  TempDir dir;
  write_file(dir / "src/photos/x.jpg", "1");
  write_file(dir / "src/photos/sub/y.jpg", "22");
  write_file(dir / "src/photos/only-here.jpg", "3");
  write_file(dir / "dst/photos/x.jpg", "1");
  write_file(dir / "dst/photos/sub/y.jpg", "22");
  write_file(dir / "dst/photos/only-there.jpg", "4");
  auto list = find_conflicts_job({dir / "src/photos"}, dir / "dst");
  std::vector<std::string> got = relative_paths(list);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"photos/sub/y.jpg", "photos/x.jpg"}));
  // Goes through the JSON form of each record found during the walk, so the key list is checked
  // for nested files as well as for top ones.
  for (const TransferConflict& c : list) {
    OrderedJson j = c;
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"source_path", "source_name", "source_is_dir", "source_size",
                                              "source_modified_ms", "destination_path", "destination_is_dir",
                                              "destination_size", "destination_modified_ms", "relative_path",
                                              "replace_removes_source"}));
    // `/` binds before `+`, so the relative path is appended to the finished "src/" path. Both
    // full paths must therefore end in the same relative path.
    EXPECT_EQ(c.source_path, dir / "src/" + c.relative_path);
    EXPECT_EQ(c.destination_path, dir / "dst/" + c.relative_path);
  }
}

// Sets up three pairs whose two sides differ in kind. Each must give exactly one record, although
// docs, elsewhere and dst/linked hold an in.txt that a descent could have reached.
TEST(Conflicts, FolderAgainstFileAndLinksAreNotDescended) {
  TempDir dir;
  stdfs::create_directories(dir / "src/docs");
  write_file(dir / "src/docs/in.txt", "x");
  write_file(dir / "dst/docs", "12345");
  write_file(dir / "src/notes.txt", "abc");
  stdfs::create_directories(dir / "dst/notes.txt");
  stdfs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere/in.txt", "x");
  stdfs::create_directory_symlink(dir / "elsewhere", dir / "src/linked");
  stdfs::create_directories(dir / "dst/linked");
  write_file(dir / "dst/linked/in.txt", "y");

  struct Case {
    std::string name;
    bool source_is_dir, destination_is_dir;
    std::optional<uint64_t> source_size, destination_size;
  };
  // docs is a folder against a 5-byte file, so only the destination has a size; notes.txt is the
  // reverse with 3 bytes. linked is a link to a folder against a real folder, and as neither side
  // resolves to a regular file, both sizes are null.
  const Case cases[] = {
      {"docs", true, false, std::nullopt, 5},
      {"notes.txt", false, true, 3, std::nullopt},
      {"linked", false, true, std::nullopt, std::nullopt},  // a link to a folder is no file
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto list = find_conflicts_job({dir / "src/" + k.name}, dir / "dst");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].relative_path, k.name);
    EXPECT_EQ(list[0].source_is_dir, k.source_is_dir);
    EXPECT_EQ(list[0].destination_is_dir, k.destination_is_dir);
    EXPECT_EQ(list[0].source_size, k.source_size);
    EXPECT_EQ(list[0].destination_size, k.destination_size);
    // Times are filled in only when neither side is a real folder, so they stay null for all three
    // cases.
    EXPECT_EQ(list[0].source_modified_ms, std::nullopt);
    EXPECT_EQ(list[0].destination_modified_ms, std::nullopt);
  }
}

// A link to a folder is no folder here, but what it reaches is one: its size reads 0, as a
// folder's does, not the size the file system gives the folder's own entry table.
TEST(Conflicts, FolderReachedThroughALinkHasSizeZero) {
  TempDir dir;
  stdfs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere/in.txt", "x");
  stdfs::create_directories(dir / "src");
  stdfs::create_directory_symlink(dir / "elsewhere", dir / "src/linked");
  write_file(dir / "dst/linked", "12345");
  auto list = find_conflicts_job({dir / "src/linked"}, dir / "dst");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].source_is_dir);
  // Both sides classify as no folder, so the branch that follows links runs. It reads the folder
  // behind the link, and its size is given as 0 instead of null.
  EXPECT_EQ(list[0].source_size, 0u);
  EXPECT_EQ(list[0].destination_size, 5u);
  EXPECT_TRUE(list[0].source_modified_ms.has_value());

  stdfs::create_directory_symlink(dir / "elsewhere", dir / "out-link");
  // The archive variant must agree with the walk: the output is judged a link, so a size is filled
  // in, and the size comes from the folder it reaches.
  TransferConflict c = archive_entry_conflict(dir / "a.zip", "out-link", false, 3, dir / "out-link");
  EXPECT_FALSE(c.destination_is_dir);
  EXPECT_EQ(c.destination_size, 0u);
  EXPECT_TRUE(c.destination_modified_ms.has_value());
}

// A time before the epoch must not wrap round to a huge number, and must not cost the record its
// size or the other side's time.
TEST(Conflicts, TimeBefore1970IsNull) {
  TempDir dir;
  write_file(dir / "src/old.txt", "a");
  write_file(dir / "dst/old.txt", "b");
  // One day before the epoch, since a day has 86'400 seconds.
  set_mtime(dir / "src/old.txt", -86400, 0);
  auto list = find_conflicts_job({dir / "src/old.txt"}, dir / "dst");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source_modified_ms, std::nullopt);
  EXPECT_EQ(list[0].source_size, 1u);
  EXPECT_TRUE(list[0].destination_modified_ms.has_value());
}

// Copying the folder `a` into its own parent makes source and destination the same path. The walk
// merges the folder with itself, so each file inside clashes with itself and replacing it would
// delete the source.
TEST(Conflicts, FolderMeetingItselfRemovesTheSource) {
  TempDir dir;
  write_file(dir / "a/one.txt", "1");
  write_file(dir / "a/deep/two.txt", "2");
  auto list = find_conflicts_job({dir / "a"}, dir.path());
  std::vector<std::string> got = relative_paths(list);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a/deep/two.txt", "a/one.txt"}));
  for (const TransferConflict& c : list) EXPECT_TRUE(c.replace_removes_source) << c.relative_path;
}

// Checks the record of an entry written to a file, then of one written to a folder. The entry's
// size of 42 comes straight from the argument, while 6 is read from the file on disk.
TEST(Conflicts, ArchiveEntry) {
  TempDir dir;
  write_file(dir / "a.zip", "zip");
  write_file(dir / "out/docs/readme.txt", "hello!");
  // 1'000 s is 1'000'000 ms and 5'000'000 ns adds 5, which gives the 1'000'005 expected below.
  set_mtime(dir / "out/docs/readme.txt", 1'000, 5'000'000);
  TransferConflict c =
      archive_entry_conflict(dir / "a.zip", "docs/readme.txt", false, 42, dir / "out/docs/readme.txt");
  EXPECT_EQ(OrderedJson(c).dump(), OrderedJson({{"source_path", dir / "a.zip/docs/readme.txt"},
                                                {"source_name", "readme.txt"},
                                                {"source_is_dir", false},
                                                {"source_size", 42},
                                                {"source_modified_ms", nullptr},
                                                {"destination_path", dir / "out/docs/readme.txt"},
                                                {"destination_is_dir", false},
                                                {"destination_size", 6},
                                                {"destination_modified_ms", 1'000'005},
                                                {"relative_path", "docs/readme.txt"},
                                                {"replace_removes_source", false}})
                                       .dump());

  // A folder output has a time but no size; an output holding the archive would delete it.
  c = archive_entry_conflict(dir / "out/docs/a.zip", "docs", true, std::nullopt, dir / "out/docs");
  EXPECT_TRUE(c.destination_is_dir);
  EXPECT_EQ(c.destination_size, std::nullopt);
  EXPECT_TRUE(c.destination_modified_ms.has_value());
  // The archive named here is not on disk. Its comparison path is built from its existing parent
  // folder and its name, which still places it inside out/docs.
  EXPECT_TRUE(c.replace_removes_source);
  EXPECT_EQ(c.source_name, "docs");
}

// The policy is passed explicitly, so both outcomes are checked on whichever platform runs the
// test. A backslash is a separator under the Windows policy and an ordinary character in a name
// under the Posix one.
TEST(Conflicts, RelativePathTextByPolicy) {
  EXPECT_EQ(relative_path_text("docs\\readme.txt", PathPolicy::Windows), "docs/readme.txt");
  EXPECT_EQ(relative_path_text("docs\\readme.txt", PathPolicy::Posix), "docs\\readme.txt");
}

TEST(Conflicts, InvalidUtf8NamesBecomeReplacementCharacters) {
  TempDir dir;
  // The byte 0xff cannot occur in valid UTF-8, yet the files must still be found, so the search
  // itself has to work on raw bytes.
  const std::string name = "bad\xff.txt";
  write_file(dir / "src/" + name, "a");
  write_file(dir / "dst/" + name, "b");
  auto list = find_conflicts_job({dir / "src/" + name}, dir / "dst");
  ASSERT_EQ(list.size(), 1u);
  OrderedJson j = list[0];
  // The three bytes ef bf bd are U+FFFD in UTF-8; the single bad byte becomes one such character.
  EXPECT_EQ(j["source_name"], "bad\xef\xbf\xbd.txt");
  EXPECT_EQ(j["relative_path"], "bad\xef\xbf\xbd.txt");
}

}  // namespace
}  // namespace nolvo::file_operations
