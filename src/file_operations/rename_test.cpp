/*
 * Exercises renaming on real temporary folders, comparing both the answer and the names left on
 * disk. Two kinds of wrapper are put in front of the real file system: CaseKeepingFs pretends to
 * accept case-only renames and records the calls, and FaultyFileSystem fails chosen calls or
 * paths. Stacked, they drive the detour through each of its failures. A wrapper must be installed
 * with ScopedFileSystem before the call under test, because that code asks for the current file
 * system itself. Several tests store names that differ only in case side by side, so the temporary
 * folder has to be on a case-sensitive file system.
 */
#include "src/file_operations/rename.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/faulty_fs.hpp"
#include "platform/forwarding_fs.hpp"
#include "platform/fs.hpp"
#include "src/file_operations/test_results.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

namespace stdfs = std::filesystem;
using platform::FsCall;
using testing::TempDir;
using testing::write_file;

// Directory order is unspecified, so the names are sorted by bytes. Expected lists must follow
// that order: "Report.txt" comes before "report.txt", as upper-case ASCII letters sort first.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file system that, like some Windows file systems, accepts a rename that only changes the
// case of the name but keeps the old name. Other calls reach the real file system; renames are
// recorded.
class CaseKeepingFs final : public platform::ForwardingFileSystem {
 public:
  // Keeps the paths as they were passed, not as resolve finds them, so the tests can check what
  // the code under test asked for.
  struct Call {
    std::string from, to;
    platform::RenameMode mode;
  };

  CaseKeepingFs() : ForwardingFileSystem(platform::real_fs()) {}

  // Names are looked up ignoring case, as on such a file system.
  platform::SysResult<void> rename(std::string_view from, std::string_view to, platform::RenameMode mode) override {
    // Recorded before the outcome is known, so a rename that changes nothing on disk counts too.
    calls.push_back({std::string(from), std::string(to), mode});
    std::string stored = resolve(from);
    std::string a = stdfs::path(stored).filename().string(), b = stdfs::path(to).filename().string();
    // For report.txt to Report.txt the names differ but are equal ignoring case: success is
    // reported and nothing moves. A temporary name differs in more than case, so the move to it
    // and the one from it to Report.txt are really carried out, which is how the detour gets the
    // new case stored.
    if (a != b && names_equal_ignoring_case(a, b)) return {};
    return real().rename(stored, to, mode);
  }

  std::vector<Call> calls;

 private:
  static platform::FileSystem& real() { return platform::real_fs(); }

  static std::string resolve(std::string_view path) {
    // The path as given wins if it exists. Otherwise an entry equal ignoring case stands in, as
    // when Report.txt is asked for while the disk still holds report.txt.
    if (real().metadata(path, platform::Follow::kNo)) return std::string(path);
    stdfs::path p(path);
    for (const auto& e : stdfs::directory_iterator(p.parent_path()))
      if (names_equal_ignoring_case(e.path().filename().string(), p.filename().string())) return e.path().string();
    // With no match the path goes on unchanged, and the real rename reports the error.
    return std::string(path);
  }
};

// Each case gets a fresh folder, and the names on disk are compared after refusals too, so a
// refused rename that had moved something would show.
TEST(Rename, Cases) {
  struct Case {
    std::string what;
    std::vector<std::string> files;  // made before the rename
    std::string source, new_name;
    std::string expected;                 // the answer as JSON; "{dir}" stands for the folder
    std::vector<std::string> afterwards;  // the folder's names afterwards
  };
  const Case cases[] = {
      {"plain", {"a.txt"}, "a.txt", "c.txt", kDone, {"c.txt"}},
      {"case only", {"report.txt"}, "report.txt", "Report.txt", kDone, {"Report.txt"}},
      {"name taken ignoring case",
       {"a.txt", "b.txt"},
       "a.txt",
       "B.txt",
       refused("A file or folder with the name 'B.txt' already exists"),
       {"a.txt", "b.txt"}},
      {"same name",
       {"a.txt"},
       "a.txt",
       "a.txt",
       refused("A file or folder with the name 'a.txt' already exists"),
       {"a.txt"}},
      // Two items whose names differ in case only: the rename must not replace the other one.
      {"other case is another item",
       {"report.txt", "Report.txt"},
       "report.txt",
       "Report.txt",
       refused("A file or folder with the name 'Report.txt' already exists"),
       {"Report.txt", "report.txt"}},
      {"trailing blank is kept", {"x.txt"}, "x.txt", "y.txt ", kDone, {"y.txt "}},
      {"missing source", {}, "gone.txt", "b.txt", refused("Source path does not exist: {dir}/gone.txt"), {}},
      {"empty name", {"a.txt"}, "a.txt", "", refused("Name cannot be empty"), {"a.txt"}},
      {"separator", {"a.txt"}, "a.txt", "x/y", refused("Name contains invalid path separators"), {"a.txt"}},
      {"dot dot", {"a.txt"}, "a.txt", "..", refused("Invalid name: .."), {"a.txt"}},
      {"unicode case", {"ärger.txt"}, "ärger.txt", "Ärger.txt", kDone, {"Ärger.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const std::string& f : c.files) write_file(dir / f, f);
    FileOperationResult r = rename_item(dir / c.source, c.new_name);
    std::string expected = c.expected;
    // The folder's path is known only at run time, so it is filled in here; 5 is the length of
    // "{dir}".
    if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir.path());
    EXPECT_EQ(json_of(r), expected);
    EXPECT_EQ(listing(dir.path()), c.afterwards);
  }
}

TEST(Rename, FoldersAndLinksAreRenamedAsThemselves) {
  TempDir dir;
  stdfs::create_directories(dir / "photos/inner");
  EXPECT_EQ(json_of(rename_item(dir / "photos", "Photos")), kDone);
  EXPECT_TRUE(stdfs::is_directory(dir / "Photos/inner"));

  write_file(dir / "target.txt", "t");
  stdfs::create_symlink(dir / "target.txt", dir / "link.txt");
  EXPECT_EQ(json_of(rename_item(dir / "link.txt", "Link.txt")), kDone);
  EXPECT_TRUE(stdfs::is_symlink(dir / "Link.txt"));
  // The link must keep what it points to, and the file behind it must neither move nor turn into a
  // link.
  EXPECT_EQ(stdfs::read_symlink(dir / "Link.txt"), dir / "target.txt");
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(dir / "target.txt")));

  // A lookup that follows links fails for this one, so the rename works only because the source is
  // probed as itself.
  stdfs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(json_of(rename_item(dir / "dangling", "still-dangling")), kDone);
  EXPECT_TRUE(stdfs::is_symlink(dir / "still-dangling"));

  // A dangling link occupies its name.
  write_file(dir / "a.txt", "a");
  // Nothing is stored under the exact name Still-Dangling, so probing the target would find it
  // free; the conflict comes from comparing the listed names ignoring case.
  EXPECT_EQ(json_of(rename_item(dir / "a.txt", "Still-Dangling")),
            refused("A file or folder with the name 'Still-Dangling' already exists"));
}

// A link whose name differs from its target's only in case is another item: renaming either to
// the other's name must neither replace the file by the link nor the link by the file.
TEST(Rename, LinkToTheItemUnderTheOtherCaseIsAnotherItem) {
  // The two rounds reach the refusal by different ways. With a listing, decide takes both entries
  // for the item's own name and rename_via_temporary_name refuses; without one, the differing
  // canonical paths make decide report a conflict.
  for (bool listing_fails : {false, true}) {
    SCOPED_TRACE(listing_fails ? "listing fails" : "listing works");
    TempDir dir;
    write_file(dir / "report.txt", "content");
    stdfs::create_symlink("report.txt", dir / "Report.txt");
    platform::FaultyFileSystem faulty(platform::real_fs());
    if (listing_fails) faulty.fail_path(FsCall::kListDir, dir.path(), 5);
    platform::ScopedFileSystem scoped(faulty);
    EXPECT_EQ(json_of(rename_item(dir / "Report.txt", "report.txt")),
              refused("A file or folder with the name 'report.txt' already exists"));
    EXPECT_EQ(json_of(rename_item(dir / "report.txt", "Report.txt")),
              refused("A file or folder with the name 'Report.txt' already exists"));
    EXPECT_EQ(testing::read_file(dir / "report.txt"), "content");
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(dir / "report.txt")));
    EXPECT_TRUE(stdfs::is_symlink(dir / "Report.txt"));
    // Asked while the fault is still in place: with no listing to consult, the answer must be
    // false rather than a guess that the two names are one item.
    EXPECT_FALSE(is_case_only_rename_of_same_item(dir / "Report.txt", dir / "report.txt"));
    EXPECT_FALSE(same_canonical_path(dir / "Report.txt", dir / "report.txt"));
  }
}

// The first two renames report success but leave report.txt listed, so only the detour can store
// the new case. The end result would not show that, hence the check of every recorded call.
TEST(Rename, FileSystemKeepingTheOldCaseTakesTheDetour) {
  TempDir dir;
  write_file(dir / "report.txt", "content");
  CaseKeepingFs keeping;
  FileOperationResult r;
  {
    platform::ScopedFileSystem scoped(keeping);
    r = rename_item(dir / "report.txt", "Report.txt");
  }
  EXPECT_EQ(json_of(r), kDone);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"Report.txt"});
  EXPECT_EQ(testing::read_file(dir / "Report.txt"), "content");

  // A fifth call would mean a second temporary name or a move back. The assertion also guards the
  // indexing below.
  ASSERT_EQ(keeping.calls.size(), 4u);
  const std::string source = dir / "report.txt", target = dir / "Report.txt";
  EXPECT_EQ(keeping.calls[0].from, source);  // the rename that never replaces
  EXPECT_EQ(keeping.calls[0].to, target);
  EXPECT_EQ(keeping.calls[0].mode, platform::RenameMode::NoReplace);
  EXPECT_EQ(keeping.calls[1].to, target);  // the plain attempt
  EXPECT_EQ(keeping.calls[1].mode, platform::RenameMode::Replace);
  const std::string prefix = dir / ".nvx-rename-" + std::to_string(::getpid()) + "-";
  const std::string& temporary = keeping.calls[2].to;
  EXPECT_EQ(keeping.calls[2].from, target);  // where the plain attempt left it
  // Stops the test on a mismatch, because the substring below is cut by the length of this prefix.
  ASSERT_TRUE(temporary.starts_with(prefix)) << temporary;
  EXPECT_TRUE(temporary.ends_with("-0")) << temporary;
  // Cuts out the part between the prefix and the final "-0", whose length is the 2 subtracted
  // here.
  std::string nanos = temporary.substr(prefix.size(), temporary.size() - prefix.size() - 2);
  // The bound has 19 digits, so a present-day clock reading in seconds or milliseconds, with 10 or
  // 13, would fail.
  EXPECT_GT(std::stoull(nanos), 1'600'000'000'000'000'000ull);
  EXPECT_EQ(keeping.calls[3].from, temporary);
  EXPECT_EQ(keeping.calls[3].to, target);
  EXPECT_EQ(keeping.calls[3].mode, platform::RenameMode::NoReplace);
}

// Renames counted on top of the case-keeping file system: 1 never-replacing, 2 plain,
// 3 away to the temporary name, 4 to the target, 5 back to the old name.
TEST(Rename, DetourFailures) {
  struct Case {
    std::string what;
    std::vector<std::tuple<uint64_t, uint32_t, uint64_t>> faults;  // call number, code, times
    std::string error;                                             // "{tmp}" is the temporary path
    // Set when the way back fails too: the item then stays at the temporary path and `final_name`
    // is not used.
    bool left_at_temporary;
    std::string final_name;
    // Ends with the number of the last attempt; empty where the temporary name is not checked.
    std::string temporary_suffix;
  };
  const std::string denied = "Access is denied. (os error 5)";
  const std::string sharing = "The process cannot access the file because it is being used by another process. (os error 32)";
  // Rename calls are numbered from 1. {3, 80, 100} fails calls 3 to 102, which are all hundred
  // attempts the detour allows. {3, 183, 1} fails only the first of them, so the next temporary
  // name ends in "-1" and the rename succeeds.
  const Case cases[] = {
      {"to the target fails, back works", {{4, 5, 1}}, denied, false, "report.txt", "-0"},
      {"both fail",
       {{4, 5, 1}, {5, 32, 1}},
       denied + ". Failed to restore the original name: " + sharing + ". The item is at {tmp}",
       true,
       "",
       "-0"},
      {"away fails", {{3, 5, 1}}, denied, false, "report.txt", ""},
      {"temporary name taken once", {{3, 183, 1}}, "", false, "Report.txt", "-1"},
      {"temporary names all taken", {{3, 80, 100}}, "Could not choose a temporary name for the rename", false,
       "report.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "report.txt", "content");
    CaseKeepingFs keeping;
    // The faults lie over the case-keeping layer, so calls are numbered as the code under test
    // makes them.
    platform::FaultyFileSystem faulty(keeping);
    for (auto [first, code, times] : c.faults) faulty.fail_call(FsCall::kRename, first, code, times);
    FileOperationResult r;
    {
      platform::ScopedFileSystem scoped(faulty);
      r = rename_item(dir / "report.txt", "Report.txt");
    }
    std::string temporary;
    // Later matches overwrite earlier ones, which leaves the last temporary path that was recorded
    // as a destination.
    for (const auto& call : keeping.calls)
      if (call.to.find(".nvx-rename-") != std::string::npos) temporary = call.to;
    if (!c.temporary_suffix.empty()) {
      EXPECT_TRUE(temporary.ends_with(c.temporary_suffix)) << temporary;
    }
    if (c.error.empty()) {
      EXPECT_EQ(json_of(r), kDone);
    } else {
      std::string error = c.error;
      if (auto at = error.find("{tmp}"); at != std::string::npos) error.replace(at, 5, temporary);
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.error, error);
      EXPECT_EQ(r.copied_count, std::nullopt);
      EXPECT_EQ(r.failed_count, 1u);
    }
    if (c.left_at_temporary) {
      // The item is under neither its old nor its new name, so the result has to say where it
      // went.
      ASSERT_EQ(r.moved_paths.size(), 1u);
      EXPECT_EQ(r.moved_paths[0].from, dir / "report.txt");
      EXPECT_EQ(r.moved_paths[0].to, temporary);
      EXPECT_EQ(listing(dir.path()), std::vector<std::string>{stdfs::path(temporary).filename().string()});
    } else {
      // In these cases the item ends under its old or its new name, so there is no stray move to
      // report.
      EXPECT_TRUE(r.moved_paths.empty());
      EXPECT_EQ(listing(dir.path()), std::vector<std::string>{c.final_name});
    }
  }
}

// Without a listing, decide can only probe the paths. c.txt exists and is another item, so it is
// refused. Report.txt and b.txt are not found on a case-sensitive file system, so both renames run
// as plain ones, even the one that changes only the case.
TEST(Rename, FailedListingFallsBackToProbes) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  write_file(dir / "c.txt", "c");
  write_file(dir / "report.txt", "r");
  platform::FaultyFileSystem faulty(platform::real_fs());
  faulty.fail_path(FsCall::kListDir, dir.path(), 5);
  platform::ScopedFileSystem scoped(faulty);
  EXPECT_EQ(json_of(rename_item(dir / "a.txt", "c.txt")),
            refused("A file or folder with the name 'c.txt' already exists"));
  EXPECT_EQ(json_of(rename_item(dir / "report.txt", "Report.txt")), kDone);
  EXPECT_EQ(json_of(rename_item(dir / "a.txt", "b.txt")), kDone);
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"Report.txt", "b.txt", "c.txt"}));
}

TEST(Rename, NamesEqualIgnoringCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // "ΣΟΦΙΑ" needs the full lower-casing, as ASCII folding leaves it alone. "straße" stays unequal
  // to "STRASSE" because lower-casing does not turn "ß" into "ss". The invalid byte 0xff switches
  // folding off for the whole name, so even "A" and "a" after it differ.
  const Case cases[] = {
      {"report.txt", "Report.TXT", true},  {"a.txt", "b.txt", false},   {"Ärger", "ärger", true},
      {"ΣΟΦΙΑ", "σοφια", true},            {"straße", "STRASSE", false}, {"\xff", "\xff", true},
      {"\xff" "A", "\xff" "a", false},     {"a", "a ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Rename, CaseOnlyRenameOfSameItem) {
  TempDir dir;
  write_file(dir / "one.txt", "1");
  write_file(dir / "two.txt", "2");
  write_file(dir / "Two.txt", "2");
  // ONE.txt is not stored, so its canonical path cannot be had; the listing, which holds no entry
  // of that name, gives the answer.
  EXPECT_TRUE(is_case_only_rename_of_same_item(dir / "one.txt", dir / "ONE.txt"));
  EXPECT_FALSE(is_case_only_rename_of_same_item(dir / "one.txt", dir / "one.txt"));
  EXPECT_FALSE(is_case_only_rename_of_same_item(dir / "one.txt", dir / "two.txt"));
  // Both names are stored here, so the entry Two.txt is a second item although the names differ
  // only in case.
  EXPECT_FALSE(is_case_only_rename_of_same_item(dir / "two.txt", dir / "Two.txt"));
  // The same item reached through a link to its folder.
  stdfs::create_directory_symlink(dir.path(), dir / "via");
  EXPECT_TRUE(same_canonical_path(dir / "via/one.txt", dir / "one.txt"));
  EXPECT_FALSE(same_canonical_path(dir / "missing", dir / "missing"));
}

TEST(Rename, FindEntryName) {
  TempDir dir;
  write_file(dir / "Report.txt", "");
  write_file(dir / "notes.TXT", "");
  EXPECT_EQ(find_entry_name(dir.path(), "Report.txt").value(), "Report.txt");
  // The answer is the name as stored, not as asked for, which is how a caller learns that the old
  // case was kept.
  EXPECT_EQ(find_entry_name(dir.path(), "report.txt").value(), "Report.txt");
  // No match is a success holding nothing, while a folder that cannot be listed, as in the next
  // check, is an error.
  EXPECT_EQ(find_entry_name(dir.path(), "other").value(), std::nullopt);
  EXPECT_FALSE(find_entry_name(dir / "missing", "x").has_value());

  // One failed listing is tried again.
  platform::FaultyFileSystem faulty(platform::real_fs());
  faulty.fail_call(FsCall::kListDir, 1, 5);
  platform::ScopedFileSystem scoped(faulty);
  EXPECT_EQ(find_entry_name(dir.path(), "NOTES.txt").value(), "notes.TXT");
  // Two listings show that the injected failure was really met and that one repeat was enough.
  EXPECT_EQ(faulty.calls(FsCall::kListDir), 2u);
}

TEST(Rename, PlainRenameNeverReplaces) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  write_file(dir / "b.txt", "b");
  // Called directly, past the checks of rename_item, as if b.txt had appeared after them.
  FileOperationResult r = rename_plain(dir / "a.txt", dir / "b.txt");
  EXPECT_EQ(r.error, "Cannot create a file when that file already exists. (os error 183)");
  EXPECT_EQ(testing::read_file(dir / "b.txt"), "b");
}

}  // namespace
}  // namespace nolvo::file_operations
