/*
 * Checks the texts and codes of COM errors, the shell namespace that runs on Linux, and the scope
 * guard around entering an apartment. The error tests are plain calls with fixed results. The
 * namespace tests work on temporary folders and a HOME changed for one scope, and compare with
 * canonical paths because a temporary folder may itself lie behind a link. The guard test counts
 * enters and leaves on a fake.
 */
#include "platform/shell_namespace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fs.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

TEST(ComError, CauseFormsOfTheWindowsErrorTexts) {
  EXPECT_EQ((ComError{hresult::kInvalidArg, "Invalid command id"}.cause()), "Invalid command id (0x80070057)");
  // Trailing blanks and line ends are cut first, so a text of blanks alone, as in the last case,
  // leaves the bare code without parentheses.
  EXPECT_EQ((ComError{hresult::kFail, "Catastrophic  \r\n"}.cause()), "Catastrophic (0x80004005)");
  EXPECT_EQ((ComError{0x8000FFFF, ""}.cause()), "0x8000FFFF");
  EXPECT_EQ((ComError{0x8000FFFF, " \n"}.cause()), "0x8000FFFF");
}

TEST(ComError, Win32CodesBecomeHresultsAsTheMacroFormsThem) {
  EXPECT_EQ(hresult_from_win32(87), 0x80070057u);
  EXPECT_EQ(hresult_from_win32(2), 0x80070002u);
  EXPECT_EQ(hresult_from_win32(0), 0u);
  EXPECT_EQ(hresult_from_win32(0x80004005), 0x80004005u);  // already a failure code
  // 0x80070000 | 0x20000000 | 0x5F: the marker bit is kept, so errno 95 stays apart from
  // 0x8007005F.
  EXPECT_EQ(hresult_from_win32(win32::kUnmappedErrnoBit | 95), 0xA007005Fu);  // not Win32 error 95
  EXPECT_EQ(com_error_from(SysError{87}).cause(), "The parameter is incorrect. (0x80070057)");
  EXPECT_TRUE(com_error_from(SysError{0}).cause().ends_with("(0x00000000)"));
}

TEST(RealShellNamespace, ParseGivesTheCanonicalPathOfExistingItemsOnly) {
  testing::TempDir dir;
  testing::write_file(dir / "d/f.txt", "x");
  // The link sits in the middle of the parsed path, so a result left unresolved would fail the
  // comparison.
  ASSERT_EQ(::symlink((dir / "d").c_str(), (dir / "l").c_str()), 0);
  ShellNamespace& shell = real_shell_namespace();
  ComResult<ItemId> id = shell.parse(dir / "l/f.txt");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->path, *fs().canonical_path(dir / "d/f.txt"));
  ComResult<ItemId> missing = shell.parse(dir / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().hresult, 0x80070002u);
  EXPECT_FALSE(shell.parse(""));
}

TEST(RealShellNamespace, ProfileIsHomeElseThePasswordDatabase) {
  testing::TempDir dir;
  {
    testing::ScopedEnv home("HOME", dir.path());
    EXPECT_EQ(real_shell_namespace().profile_path(), dir.path());
    ComResult<ItemId> id = real_shell_namespace().profile_item();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->path, *fs().canonical_path(dir.path()));
  }
  // A HOME that is set but empty counts as absent and must not come back as an empty path.
  testing::ScopedEnv empty("HOME", "");
  std::optional<std::string> profile = real_shell_namespace().profile_path();
  ASSERT_TRUE(profile);
  EXPECT_FALSE(profile->empty());
}

TEST(RealShellNamespace, VerbsWithoutALinuxCounterpartAreNotImplemented) {
  ComResult<void> done = real_shell_namespace().shell_execute({"properties", "/tmp", "", ""});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().cause(), "Not implemented (0x80004001)");
  EXPECT_FALSE(real_shell_namespace().shell_execute({"", "/bin/true", "--x", ""}));
}

TEST(ShellApartment, LeavesOnlyWhenEnteringSucceeded) {
  FakeShellNamespace shell;
  { ShellApartment apartment(shell); }
  shell.set_enter_result(false);
  {
    ShellApartment apartment(shell);
    EXPECT_FALSE(apartment.entered());
  }
  // Both guards tried to enter, but the second was refused, so its destructor must not call leave.
  EXPECT_EQ(shell.enters(), 2);
  EXPECT_EQ(shell.leaves(), 1);
  ShellApartment real(real_shell_namespace());
  EXPECT_FALSE(real.entered());
}

}  // namespace
}  // namespace nolvo::platform
