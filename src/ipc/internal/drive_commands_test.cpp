// The drive list through the headless host, with a fake `wsl` first on PATH.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "testing/fake_program.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

Json drives_of(HeadlessClient& client) {
  Json r = client.call("get_system_drives", Json::object());
  // A failed call is reported with its full reply, but the helper still returns, so the caller's
  // own checks run too.
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  return r["value"];
}

// The paths of a list; sizes move while the machine works.
std::vector<std::string> paths_of(const Json& drives) {
  std::vector<std::string> paths;
  for (const Json& d : drives) paths.push_back(d["path"].get<std::string>());
  return paths;
}

TEST(DriveCommands, ListsTheDisksAndWslDistributionsInPathOrder) {
  testing::TempDir dir;
  testing::FakeProgram wsl(dir.path(), "wsl");
  // The names come as UTF-16LE with CRLF line ends, so the host has to decode them and strip the
  // ends before it can build paths.
  wsl.script(testing::utf16le("Ubuntu\r\nDebian\r\n"));
  // The fake's folder stands first, so it is found before a real `wsl`, and the rest of PATH stays
  // usable.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"PATH=" + dir.path() + ":" + std::getenv("PATH")});

  Json drives = drives_of(client);
  // In byte order: after a root "/" if the machine lists one, before every "/x" mount point.
  std::vector<Json> wsl_entries;
  for (const Json& d : drives) {
    if (d["drive_type"] == "WSL") wsl_entries.push_back(d);
  }
  // Must stop the test on failure, since the entries are indexed below.
  ASSERT_EQ(wsl_entries.size(), 2u) << drives.dump();
  // The script prints Ubuntu first, but "D" sorts before "U", so Debian leads.
  EXPECT_EQ(wsl_entries[0]["path"], "//wsl.localhost/Debian/");
  EXPECT_EQ(wsl_entries[1]["path"], "//wsl.localhost/Ubuntu/");
  EXPECT_EQ(wsl_entries[1]["name"], "Ubuntu");
  EXPECT_EQ(wsl_entries[1]["mount_point"], "//wsl.localhost/Ubuntu/");
  // The share must stay a JSON float even when its value is whole.
  EXPECT_TRUE(wsl_entries[1]["percent_used"].is_number_float());

  // The disks of this machine (a container may have none): unique, in byte order, with a size.
  std::set<std::string> paths;
  for (size_t i = 0; i < drives.size(); ++i) {
    const Json& d = drives[i];
    ASSERT_EQ(d.size(), 13u) << d.dump();
    // Checks the order of the members, not just their presence.
    EXPECT_EQ(d.begin().key(), "name");
    // insert() gives false in `second` for a path that is already in the set.
    EXPECT_TRUE(paths.insert(d["path"].get<std::string>()).second) << d.dump();
    if (i > 0) {
      // Compared as strings, byte by byte, and strictly, so equal neighbours fail as well.
      EXPECT_LT(drives[i - 1]["path"].get<std::string>(), d["path"].get<std::string>());
    }
    // WSL entries are left out because no size is promised for them here.
    if (d["drive_type"] != "WSL") {
      EXPECT_GT(d["total_space"].get<uint64_t>(), 0u) << d.dump();
      EXPECT_EQ(d["path"], d["mount_point"]);
    }
  }

  EXPECT_EQ(paths_of(drives_of(client)), paths_of(drives));
  // The list was asked for twice but the log holds one run, so the second answer reused the
  // distributions found by the first.
  EXPECT_EQ(wsl.log(), "-l -q\n");
}

TEST(DriveCommands, MissingWslIsReportedOnceAndLeavesTheListAlone) {
  testing::TempDir empty;
  // PATH holds nothing but an empty folder, so starting `wsl` fails.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"PATH=" + empty.path()});
  Json first = drives_of(client);
  // The second listing gives the host a chance to repeat the message, which the count at the end
  // rules out.
  EXPECT_EQ(paths_of(drives_of(client)), paths_of(first));
  for (const Json& d : first) EXPECT_NE(d["drive_type"], "WSL");

  // Closing the input lets the host exit, and stderr is read after that so that no late line is
  // missed.
  client.close_input();
  ASSERT_EQ(client.wait(), 0);
  std::string err = client.stderr_text();
  const std::string line =
      "Failed to refresh WSL distributions: SpawnFailed(The system cannot find the file specified. (os error 2))\n";
  size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  // Searching again from one past the first match proves that the message was written once.
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
}

TEST(DriveCommands, NetworkSharesThroughNet) {
  testing::TempDir dir;
  testing::FakeProgram net(dir.path(), "net");
  // The extra shell command copies the fake's input to a file, where the test can see what the
  // host typed into `net`.
  net.script("The drive letter assigned is Z:\r\n", 0, "cat > '" + (dir / "stdin") + "'");
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"PATH=" + dir.path() + ":" + std::getenv("PATH")});

  // The record as an array of its seven members in order.
  Json mounted = client.call("mount_network_share", {{"params", {"smb", "nas", nullptr, "bob", "pw", "media", "m"}}});
  // The reply is the drive letter alone, picked out of the sentence that `net` prints.
  EXPECT_EQ(mounted["value"], "Z:") << mounted.dump();
  EXPECT_EQ(testing::read_file(dir / "stdin"), "pw\n");
  Json refused = client.call("mount_network_share",
                             {{"params", {{"protocol", "nfs"}, {"host", "h"}, {"remote_path", "r"}, {"mount_name", "m"}}}});
  // Refused before `net` starts: the log below has no line for it.
  EXPECT_EQ(refused["error"], "NFS on Windows requires 'Services for NFS' Windows feature to be enabled");

  // The mount point "z:\" reaches `net` as "Z:", upper-cased and without its backslash.
  Json disconnected = client.call("disconnect_drive", {{"devicePath", ""}, {"mountPoint", "z:\\"}, {"driveType", "Network"}});
  EXPECT_TRUE(disconnected["ok"].get<bool>() && disconnected["value"].is_null()) << disconnected.dump();
  // Without the colon, "z" is no drive letter, and `net` is not run.
  Json invalid = client.call("disconnect_drive", {{"devicePath", ""}, {"mountPoint", "z"}, {"driveType", "Network"}});
  EXPECT_EQ(invalid["error"], "Invalid network drive mount point: z");
  // The first `*` lets `net` pick a free letter; the last makes it ask for the password, which
  // keeps that off the command line.
  EXPECT_EQ(net.log(), "use * \\\\nas\\media /user:bob *\nuse Z: /delete /y\n");

  // The password shows nowhere but on net's input.
  client.close_input();
  // The host must have ended before the search, or a later line could still hold the password.
  ASSERT_EQ(client.wait(), 0);
  EXPECT_EQ(client.stderr_text().find("pw"), std::string::npos);
}

}  // namespace
}  // namespace nolvo::ipc
