/*
 * Checks the errno mapping from two sides: directly, with tables of inputs and expected results,
 * and through real file operations whose failures must arrive as the right Windows text or code.
 * The mapping table holds its codes as plain numbers, so an altered constant would be noticed. One
 * test forks a child, because it uses up the descriptors of its process, and reads the result
 * through a pipe.
 */
#include "platform/sys_error.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/fs.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

TEST(SysError, RemovingMissingFilesGivesWindowsTexts) {
  testing::TempDir dir;
  auto missing = real_fs().remove_file(dir.path() + "/nothing.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "The system cannot find the file specified. (os error 2)");

  // Fails like the removal above, but the parent folder is absent too, which turns code 2 into 3.
  auto no_parent = real_fs().remove_file(dir.path() + "/no-such-folder/x.txt");
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error().to_string(), "The system cannot find the path specified. (os error 3)");

  // The length 4 is needed: without it the literal would end at the NUL and name "/a", a plain
  // missing file.
  auto nul = real_fs().remove_file(dir.path() + std::string("/a\0b", 4));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().to_string(),
            "The filename, directory name, or volume label syntax is incorrect. (os error 123)");
}

// Covers the text with and without a context and a code for each kind; a full disk stands for the
// codes that fall under kOther.
TEST(SysError, ToErrorKeepsTheKindAndTheText) {
  struct Case {
    uint32_t code;
    std::string_view context;
    ErrorKind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {win32::kFileNotFound, "", ErrorKind::kNotFound, "The system cannot find the file specified. (os error 2)"},
      {win32::kPathNotFound, "Failed to open file", ErrorKind::kNotFound,
       "Failed to open file: The system cannot find the path specified. (os error 3)"},
      {win32::kAccessDenied, "x", ErrorKind::kAccessDenied, "x: Access is denied. (os error 5)"},
      {win32::kAlreadyExists, "", ErrorKind::kAlreadyExists,
       "Cannot create a file when that file already exists. (os error 183)"},
      {win32::kRequestAborted, "", ErrorKind::kCancelled, "The request was aborted. (os error 1235)"},
      {win32::kDiskFull, "", ErrorKind::kOther, "There is not enough space on the disk. (os error 112)"},
  };
  for (const Case& c : cases) {
    Error e = to_error(SysError{c.code}, c.context);
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.message, c.text) << c.code;
  }
}

// unlink on a folder gives EISDIR on Linux, which the mapping turns into 5 for removals.
TEST(SysError, RemovingAFolderAsAFileIsAccessDenied) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() + "/d");
  auto result = real_fs().remove_file(dir.path() + "/d");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, win32::kAccessDenied);
}

// Several errnos appear twice because the operation decides: EPERM is 5 in general but 1314 for a
// symlink. ENOENT is left to the removal test, as its code also depends on the file system.
TEST(SysError, ErrnoMappingPerOperation) {
  struct Case { int err; FsOp op; uint32_t code; };
  const Case cases[] = {
      {ENOTDIR, FsOp::kGeneric, 3},       {EACCES, FsOp::kGeneric, 5},
      {EPERM, FsOp::kGeneric, 5},         {EPERM, FsOp::kSymlink, 1314},
      {EISDIR, FsOp::kUnlink, 5},         {EISDIR, FsOp::kOpen, 5},
      {EXDEV, FsOp::kGeneric, 17},        {EROFS, FsOp::kGeneric, 19},
      {EBUSY, FsOp::kGeneric, 32},        {ETXTBSY, FsOp::kGeneric, 32},
      {EAGAIN, FsOp::kLock, 33},          {EEXIST, FsOp::kCreateExclusive, 80},
      {EEXIST, FsOp::kMkdir, 183},        {EEXIST, FsOp::kLink, 183},
      {EEXIST, FsOp::kSymlink, 183},      {EEXIST, FsOp::kRenameNoReplace, 183},
      {EINVAL, FsOp::kGeneric, 87},       {ENOSPC, FsOp::kGeneric, 112},
      {EDQUOT, FsOp::kGeneric, 112},      {ENOTEMPTY, FsOp::kGeneric, 145},
      {ENAMETOOLONG, FsOp::kGeneric, 206}, {EIO, FsOp::kGeneric, 1117},
      {EMLINK, FsOp::kGeneric, 1142},     {ELOOP, FsOp::kGeneric, 1921},
      {EMFILE, FsOp::kGeneric, 4},        {ENFILE, FsOp::kOpen, 4},
      {EAGAIN, FsOp::kGeneric, 0x20000000u | EAGAIN},
      {EISDIR, FsOp::kGeneric, 0x20000000u | EISDIR},
      {ECONNREFUSED, FsOp::kGeneric, 0x20000000u | ECONNREFUSED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_errno(c.err, c.op).code, c.code) << "errno " << c.err;
  }
}

TEST(SysError, UnmappedErrnoKeepsStrerrorText) {
  SysError e = from_errno(ECONNREFUSED, FsOp::kGeneric);
  // 0x20000000 is 536870912, and 111 for ECONNREFUSED on Linux makes 536871023.
  EXPECT_EQ(e.to_string(), "Connection refused (os error 536871023)");
  EXPECT_EQ(SysError{1235}.to_string(), "The request was aborted. (os error 1235)");
}

// With every descriptor of the process taken, listing a folder fails with the Windows text for
// too many open files. Run in a child, whose lowered limit and filled table end with it.
TEST(SysError, ExhaustedDescriptorsGiveTheTooManyOpenFilesText) {
  testing::TempDir dir;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    // Copies of the pipe's write end take the free descriptors until dup fails; out[1] itself
    // stays usable for the report.
    for (int i = 0; i < 64 && ::dup(out[1]) >= 0; ++i) {
    }
    auto listed = real_fs().list_dir(dir.path(), [](std::string_view) {});
    // The child leaves through _exit, which skips destructors, so the temporary folder is left for
    // the parent to remove.
    std::string text = listed ? "listed" : listed.error().to_string();
    ::_exit(::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  // Ends when no write end is left: the parent has closed its own, and the child's copies go with
  // its exit.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  // Exit status 2 means that the limit could not be set, 3 that the report was not written whole.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text, "The system cannot open the file. (os error 4)");
}

}  // namespace
}  // namespace nolvo::platform
