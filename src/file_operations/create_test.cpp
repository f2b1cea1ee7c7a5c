/*
 * Exercises name checking, item creation and folder chains, mostly against real temporary
 * directories. Results are compared as JSON text, so the counts and null fields are pinned along
 * with the messages. One test swaps in a file system that fails chosen calls, which separates
 * errors raised by the system from refusals decided before anything is created.
 */
#include "src/file_operations/create.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/faulty_fs.hpp"
#include "src/file_operations/test_results.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

TEST(ItemNames, Rules) {
  struct Case {
    const char* name;
    PathPolicy policy;
    std::optional<std::string> refusal;
  };
  // The policy is given in each row, so both sets of rules are tested whatever the default is.
  // "C:" appears under both, with opposite outcomes.
  const Case cases[] = {
      {"", PathPolicy::Posix, "Name cannot be empty"},
      {"a/b", PathPolicy::Posix, "Name contains invalid path separators"},
      {"a\\b", PathPolicy::Posix, "Name contains invalid path separators"},
      {"..", PathPolicy::Posix, "Invalid name: .."},
      {".", PathPolicy::Posix, "Invalid name: ."},
      {"C:", PathPolicy::Windows, "Invalid name: C:"},
      {"d:notes", PathPolicy::Windows, "Invalid name: d:notes"},
      {"C:", PathPolicy::Posix, std::nullopt},  // an ordinary name on Linux
      {"report?", PathPolicy::Posix, std::nullopt},
      {".hidden", PathPolicy::Posix, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_item_name(c.name, c.policy), c.refusal) << c.name;
}

TEST(CreateItem, FoldersAndFiles) {
  testing::TempDir dir;
  EXPECT_EQ(json_of(create_item(dir.path(), "  New folder  ", true)), kDone);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "New folder"));
  // The folder ends in a slash and the name starts with an ideographic space, so trimming has to
  // handle Unicode white space as well as the tab.
  EXPECT_EQ(json_of(create_item(dir.path() + "/", "\u3000a.txt\t", false)), kDone);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "a.txt"));
  EXPECT_EQ(std::filesystem::file_size(dir / "a.txt"), 0u);
  // Through a link to the folder.
  ::symlink(dir.path().c_str(), (dir / "self").c_str());
  EXPECT_EQ(json_of(create_item(dir / "self", "b", false)), kDone);
  EXPECT_TRUE(std::filesystem::exists(dir / "b"));
}

TEST(CreateItem, Refusals) {
  testing::TempDir dir;
  testing::write_file(dir / "file", "");
  ::symlink("nowhere", (dir / "dangling.txt").c_str());
  // Rows with a bad name use a folder that exists, and rows with a bad folder use a valid name, so
  // each row has a single cause.
  struct Case {
    std::string folder;
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {dir.path(), "a/b", "Name contains invalid path separators"},
      {dir.path(), "..", "Invalid name: .."},
      {dir.path(), "   ", "Name cannot be empty"},
      {dir / "missing", "x", "Directory does not exist: " + (dir / "missing")},
      {dir / "file", "x", "Path is not a directory: " + (dir / "file")},
      {dir.path(), "file", "Path already exists: " + (dir / "file")},
      {dir.path(), "dangling.txt", "Path already exists: " + (dir / "dangling.txt")},
  };
  for (const Case& c : cases) EXPECT_EQ(json_of(create_item(c.folder, c.name, false)), refused(c.text)) << c.name;
  // Opening the dangling link for writing could have created its target here, so the target's
  // absence shows the link was not followed.
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(CreateItem, SystemRefusalIsTheFailedShape) {
  testing::TempDir dir;
  platform::FaultyFileSystem faulty(platform::real_fs());
  faulty.fail_call(platform::FsCall::kCreateDir, 1, platform::win32::kAccessDenied);
  faulty.fail_call(platform::FsCall::kCreateNewFile, 1, platform::win32::kInvalidName);
  // create_item takes no file system argument and asks platform::fs() for one, so the faulty one
  // has to be installed by scope.
  platform::ScopedFileSystem scope(faulty);
  EXPECT_EQ(json_of(create_item(dir.path(), "d", true)),
            R"j({"success":false,"error":"Access is denied. (os error 5)","copied_count":null,"failed_count":1,"skipped_count":null,"moved_paths":[]})j");
  // The name check accepts "report?", so this text can only come from the failed creating call.
  EXPECT_EQ(create_item(dir.path(), "report?", false).error,
            "The filename, directory name, or volume label syntax is incorrect. (os error 123)");
  EXPECT_FALSE(std::filesystem::exists(dir / "d"));
}

TEST(EnsureDirectory, CreatesChainsAndRefusesFiles) {
  testing::TempDir dir;
  EXPECT_EQ(json_of(ensure_directory(dir / "x/y/z")), kDone);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y/z"));
  EXPECT_EQ(json_of(ensure_directory(dir / "x/y/z")), kDone);
  EXPECT_EQ(json_of(ensure_directory("")), kDone);
  // The empty path and the root both return before create_dir_all is reached.
  EXPECT_EQ(json_of(ensure_directory("/")), kDone);
  ::symlink((dir / "x").c_str(), (dir / "lx").c_str());
  EXPECT_EQ(json_of(ensure_directory(dir / "lx")), kDone);
  testing::write_file(dir / "f", "");
  FileOperationResult r = ensure_directory(dir / "f");
  EXPECT_FALSE(r.success);
  // A plain file in the way is a failure, unlike the existing folder and the link to a folder
  // above.
  EXPECT_EQ(r.error, "Cannot create a file when that file already exists. (os error 183)");
  EXPECT_EQ(r.failed_count, 1u);
  EXPECT_EQ(r.copied_count, std::nullopt);
}

}  // namespace
}  // namespace nolvo::file_operations
