/*
 * Exercises the output side of an archive extraction on real temporary folders: where an entry may
 * be written, what becomes of an item already in its place, and how the changes are undone or made
 * final. The usual test feeds entries through context_for and extract_file and compares snapshots
 * of the tree. An ExtractOutput carries the record of made folders, files and backups between the
 * calls; dropping it or calling rollback_extract_output undoes them, while remove_replaced_backups
 * deletes the backups and keeps the output. Failures are injected by installing a FaultyFileSystem
 * for a scope, and LogLines catches what is logged rather than returned.
 */
#include "src/archive/internal/extract_output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "base/log.hpp"
#include "platform/faulty_fs.hpp"
#include "platform/fs.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::archive {
namespace {

namespace stdfs = std::filesystem;
using file_operations::PathResolution;
using file_operations::PathResolutionMap;

// Every item below `root` by relative path: "dir", "link:{target}" or "file:{contents}".
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> items;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    std::string rel = stdfs::relative(it->path(), root).string();
    // The link test must come first, because is_directory() follows links and would report a link
    // to a folder as "dir". The iterator does not descend into linked folders by default, so a
    // link contributes one item and nothing of its target.
    if (it->is_symlink()) {
      items[rel] = "link:" + stdfs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      items[rel] = "dir";
    } else {
      items[rel] = "file:" + testing::read_file(it->path().string());
    }
  }
  return items;
}

// Looks at the item itself without following links, so a dangling link counts as existing. A plain
// exists() would call its name free.
bool exists(const std::string& path) { return stdfs::symlink_status(path).type() != stdfs::file_type::not_found; }

PathResolutionMap resolutions(std::vector<PathResolution> items) {
  return file_operations::build_path_resolution_map(items);
}

// The map is kept as a pointer and must outlive the context. Null and empty differ: with null an
// existing file is an error, with an empty map both items are kept. The default archive path lies
// outside the test folder, so the check against replacing the archive itself does not interfere.
ExtractContext context_for(const std::string& destination, const PathResolutionMap* map,
                           std::string archive = "/nonexistent/archive.zip") {
  ExtractContext context;
  context.archive_path = std::move(archive);
  context.destination = destination;
  context.canonical_destination = platform::fs().canonical_path(destination).value();
  context.resolutions = map;
  return context;
}

// Writes a file entry the way the extraction does: prepare, create, record.
std::optional<std::string> extract_file(ExtractContext& context, ExtractOutput& output, std::string_view relative,
                                        std::string_view contents) {
  Result<PreparedPath> path = prepare_extract_file_path(context, relative, output);
  EXPECT_TRUE(path.has_value()) << relative << ": " << path.error().message;
  if (!path || !*path) return std::nullopt;
  // Whatever stood there must already be moved aside, or another name chosen, by the time the path
  // is handed back; otherwise the write below would destroy it.
  EXPECT_FALSE(exists(**path)) << **path;
  testing::write_file(**path, contents);
  // Without this record the roll-back would not know about the file, and it would be left behind
  // in its folder.
  output.add_created_file(**path);
  return *path;
}

// Collects the records of the extraction output's target while alive.
class LogLines {
 public:
  explicit LogLines(log::Level level = log::Level::Trace) {
    log::set_sink(
        [this](const log::Record& r) {
          if (r.target != kExtractOutputLogTarget) return;
          std::lock_guard lock(mutex_);
          // Every level other than Error is labelled WARN, so an unexpected info record would also
          // show up in the comparison rather than vanish.
          lines_.push_back(std::string(r.level == log::Level::Error ? "ERROR " : "WARN ") + std::string(r.message));
        },
        level);
  }
  ~LogLines() { log::set_sink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Covers the undo that comes from merely leaving the scope, first for folders alone and then for a
// mix of new files, replaced files and a file that gives way to a folder.
TEST(ExtractOutput, RollbackRestoresReplacedItemsAndRemovesWhatItMade) {
  testing::TempDir dir;
  testing::write_file(dir / "dest/report.txt", "old report");
  testing::write_file(dir / "dest/keep/own.txt", "own");
  testing::write_file(dir / "dest/data", "a file where the archive has a folder");
  std::map<std::string, std::string> before = snapshot(dir.path());
  PathResolutionMap map = resolutions({{dir / "dest/report.txt", "replace"}, {dir / "dest/data", "replace"}});
  {
    ExtractOutput output;
    std::string destination = dir / "dest/new/deeper";
    ASSERT_TRUE(create_dirs_tracked(output, destination).has_value());
    // Only folders that were missing are recorded, outer before inner; "dest" existed and must
    // survive. The removal has to run the other way round, since a folder must be empty before it
    // can go.
    EXPECT_EQ(output.created_dirs(), (std::vector<std::string>{dir / "dest/new", destination}));
  }
  EXPECT_EQ(snapshot(dir.path()), before);
  {
    ExtractOutput output;
    ExtractContext context = context_for(dir / "dest", &map);
    extract_file(context, output, "sub/deep/a.txt", "a");
    extract_file(context, output, "report.txt", "new report");
    extract_file(context, output, "keep/b.txt", "b");
    // "data" is a file, but the entry needs a folder of that name. The "replace" decision for
    // "dest/data" therefore applies to a parent of the entry, not to the entry's own path.
    extract_file(context, output, "data/c.txt", "c");
    EXPECT_EQ(testing::read_file(dir / "dest/report.txt.nvx-replaced"), "old report");
    EXPECT_EQ(testing::read_file(dir / "dest/data.nvx-replaced"), "a file where the archive has a folder");
    ASSERT_EQ(output.replaced().size(), 2u);
    EXPECT_EQ(output.replaced()[0].item_path, dir / "dest/report.txt");
    EXPECT_EQ(output.replaced()[0].backup, dir / "dest/report.txt.nvx-replaced");
    // "dest/keep" is absent because it was there before and b.txt was merged into it; recording it
    // would put the user's own.txt at risk during the roll-back.
    EXPECT_EQ(output.created_dirs(), (std::vector<std::string>{dir / "dest/sub", dir / "dest/sub/deep", dir / "dest/data"}));
    // Discarded uncommitted: rolled back.
  }
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(ExtractOutput, ExplicitRollbackLeavesTheRecordEmpty) {
  testing::TempDir dir;
  testing::write_file(dir / "dest/x.txt", "x");
  std::map<std::string, std::string> before = snapshot(dir.path());
  PathResolutionMap map = resolutions({{dir / "dest/x.txt", "replace"}});
  ExtractOutput output;
  ExtractContext context = context_for(dir / "dest", &map);
  extract_file(context, output, "x.txt", "new");
  extract_file(context, output, "y/z.txt", "z");
  // The move must empty the source. Both objects are destroyed at the end of the test, and a
  // record held by both would be rolled back twice.
  ExtractOutput moved(std::move(output));
  EXPECT_TRUE(output.empty());
  rollback_extract_output(moved);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The committed counterpart: after it, leaving the scope must change nothing more. The replaced
// items are a file, a whole folder and a dangling link, so the removal of backups has to cope with
// all three.
TEST(ExtractOutput, CommitRemovesBackupsAndKeepsTheOutput) {
  testing::TempDir dir;
  testing::write_file(dir / "dest/report.txt", "old");
  // Occupies the backup name that report.txt would normally get, and is not the extraction's to
  // touch.
  testing::write_file(dir / "dest/report.txt.nvx-replaced", "someone's file");
  testing::write_file(dir / "dest/docs/inner/x.txt", "a folder the archive has as a file");
  ::symlink("/nonexistent-target", (dir / "dest/dangling").c_str());
  PathResolutionMap map = resolutions({{dir / "dest/report.txt", "replace"},
                                       {dir / "dest/docs", "replace"},
                                       {dir / "dest/dangling", "replace"}});
  {
    ExtractOutput output;
    ExtractContext context = context_for(dir / "dest", &map);
    extract_file(context, output, "report.txt", "new");
    extract_file(context, output, "docs", "docs file");
    extract_file(context, output, "dangling", "plain");
    // The counter goes in front of the suffix: "report.txt.nvx-replaced" is taken, so the next try
    // is "report.txt (1).nvx-replaced". The entries of replaced() follow the order of extraction.
    EXPECT_EQ(output.replaced()[0].backup, dir / "dest/report.txt (1).nvx-replaced");
    EXPECT_EQ(output.replaced()[1].backup, dir / "dest/docs.nvx-replaced");
    EXPECT_EQ(output.replaced()[2].backup, dir / "dest/dangling.nvx-replaced");
    remove_replaced_backups(std::move(output));
  }
  std::map<std::string, std::string> expected{
      {"dest", "dir"},
      {"dest/report.txt", "file:new"},
      {"dest/report.txt.nvx-replaced", "file:someone's file"},
      {"dest/docs", "file:docs file"},
      {"dest/dangling", "file:plain"},
  };
  // The stranger's file with the backup suffix is still there: the commit removes the backups it
  // recorded, not whatever carries the suffix.
  EXPECT_EQ(snapshot(dir.path()), expected);
}

// A folder's new name has to hold for later entries too, or the files of one archive folder would
// be scattered over "docs (1)", "docs (2)" and so on.
TEST(ExtractOutput, KeepBothTakesFreeNamesAndFoldersAreDecidedOnce) {
  // An empty map keeps both for every path; so does a text that is neither replace nor skip.
  for (bool empty_map : {true, false}) {
    testing::TempDir dir;
    testing::write_file(dir / "dest/a.txt", "1");
    testing::write_file(dir / "dest/a (1).txt", "2");
    testing::write_file(dir / "dest/docs", "a file");
    testing::write_file(dir / "dest/merge/old.txt", "old");
    PathResolutionMap map;
    // "Replace" with a capital letter is not the known word "replace", so docs is kept as well and
    // both rounds expect the same names.
    if (!empty_map) map = resolutions({{dir / "dest/a.txt", "keepBoth"}, {dir / "dest/docs", "Replace"}});
    ExtractOutput output;
    ExtractContext context = context_for(dir / "dest", &map);
    // "a.txt" and "a (1).txt" are taken, so the count goes on to 2, and it is placed before the
    // extension.
    EXPECT_EQ(extract_file(context, output, "a.txt", "new"), dir / "dest/a (2).txt");
    EXPECT_EQ(extract_file(context, output, "docs/a.txt", "da"), dir / "dest/docs (1)/a.txt");
    EXPECT_EQ(extract_file(context, output, "docs/b.txt", "db"), dir / "dest/docs (1)/b.txt");
    // A folder meeting a folder is no conflict: it is merged, without a decision and without a new
    // name.
    EXPECT_EQ(extract_file(context, output, "merge/new.txt", "n"), dir / "dest/merge/new.txt");
    // The folder's own entry arrives after its files, with a trailing slash, and must give the
    // folder already chosen rather than a further copy.
    EXPECT_EQ(prepare_extract_output_path(context, "docs/", output).value(), dir / "dest/docs (1)");
    EXPECT_EQ(testing::read_file(dir / "dest/docs"), "a file");
    EXPECT_EQ(testing::read_file(dir / "dest/a.txt"), "1");
    EXPECT_TRUE(output.replaced().empty());
    // Two files and the folder entry went into "docs (1)", yet it is recorded once; "merge" is not
    // recorded, since it existed.
    EXPECT_EQ(output.created_dirs(), std::vector<std::string>{dir / "dest/docs (1)"});
    // There are no backups to remove here, but the call still matters: without it the files just
    // written would be rolled back with the record.
    remove_replaced_backups(std::move(output));
    EXPECT_EQ(testing::read_file(dir / "dest/docs (1)/b.txt"), "db");
  }
}

// A skip is reported as a success holding nullopt, not as an error, so a caller can go on with the
// next entry.
TEST(ExtractOutput, SkipDropsTheItemAndEverythingBelowASkippedFolder) {
  testing::TempDir dir;
  testing::write_file(dir / "dest/a.txt", "mine");
  testing::write_file(dir / "dest/docs", "a file");
  std::map<std::string, std::string> before = snapshot(dir.path());
  PathResolutionMap map = resolutions({{dir / "dest/a.txt", "skip"}, {dir / "dest/docs", "skip"}});
  ExtractOutput output;
  ExtractContext context = context_for(dir / "dest", &map);
  EXPECT_EQ(prepare_extract_file_path(context, "a.txt", output).value(), std::nullopt);
  // Once "docs" is skipped, the entries below it have no folder to go to. Creating one would clash
  // with the user's file, so the skip reaches down to any depth.
  EXPECT_EQ(prepare_extract_output_path(context, "docs", output).value(), std::nullopt);
  EXPECT_EQ(prepare_extract_file_path(context, "docs/b.txt", output).value(), std::nullopt);
  EXPECT_EQ(prepare_extract_output_path(context, "docs/sub/deeper", output).value(), std::nullopt);
  EXPECT_EQ(prepare_extract_file_path(context, "docs/sub/deeper/c.txt", output).value(), std::nullopt);
  // The empty path is no file; as a folder it is the destination.
  EXPECT_EQ(prepare_extract_file_path(context, "", output).value(), std::nullopt);
  EXPECT_EQ(prepare_extract_output_path(context, "", output).value(), dir / "dest");
  EXPECT_TRUE(output.empty());
  EXPECT_EQ(snapshot(dir.path()), before);
}

// Refusals that must come before anything is moved. The record stays empty and the files keep
// their places.
TEST(ExtractOutput, FailuresOfTheResolution) {
  testing::TempDir dir;
  testing::write_file(dir / "dest/a.txt", "a");
  testing::write_file(dir / "dest/pack/archive.zip", "zip");
  PathResolutionMap map = resolutions({{dir / "dest/pack", "replace"}});
  ExtractOutput output;
  ExtractContext without = context_for(dir / "dest", nullptr, dir / "dest/pack/archive.zip");
  EXPECT_EQ(prepare_extract_file_path(without, "a.txt", output).error().message, "__ARCHIVE_OUTPUT_ALREADY_EXISTS__");
  // Here the obstacle is a parent: a.txt is a file but would have to be a folder. It gives the
  // same error as a direct clash.
  EXPECT_EQ(prepare_extract_file_path(without, "a.txt/b", output).error().message, "__ARCHIVE_OUTPUT_ALREADY_EXISTS__");
  // The archive lies inside "pack", so moving that folder aside would take the archive away while
  // it is being extracted, and the commit would delete it. The "replace" decision does not
  // override this.
  ExtractContext with = context_for(dir / "dest", &map, dir / "dest/pack/archive.zip");
  EXPECT_EQ(prepare_extract_file_path(with, "pack", output).error().message,
            "Cannot replace " + (dir / "dest/pack") + ": it is or contains the item being transferred");
  // The same refusal when the item to replace is the archive itself rather than a folder around
  // it.
  ExtractContext self = context_for(dir / "dest", &map, dir / "dest/pack");
  EXPECT_EQ(prepare_extract_file_path(self, "pack", output).error().message,
            "Cannot replace " + (dir / "dest/pack") + ": it is or contains the item being transferred");
  EXPECT_TRUE(output.empty());
  EXPECT_EQ(testing::read_file(dir / "dest/pack/archive.zip"), "zip");
}

// Entry names can be harmless and still lead out through a link that is already on disk, so the
// check has to look at where a path really ends.
TEST(ExtractOutput, LinkInsideTheDestinationMayNotLeadOutside) {
  testing::TempDir dir;
  testing::write_file(dir / "outside/keep.txt", "k");
  stdfs::create_directories(dir / "dest/a");
  stdfs::create_directories(dir / "dest/real");
  ::symlink((dir / "outside").c_str(), (dir / "dest/docs").c_str());
  ::symlink((dir / "outside").c_str(), (dir / "dest/a/deep").c_str());
  ::symlink("../real", (dir / "dest/a/inside").c_str());
  std::map<std::string, std::string> outside = snapshot(dir / "outside");
  const PathResolutionMap empty;
  // A missing map and an empty one must refuse alike, because no decision about clashes may open
  // the way out. The cast gives both list elements one type, which the loop needs to deduce the
  // list.
  for (const PathResolutionMap* map : {static_cast<const PathResolutionMap*>(nullptr), &empty}) {
    // The record lives for one round only. Its roll-back removes y.txt again; otherwise the second
    // round would find the name taken and keep both.
    ExtractOutput output;
    ExtractContext context = context_for(dir / "dest", map);
    EXPECT_EQ(prepare_extract_file_path(context, "docs/x.txt", output).error().message,
              "Zip extraction blocked due to unsafe output path");
    EXPECT_EQ(prepare_extract_output_path(context, "docs", output).error().message,
              "Zip extraction blocked due to unsafe output path");
    // The link sits in the middle and "new" does not exist yet, so the folders that do exist must
    // be resolved before anything is created below them.
    EXPECT_EQ(prepare_extract_output_path(context, "a/deep/new", output).error().message,
              "Zip extraction blocked due to unsafe output path");
    // A link that stays inside is followed.
    EXPECT_EQ(extract_file(context, output, "a/inside/y.txt", "y"), dir / "dest/a/inside/y.txt");
    EXPECT_EQ(testing::read_file(dir / "dest/real/y.txt"), "y");
  }
  EXPECT_EQ(snapshot(dir / "outside"), outside);
}

// The containment check compares resolved paths, so the destination must be resolved too; compared
// with its alias spelling, every file would seem to lie outside. The paths handed back keep the
// spelling the caller used.
TEST(ExtractOutput, DestinationReachedThroughALink) {
  testing::TempDir dir;
  stdfs::create_directories(dir / "real/dest");
  ::symlink((dir / "real").c_str(), (dir / "alias").c_str());
  ExtractOutput output;
  ExtractContext context = context_for(dir / "alias/dest", nullptr);
  EXPECT_EQ(context.canonical_destination, stdfs::canonical(dir / "real/dest").string());
  EXPECT_EQ(extract_file(context, output, "sub/a.txt", "a"), dir / "alias/dest/sub/a.txt");
  EXPECT_EQ(testing::read_file(dir / "real/dest/sub/a.txt"), "a");
  remove_replaced_backups(std::move(output));
  EXPECT_TRUE(exists(dir / "real/dest/sub/a.txt"));
}

// The same name twice, both times replaced: the roll-back brings back the original, not the
// extraction's first copy, and the commit keeps only the last copy.
TEST(ExtractOutput, ReplacingItsOwnEarlierOutput) {
  testing::TempDir dir;
  testing::write_file(dir / "dest/report.txt", "old");
  testing::write_file(dir / "dest/D/a.txt", "user a");
  testing::write_file(dir / "dest/D/b.txt", "user b");
  std::map<std::string, std::string> before = snapshot(dir.path());
  PathResolutionMap map = resolutions(
      {{dir / "dest/report.txt", "replace"}, {dir / "dest/D/a.txt", "replace"}, {dir / "dest/D", "replace"}});
  LogLines log;
  // The roll-back round comes first because it restores the starting tree, so the commit round
  // begins from the same files.
  for (bool commit : {false, true}) {
    ExtractOutput output;
    ExtractContext context = context_for(dir / "dest", &map);
    extract_file(context, output, "report.txt", "first");
    extract_file(context, output, "report.txt", "second");
    // The backup of the user's a.txt is made inside "D", which the next entry moves aside as a
    // whole. The undo must therefore bring back "D" before it can restore a.txt within it.
    extract_file(context, output, "D/a.txt", "archive a");
    extract_file(context, output, "D", "D as a file");  // moves the folder with earlier output aside
    if (commit) {
      remove_replaced_backups(std::move(output));
    } else {
      rollback_extract_output(output);
      EXPECT_EQ(snapshot(dir.path()), before);
    }
  }
  std::map<std::string, std::string> committed{
      {"dest", "dir"},
      {"dest/report.txt", "file:second"},
      {"dest/D", "file:D as a file"},
  };
  EXPECT_EQ(snapshot(dir.path()), committed);
  // Backups that vanished together with the folder around them must not be reported as failed
  // removals or restores. The log is caught at the lowest level, so nothing is hidden.
  EXPECT_TRUE(log.lines().empty());
}

// One item that cannot be restored must neither stop the others nor cost data. The bad one is in
// the middle, so there is work left after it in either direction.
TEST(ExtractOutput, FailedRestoreIsLoggedAndTheRestRollsBack) {
  testing::TempDir dir;
  testing::write_file(dir / "dest/one.txt", "1");
  testing::write_file(dir / "dest/two.txt", "2");
  testing::write_file(dir / "dest/three.txt", "3");
  PathResolutionMap map = resolutions({{dir / "dest/one.txt", "replace"},
                                       {dir / "dest/two.txt", "replace"},
                                       {dir / "dest/three.txt", "replace"}});
  platform::FaultyFileSystem faulty(platform::real_fs());
  // Set before the extraction, yet moving two.txt to this name still has to succeed; it is the
  // rename away from it, during the roll-back, that fails.
  faulty.fail_path(platform::FsCall::kRename, dir / "dest/two.txt.nvx-replaced", platform::win32::kSharingViolation);
  platform::ScopedFileSystem scope(faulty);
  LogLines log(log::Level::Error);
  {
    ExtractOutput output;
    ExtractContext context = context_for(dir / "dest", &map);
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) extract_file(context, output, name, "new");
    extract_file(context, output, "sub/four.txt", "4");
  }  // discarded uncommitted: rolled back
  // Exactly one line: the other restores and the removal of "sub" give no message.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"ERROR Failed to restore " + (dir / "dest/two.txt") + " from " +
                                     (dir / "dest/two.txt.nvx-replaced") +
                                     ": The process cannot access the file because it is being used by another "
                                     "process. (os error 32)"});
  // Nothing is lost: the copy that could not come back stays under its backup name.
  std::map<std::string, std::string> expected{
      {"dest", "dir"},
      {"dest/one.txt", "file:1"},
      {"dest/two.txt.nvx-replaced", "file:2"},
      {"dest/three.txt", "file:3"},
  };
  // "two.txt" is missing because the new copy was removed before the restore was tried; "sub" is
  // gone with its file.
  EXPECT_EQ(snapshot(dir.path()), expected);
}

// A plain POSIX rename replaces an existing target without notice, so the restore has to check for
// one first.
TEST(ExtractOutput, RestoreNeverOverwritesWhatStandsThere) {
  testing::TempDir dir;
  testing::write_file(dir / "dest/a.txt", "original");
  PathResolutionMap map = resolutions({{dir / "dest/a.txt", "replace"}});
  LogLines log;
  {
    ExtractOutput output;
    ExtractContext context = context_for(dir / "dest", &map);
    extract_file(context, output, "a.txt", "new");
    platform::FaultyFileSystem faulty(platform::real_fs());
    // The extraction's own a.txt cannot be removed, so it still occupies the name when the
    // original is due back.
    faulty.fail_path(platform::FsCall::kRemoveFile, dir / "dest/a.txt", platform::win32::kAccessDenied);
    platform::ScopedFileSystem scope(faulty);
    // Rolled back by hand, because the faulty file system is declared after the output and is gone
    // before the output's destructor runs.
    rollback_extract_output(output);
  }
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("ERROR Failed to restore " + (dir / "dest/a.txt"), 0), 0u) << log.lines()[0];
  // Both versions survive: the new one under the real name and the original under the backup name.
  EXPECT_EQ(testing::read_file(dir / "dest/a.txt"), "new");
  EXPECT_EQ(testing::read_file(dir / "dest/a.txt.nvx-replaced"), "original");
}

// The commit has no way back once the new files are in place, so a backup that cannot be deleted
// is only worth a warning. The first round shows that the Error level filters it out.
TEST(ExtractOutput, FailedBackupRemovalIsAWarningAndTheCommitGoesOn) {
  testing::TempDir dir;
  testing::write_file(dir / "dest/a.txt", "a");
  testing::write_file(dir / "dest/b.txt", "b");
  PathResolutionMap map = resolutions({{dir / "dest/a.txt", "replace"}, {dir / "dest/b.txt", "replace"}});
  for (log::Level level : {log::Level::Error, log::Level::Warn}) {
    LogLines log(level);
    {
      ExtractOutput output;
      ExtractContext context = context_for(dir / "dest", &map);
      extract_file(context, output, "a.txt", "new a");
      extract_file(context, output, "b.txt", "new b");
      platform::FaultyFileSystem faulty(platform::real_fs());
      faulty.fail_path(platform::FsCall::kRemoveFile, dir / "dest/a.txt.nvx-replaced", platform::win32::kAccessDenied);
      platform::ScopedFileSystem scope(faulty);
      remove_replaced_backups(std::move(output));
    }
    std::vector<std::string> expected;
    if (level == log::Level::Warn) {
      expected.push_back("WARN Failed to remove the replaced copy of " + (dir / "dest/a.txt") +
                         ": Access is denied. (os error 5)");
    }
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(testing::read_file(dir / "dest/a.txt"), "new a");
    EXPECT_EQ(testing::read_file(dir / "dest/b.txt"), "new b");
    EXPECT_FALSE(exists(dir / "dest/b.txt.nvx-replaced"));
    // Clears the leftover for the next round. With the name still taken, the next backup would
    // become "a.txt (1).nvx-replaced" and the injected failure would not hit it.
    ASSERT_TRUE(stdfs::remove(dir / "dest/a.txt.nvx-replaced"));
  }
}

// Injected failures of the file system, each with its text and nothing left behind.
TEST(ExtractOutput, FileSystemFailures) {
  using platform::FsCall;
  struct Case {
    FsCall call;
    uint64_t first;
    std::string relative;
    std::string expected;
  };
  testing::TempDir dir;
  testing::write_file(dir / "dest/taken.txt", "t");
  testing::write_file(dir / "dest/file", "f");
  std::string canonical = stdfs::canonical(dir / "dest").string();
  const Case cases[] = {
      {FsCall::kCreateDir, 2, "x/y/z.txt", "Failed to create directory: Access is denied. (os error 5)"},
      {FsCall::kCanonicalPath, 1, "x/z.txt", "Failed to resolve output directory: Access is denied. (os error 5)"},
      {FsCall::kRename, 1, "taken.txt",
       "Failed to replace " + (dir / "dest/taken.txt") + ": Access is denied. (os error 5)"},
  };
  PathResolutionMap map = resolutions({{dir / "dest/taken.txt", "replace"}});
  std::map<std::string, std::string> before = snapshot(dir.path());
  for (const Case& c : cases) {
    ExtractOutput output;
    // Made before the faulty file system is installed, because context_for resolves the
    // destination with canonical_path itself and would use up the call that is meant to fail.
    ExtractContext context = context_for(dir / "dest", &map);
    platform::FaultyFileSystem faulty(platform::real_fs());
    faulty.fail_call(c.call, c.first, platform::win32::kAccessDenied);
    platform::ScopedFileSystem scope(faulty);
    Result<PreparedPath> got = prepare_extract_file_path(context, c.relative, output);
    ASSERT_FALSE(got.has_value()) << c.relative;
    EXPECT_EQ(got.error().message, c.expected);
    // Called explicitly while the output is still at hand, so that the snapshot can show within
    // the round that a failed preparation leaves nothing behind.
    rollback_extract_output(output);
    EXPECT_EQ(snapshot(dir.path()), before) << c.relative;
  }
  // A file where a folder must go.
  ExtractOutput output;
  EXPECT_EQ(create_dirs_tracked(output, dir / "dest/file/sub").error().message,
            "Failed to create directory: Cannot create a file when that file already exists. (os error 183)");
  EXPECT_TRUE(output.empty());
}

}  // namespace
}  // namespace nolvo::archive
