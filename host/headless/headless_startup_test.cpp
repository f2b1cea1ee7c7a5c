// Start-up loads only what every command needs: the heavy libraries are opened by the first
// command that calls into them, and work from there; the few every start needs are linked in.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "src/archive/zip_fixture.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::host::headless {
namespace {

using testing::HeadlessClient;

// The file names of the shared libraries mapped into process `pid` that start with one of
// `prefixes`.
std::vector<std::string> mapped(pid_t pid, const std::vector<std::string>& prefixes) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    std::string name = line.substr(line.rfind('/') + 1);
    for (const auto& prefix : prefixes) {
      if (name.starts_with(prefix + ".so") && (found.empty() || found.back() != name)) found.push_back(name);
    }
  }
  return found;
}

TEST(HeadlessStartup, HeavyLibrariesWaitForTheFirstCommandThatNeedsThem) {
  const std::vector<std::string> lazy = {"libcurl",  "libssl",     "libcrypto", "libzip",     "libgio-2.0",
                                         "libicuuc", "libfontconfig", "libtiff", "libjpeg",   "libzstd",
                                         "liblzma",  "libstemmer", "liblz4",    "libidn2",    "libexpat",
                                         // linked in (they decode the window icon at every start)
                                         "libpng16", "libz",       "libbrotlidec"};
  nolvo::testing::TempDir dir;
  ASSERT_TRUE(archive::testing::write_raw_zip(dir / "a.zip", {{.name = "a.txt", .data = "hello"}}));
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  auto first = client.call("get_parent_dir", {{"path", dir / "a.zip"}});
  EXPECT_EQ(first["value"], dir.path());
  EXPECT_EQ(mapped(client.pid(), lazy), std::vector<std::string>{});

  // Opened on a worker thread by the first archive command, which answers as ever.
  auto checked = client.call("check_archive", {{"archivePath", dir / "a.zip"}});
  EXPECT_EQ(checked["ok"], true) << checked.dump();
  EXPECT_FALSE(mapped(client.pid(), {"libzip"}).empty());
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace nolvo::host::headless
