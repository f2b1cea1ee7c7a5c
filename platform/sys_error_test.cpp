#include "platform/sys_error.hpp"

#include <gtest/gtest.h>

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

  auto no_parent = real_fs().remove_file(dir.path() + "/no-such-folder/x.txt");
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error().to_string(), "The system cannot find the path specified. (os error 3)");

  auto nul = real_fs().remove_file(dir.path() + std::string("/a\0b", 4));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().to_string(),
            "The filename, directory name, or volume label syntax is incorrect. (os error 123)");
}

TEST(SysError, RemovingAFolderAsAFileIsAccessDenied) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() + "/d");
  auto result = real_fs().remove_file(dir.path() + "/d");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, win32::kAccessDenied);
}

TEST(SysError, ErrnoMappingPerOperation) {
  struct Case { int err; FsOp op; uint32_t code; };
  const Case cases[] = {
      {ENOTDIR, FsOp::Generic, 3},       {EACCES, FsOp::Generic, 5},
      {EPERM, FsOp::Generic, 5},         {EPERM, FsOp::Symlink, 1314},
      {EISDIR, FsOp::Unlink, 5},         {EISDIR, FsOp::Open, 5},
      {EXDEV, FsOp::Generic, 17},        {EROFS, FsOp::Generic, 19},
      {EBUSY, FsOp::Generic, 32},        {ETXTBSY, FsOp::Generic, 32},
      {EAGAIN, FsOp::Lock, 33},          {EEXIST, FsOp::CreateExclusive, 80},
      {EEXIST, FsOp::Mkdir, 183},        {EEXIST, FsOp::Link, 183},
      {EEXIST, FsOp::Symlink, 183},      {EEXIST, FsOp::RenameNoReplace, 183},
      {EINVAL, FsOp::Generic, 87},       {ENOSPC, FsOp::Generic, 112},
      {EDQUOT, FsOp::Generic, 112},      {ENOTEMPTY, FsOp::Generic, 145},
      {ENAMETOOLONG, FsOp::Generic, 206}, {EIO, FsOp::Generic, 1117},
      {EMLINK, FsOp::Generic, 1142},     {ELOOP, FsOp::Generic, 1921},
      {EAGAIN, FsOp::Generic, 0x20000000u | EAGAIN},
      {EISDIR, FsOp::Generic, 0x20000000u | EISDIR},
      {ECONNREFUSED, FsOp::Generic, 0x20000000u | ECONNREFUSED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_errno(c.err, c.op).code, c.code) << "errno " << c.err;
  }
}

TEST(SysError, UnmappedErrnoKeepsStrerrorText) {
  SysError e = from_errno(ECONNREFUSED, FsOp::Generic);
  EXPECT_EQ(e.to_string(), "Connection refused (os error 536871023)");
  EXPECT_EQ(SysError{1235}.to_string(), "The request was aborted. (os error 1235)");
}

}  // namespace
}  // namespace nolvo::platform
