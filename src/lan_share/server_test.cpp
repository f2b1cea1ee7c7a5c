// Start's checks and their order, with the machine replaced (nothing is bound by these cases).

#include "src/lan_share/server.hpp"

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <fstream>

#include "runtime/asio.hpp"
#include "runtime/runtime.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::lan_share {
namespace {

LanShareEnv machine(bool has_address, bool has_port) {
  LanShareEnv env;
  env.lan_address = [has_address]() -> Result<Ipv4Address> {
    if (!has_address) return fail(std::string(kNoLanAddress));
    return Ipv4Address{0x7F000001};
  };
  env.port_probe = [has_port](uint16_t) { return has_port; };
  return env;
}

TEST(LanShareStart, ChecksComeInTheirOrderAndLeaveNothingRunning) {
  nolvo::testing::TempDir dir;
  const std::string file_a = dir.path() + "/a.mp4", file_b = dir.path() + "/b.mp4";
  std::ofstream(file_a) << "a";
  std::ofstream(file_b) << "b";
  const std::string missing = dir.path() + "/missing";
  using Hubs = std::optional<std::vector<std::string>>;
  struct Case {
    const char* what;
    std::string path, mode;
    Hubs hubs;
    LanShareEnv env;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"two hub paths need stream mode", missing, "ftp", Hubs({file_a, file_b}), machine(true, true),
       "Multi-file share requires stream mode"},
      // One entry is no hub: the path is shared, so its absence is the error.
      {"one hub path is ignored", missing, "ftp", Hubs({file_a}), machine(true, true), "Path does not exist"},
      {"an empty hub list is ignored", missing, "stream", Hubs(std::vector<std::string>{}), machine(true, true),
       "Path does not exist"},
      {"mode is checked after the address and the port", dir.path(), "FTP", std::nullopt, machine(true, true),
       "Unknown share mode: FTP"},
      {"no LAN address comes before the mode", dir.path(), "FTP", std::nullopt, machine(false, true),
       std::string(kNoLanAddress)},
      {"no free port comes before the mode", dir.path(), "FTP", std::nullopt, machine(true, false),
       std::string(kNoFreePort)},
  };
  for (const Case& c : cases) {
    auto info = runtime::runtime().block_on(start_lan_share(c.path, c.mode, c.hubs, c.env));
    ASSERT_FALSE(info.has_value()) << c.what;
    EXPECT_EQ(info.error().message, c.error) << c.what;
    EXPECT_FALSE(lan_share_running()) << c.what;
  }
}

TEST(LanShareStart, InfoKeepsItsKeyOrderAndWritesNulls) {
  LanShareServerInfo info{"http://192.168.1.7", std::nullopt, "https://192.168.1.7"};
  EXPECT_EQ(to_json(info).dump(),
            R"({"address":"http://192.168.1.7","mdns_address":null,"ios_address":"https://192.168.1.7"})");
}

runtime::Task<void> stop_and_mark(bool& stopped) {
  co_await stop_lan_share_server();
  stopped = true;
}

TEST(LanShareStop, IdleStopSucceedsAtOnce) {
  // Nothing to stop: the stop waits on no timer (neither the deadline a running share gets nor
  // the pause after it), so running the handlers that are ready already finishes it.
  runtime::asio::io_context context;
  bool stopped = false;
  runtime::asio::co_spawn(context, stop_and_mark(stopped), runtime::asio::detached);
  while (context.poll() > 0) {
  }
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(lan_share_running());
}

}  // namespace
}  // namespace nolvo::lan_share
