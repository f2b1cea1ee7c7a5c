/*
 * Checks the folder operations on real temporary folders, with locked folders imitated by a
 * wrapper that fails chosen calls on chosen paths. The fixture collects background jobs instead of
 * starting them, so a test can look at the folder before and after a job runs. Several tests
 * compare the complete list of names in a folder, which makes a forgotten backup or trash folder
 * show up as an extra entry.
 */
#include "src/extensions/internal/fs_ops.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/faulty_fs.hpp"
#include "platform/sys_error.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::extensions {
namespace {

using platform::FsCall;
using testing::read_file;
using testing::write_file;

// Lists through the real file system, so the faults a test sets up do not reach its checks.
// Sorting is needed because listing order is not fixed; a folder that cannot be listed looks the
// same as an empty one.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  (void)platform::real_fs().list_dir(dir, [&](std::string_view n) { names.emplace_back(n); });
  std::sort(names.begin(), names.end());
  return names;
}

// Short pauses; background jobs are kept to be run by the test.
struct Fixture : ::testing::Test {
  testing::TempDir tmp;
  std::vector<std::function<void()>> detached;
  // Only the pauses shrink to zero; the counts match the standard 5 and 30, so the retry loops run
  // in full without waiting.
  FsOpsTiming timing{.retry_pause = std::chrono::milliseconds(0),
                     .retry_attempts = 5,
                     .trash_pause = std::chrono::milliseconds(0),
                     .trash_attempts = 30,
                     .start_detached = [this](std::function<void()> job) { detached.push_back(std::move(job)); }};
};

TEST(ManagedSibling, NamesAWorkFolderBesideTheTarget) {
  auto path = managed_sibling_path("/x/ext/demo", "backup", "extension", "no parent").value();
  // Only the prefix is compared because the name ends in the current time.
  EXPECT_TRUE(path.starts_with("/x/ext/.demo.backup.")) << path;
  // "/" has no parent folder, so the caller's own text comes back as the error.
  EXPECT_EQ(managed_sibling_path("/", "backup", "extension", "no parent").error().message, "no parent");
}

using RemoveDir = Fixture;

TEST_F(RemoveDir, MissingAndRemovableFolders) {
  EXPECT_TRUE(remove_dir_with_fallback(tmp / "missing", timing));
  write_file(tmp / "d/a/b.txt", "x");
  EXPECT_TRUE(remove_dir_with_fallback(tmp / "d", timing));
  EXPECT_FALSE(nolvo::testing::entry_exists(tmp / "d"));
  // No job was queued, which shows that the plain delete was enough and no rename took place.
  EXPECT_TRUE(detached.empty());
}

TEST_F(RemoveDir, LockedButRenamableLeavesAtOnceAndIsDeletedInBackground) {
  write_file(tmp / "d/a.txt", "x");
  platform::FaultyFileSystem faulty(platform::real_fs());
  // The fault is tied to the path "d", so the same folder can be deleted once it has its trash
  // name.
  faulty.fail_path(FsCall::kRemoveTree, tmp / "d", platform::win32::kSharingViolation);
  platform::ScopedFileSystem scoped(faulty);
  ASSERT_TRUE(remove_dir_with_fallback(tmp / "d", timing));
  EXPECT_FALSE(nolvo::testing::entry_exists(tmp / "d"));
  auto left = names_in(tmp.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".trash.d.")) << left[0];
  ASSERT_EQ(detached.size(), 1u);
  // Runs the kept job by hand: its first round finds the trash folder and deletes it.
  detached[0]();
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST_F(RemoveDir, NeitherDeletableNorRenamableFailsAfterFiveRetries) {
  write_file(tmp / "d/a.txt", "x");
  platform::FaultyFileSystem faulty(platform::real_fs());
  faulty.fail_path(FsCall::kRemoveTree, tmp / "d", platform::win32::kSharingViolation);
  // With the rename failing as well, the call has to go through its retry loop.
  faulty.fail_path(FsCall::kRename, tmp / "d", platform::win32::kAccessDenied);
  platform::ScopedFileSystem scoped(faulty);
  auto r = remove_dir_with_fallback(tmp / "d", timing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to remove directory " + (tmp / "d") +
                                   ": files are locked by another process. Try closing the app and deleting it "
                                   "manually.");
  // One first attempt plus the 5 retries.
  EXPECT_EQ(faulty.calls(FsCall::kRemoveTree), 6u);
  EXPECT_TRUE(nolvo::testing::entry_exists(tmp / "d/a.txt"));
}

using CopyDir = Fixture;

TEST_F(CopyDir, CopiesNestedTreeFollowingLinks) {
  write_file(tmp / "src/a.txt", "A");
  write_file(tmp / "src/sub/b.txt", "B");
  write_file(tmp / "other/c.txt", "C");
  // The link points outside "src", so its contents can only reach the copy by being followed.
  ASSERT_EQ(::symlink((tmp / "other").c_str(), (tmp / "src/link").c_str()), 0);
  // Neither "dst" nor "dst/deep" exists, so the missing parents have to be created too.
  ASSERT_TRUE(copy_directory_recursive(tmp / "src", tmp / "dst/deep"));
  EXPECT_EQ(read_file(tmp / "dst/deep/a.txt"), "A");
  EXPECT_EQ(read_file(tmp / "dst/deep/sub/b.txt"), "B");
  EXPECT_EQ(read_file(tmp / "dst/deep/link/c.txt"), "C");
}

TEST_F(CopyDir, RefusesLinkLoopAndDestinationInsideSource) {
  write_file(tmp / "src/a.txt", "A");
  // The link leads back to "src", whose canonical path is already on the chain when the copy
  // reaches "loop".
  ASSERT_EQ(::symlink((tmp / "src").c_str(), (tmp / "src/loop").c_str()), 0);
  auto loop = copy_directory_recursive(tmp / "src", tmp / "dst");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message, "Failed to read source directory: Too many levels of symbolic links");

  write_file(tmp / "app/extensions/demo/package.json", "{}");
  // The destination does not exist yet, so its canonical form is built from the existing
  // "extensions" folder and the last name.
  auto inside = copy_directory_recursive(tmp / "app", tmp / "app/extensions/.demo.staging.1");
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message, "Failed to copy file: source contains the destination");
  // The refusal comes before any folder is created.
  EXPECT_FALSE(nolvo::testing::entry_exists(tmp / "app/extensions/.demo.staging.1"));
}

using ReplaceDir = Fixture;

TEST_F(ReplaceDir, NewTargetMakesNoBackup) {
  write_file(tmp / "ext/.stage/package.json", "new");
  ASSERT_TRUE(replace_managed_directory(tmp / "ext/.stage", tmp / "ext/demo", timing));
  EXPECT_EQ(read_file(tmp / "ext/demo/package.json"), "new");
  EXPECT_EQ(names_in(tmp / "ext"), std::vector<std::string>{"demo"});
}

TEST_F(ReplaceDir, UpdateKeepsOldBinOnlyWhenNewVersionHasNone) {
  write_file(tmp / "ext/demo/package.json", "old");
  write_file(tmp / "ext/demo/bin/tool", "old tool");
  write_file(tmp / "ext/.stage/package.json", "new");
  ASSERT_TRUE(replace_managed_directory(tmp / "ext/.stage", tmp / "ext/demo", timing));
  // The package file is the new one while "bin" below is the old one: it was copied into the
  // staged folder before the swap.
  EXPECT_EQ(read_file(tmp / "ext/demo/package.json"), "new");
  EXPECT_EQ(read_file(tmp / "ext/demo/bin/tool"), "old tool");
  EXPECT_EQ(names_in(tmp / "ext"), std::vector<std::string>{"demo"});

  // The first swap renamed ".stage" away, so this makes a new one, this time with its own "bin".
  write_file(tmp / "ext/.stage/bin/other", "new tool");
  ASSERT_TRUE(replace_managed_directory(tmp / "ext/.stage", tmp / "ext/demo", timing));
  // The old "tool" is gone: a "bin" in the new version is taken as it is, not merged.
  EXPECT_EQ(names_in(tmp / "ext/demo/bin"), std::vector<std::string>{"other"});
}

TEST_F(ReplaceDir, FailedSwapRestoresThePreviousVersion) {
  write_file(tmp / "ext/demo/package.json", "old");
  write_file(tmp / "ext/.stage/package.json", "new");
  platform::FaultyFileSystem faulty(platform::real_fs());
  // Only renames of ".stage" fail, so the backup of "demo" succeeds, the swap fails, and the
  // rename back can work.
  faulty.fail_path(FsCall::kRename, tmp / "ext/.stage", platform::win32::kAccessDenied);
  platform::ScopedFileSystem scoped(faulty);
  auto r = replace_managed_directory(tmp / "ext/.stage", tmp / "ext/demo", timing);
  ASSERT_FALSE(r);
  // Only the start is compared, as the rest is the text of the underlying error.
  EXPECT_TRUE(r.error().message.starts_with("Failed to replace extension directory: ")) << r.error().message;
  EXPECT_EQ(read_file(tmp / "ext/demo/package.json"), "old");
  // The staged folder is left where it was after a failed swap, and no backup name remains.
  EXPECT_EQ(names_in(tmp / "ext"), (std::vector<std::string>{".stage", "demo"}));
}

TEST(LeftoverTrash, DeletesTrashFoldersOnly) {
  testing::TempDir tmp;
  write_file(tmp / ".trash.a.1/x", "x");
  // Has the prefix but is a file, so it must survive.
  write_file(tmp / ".trash.file", "x");
  // A hidden folder without the ".trash." prefix must survive as well.
  write_file(tmp / ".temp/demo-1.zip", "x");
  write_file(tmp / "demo/package.json", "{}");
  clean_leftover_trash_dirs(tmp.path());
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{".temp", ".trash.file", "demo"}));
}

}  // namespace
}  // namespace nolvo::extensions
