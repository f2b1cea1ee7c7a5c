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
                                         "libpng16", "libz",       "libbrotlidec", "libfmt"
#ifdef NOLVO_STATIC_CXX_RUNTIME
                                         , "libstdc++", "libgcc_s"
#endif
  };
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

  // ICU is a C++ library: it brings the shared C++ runtime along, beside the one linked in, and
  // both serve. The listing sorts on lower-cased names, through ICU when they are not ASCII:
  // "\u00e4a" comes before "\u00c4b" only once lower-cased.
  nolvo::testing::write_file(dir / "\xc3\x84" "b.txt", "");
  nolvo::testing::write_file(dir / "\xc3\xa4" "a.txt", "");
  nolvo::testing::write_file(dir / "zebra.txt", "");
  auto listed = client.call("read_dir", {{"path", dir.path()}});
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  std::vector<std::string> names;
  for (const auto& entry : listed["value"]["entries"]) names.push_back(entry["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"a.zip", "zebra.txt", "\xc3\xa4" "a.txt", "\xc3\x84" "b.txt"}));
  EXPECT_FALSE(mapped(client.pid(), {"libicuuc"}).empty());
#ifdef NOLVO_STATIC_CXX_RUNTIME
  EXPECT_FALSE(mapped(client.pid(), {"libstdc++"}).empty());
#endif
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace nolvo::host::headless
