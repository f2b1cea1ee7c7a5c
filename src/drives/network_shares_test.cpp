/*
 * Puts a scripted `net` on PATH and checks both sides of each call: the arguments and input it
 * receives, and the answer made from its output and exit code. The fake overwrites its record on
 * each run, so the checks see the latest one. Run counts show which requests are refused before
 * `net` starts.
 */
#include "src/drives/network_shares.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/fake_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::drives {
namespace {

// A fake `net` first on PATH that records each argument on a line of its own, in
// brackets, and its standard input.
class FakeNet {
 public:
  // Scripted at once with empty output and exit code 0, so a test that needs only a successful run
  // can skip script().
  FakeNet() : net_(dir_.path(), "net"), path_("PATH", dir_.path() + ":" + std::getenv("PATH")) { script({}); }

  void script(std::string_view output, int exit_code = 0, std::string_view error_output = {}) {
    // `cat` reads the input to its end, and each '>' replaces what the previous run recorded.
    std::string before = "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + argv_path() + "'\ncat > '" +
                         stdin_path() + "'\n";
    // The text is placed between single quotes in the shell script, so it must not contain one
    // itself.
    if (!error_output.empty()) before += "printf '%s' '" + std::string(error_output) + "' >&2\n";
    net_.script(output, exit_code, before);
  }

  std::string argv() const { return testing::read_file(argv_path()); }
  std::string input() const { return testing::read_file(stdin_path()); }
  size_t runs() const { return net_.runs(); }

 private:
  std::string argv_path() const { return dir_ / "argv"; }
  std::string stdin_path() const { return dir_ / "stdin"; }

  testing::TempDir dir_;
  testing::FakeProgram net_;
  testing::ScopedEnv path_;
};

// The answer as one text, so a failed comparison shows it.
template <class T>
std::string shown(const Result<T>& r) {
  if (!r) return "error: " + r.error().message;
  // Has to be decided at compile time, since a Result<void> has no value for the other branch to
  // read.
  if constexpr (std::is_void_v<T>) {
    return "ok";
  } else {
    return "ok: " + *r;
  }
}

NetworkShareParams smb(std::optional<std::string> username, std::optional<std::string> password) {
  return {"smb", "nas", std::nullopt, std::move(username), std::move(password), "media", "m"};
}

TEST(MountNetworkShare, PasswordGoesToStandardInputNotTheArguments) {
  FakeNet net;
  net.script("The command completed.\r\nThe drive letter assigned is Z:\r\n");
  // No username still gives a "/user:" argument, with nothing after the colon.
  auto mounted = mount_network_share(smb(std::nullopt, "pw"));
  ASSERT_TRUE(mounted) << mounted.error().message;
  EXPECT_EQ(*mounted, "Z:");
  EXPECT_EQ(net.argv(), "[use]\n[*]\n[\\\\nas\\media]\n[/user:]\n[*]\n");
  EXPECT_EQ(net.input(), "pw\n");

  // A username without a password passes no account; the input stays empty.
  net.script("Drive Y: assigned\n");
  mounted = mount_network_share(smb("bob", std::nullopt));
  ASSERT_TRUE(mounted);
  // The answer is the last word of the matching line, whatever it is; here that is "assigned"
  // itself.
  EXPECT_EQ(*mounted, "assigned");
  EXPECT_EQ(net.argv(), "[use]\n[*]\n[\\\\nas\\media]\n");
  EXPECT_EQ(net.input(), "");

  // The port leaves no trace in the arguments, the backslash in the remote path is kept, and the
  // password with its space appears only in the input.
  mounted = mount_network_share({"smb", "nas", 445, "bob", "s3 cret", "media\\films", "m"});
  ASSERT_TRUE(mounted);
  EXPECT_EQ(net.argv(), "[use]\n[*]\n[\\\\nas\\media\\films]\n[/user:bob]\n[*]\n");
  EXPECT_EQ(net.input(), "s3 cret\n");
}

TEST(MountNetworkShare, AnswersFromNetsOutput) {
  struct Case {
    std::string output;
    int exit_code;
    std::string error_output;
    std::string expected;
  };
  // In order: no matching line, two matching lines with blanks after the word, no output, an error
  // text to be trimmed, and a failure whose standard output is not used.
  const std::vector<Case> cases = {
      {"The command completed successfully.\r\n", 0, "", "ok: "},
      {"first assigned  X:  \r\nThe drive letter assigned is Z:\r\n", 0, "", "ok: X:"},
      {"", 0, "", "ok: "},
      {"whatever\n", 2, "  System error 53 has occurred.\r\n\r\n", "error: net use failed: System error 53 has occurred."},
      {"only on stdout\n", 1, "", "error: net use failed: "},
  };
  FakeNet net;
  for (const Case& c : cases) {
    net.script(c.output, c.exit_code, c.error_output);
    EXPECT_EQ(shown(mount_network_share(smb(std::nullopt, "pw"))), c.expected) << c.output;
  }
  // One run for each case, so neither a failure nor an empty answer is retried.
  EXPECT_EQ(net.runs(), cases.size());
}

TEST(MountNetworkShare, OtherProtocolsAreRefusedWithoutRunningNet) {
  FakeNet net;
  auto with = [](std::string protocol) {
    NetworkShareParams p = smb(std::nullopt, "pw");
    p.protocol = std::move(protocol);
    return mount_network_share(p);
  };
  EXPECT_EQ(shown(with("nfs")), "error: NFS on Windows requires 'Services for NFS' Windows feature to be enabled");
  EXPECT_EQ(shown(with("sshfs")), "error: SSHFS on Windows requires WinFSP and sshfs-win. Install from https://github.com/winfsp/sshfs-win");
  // The protocol is compared exactly, so upper case is not recognised.
  EXPECT_EQ(shown(with("SMB")), "error: Unknown protocol: SMB");
  EXPECT_EQ(net.runs(), 0u);
}

TEST(DisconnectDrive, RunsNetDeleteForTheDriveLetter) {
  FakeNet net;
  // A lower-case letter, blanks with mixed separators, and text after the colon all have to end as
  // the same "Z:".
  for (std::string_view mount_point : {"z:\\", "  z:/\\ ", "Z:\\extra"}) {
    ASSERT_EQ(shown(disconnect_drive("ignored", mount_point, "Network")), "ok") << mount_point;
    EXPECT_EQ(net.argv(), "[use]\n[Z:]\n[/delete]\n[/y]\n");
    EXPECT_EQ(net.input(), "");
  }
}

TEST(DisconnectDrive, RefusalsAndFailures) {
  FakeNet net;
  EXPECT_EQ(shown(disconnect_drive("", "Z:\\", "HDD")), "error: Disconnect is not supported for this drive on Windows");
  // The message shows the mount point without its blanks but with its backslashes; stripping those
  // leaves nothing to read a letter from.
  EXPECT_EQ(shown(disconnect_drive("", " \\\\\\ ", "Network")), "error: Invalid network drive mount point: \\\\\\");
  // One character is too short to hold both a letter and a colon.
  EXPECT_EQ(shown(disconnect_drive("", "z", "Network")), "error: Invalid network drive mount point: z");
  EXPECT_EQ(shown(disconnect_drive("", "1:\\", "Network")), "error: Invalid network drive mount point: 1:\\");
  EXPECT_EQ(net.runs(), 0u);

  // Nothing on standard error, so the message comes from standard output.
  net.script("  The network connection could not be found.\r\n", 2);
  EXPECT_EQ(shown(disconnect_drive("", "Z:", "Network")), "error: net use failed: The network connection could not be found.");
  // Both streams have text here, and standard error wins.
  net.script("ignored", 2, "Access denied\r\n");
  EXPECT_EQ(shown(disconnect_drive("", "Z:", "Network")), "error: net use failed: Access denied");
  // Windows' net writes UTF-16LE when its output is a pipe.
  net.script(testing::utf16le("No entries.\r\n"), 2);
  EXPECT_EQ(shown(disconnect_drive("", "Z:", "Network")), "error: net use failed: No entries.");
}

TEST(NetworkShares, NetMissingFromPath) {
  testing::TempDir empty;
  // With only an empty directory on PATH, `net` cannot be started. Both operations then give the
  // same message because they share one way of running it.
  testing::ScopedEnv path("PATH", empty.path());
  const std::string expected = "error: Failed to run 'net use': The system cannot find the file specified. (os error 2)";
  EXPECT_EQ(shown(disconnect_drive("", "Z:\\", "Network")), expected);
  EXPECT_EQ(shown(mount_network_share(smb("u", "pw"))), expected);
}

}  // namespace
}  // namespace nolvo::drives
