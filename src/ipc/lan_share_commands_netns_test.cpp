// get_local_ip through the headless host, inside testing/netns/run_in_netns.sh (192.168.77.2 on
// a veth). Skipped when started any other way.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/net.hpp"
#include "testing/temp_dir.hpp"

#include "testing/headless_client.hpp"

namespace nolvo::ipc {
namespace {

TEST(LanShareCommandsNetns, GetLocalIpAnswersTheVethAddress) {
  // The variable serves as the sign that the namespace is in place; without it the expected
  // address would not exist on this machine.
  if (std::getenv("NOLVO_NETNS_PEER_PID") == nullptr) GTEST_SKIP() << "not inside the test network namespace";
  testing::HeadlessClient client(NOLVO_HEADLESS_BIN);
  auto reply = client.call("get_local_ip", testing::HeadlessClient::Json::object());
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"], "192.168.77.2") << reply.dump();
}

TEST(LanShareCommandsNetns, StopWhenIdleAnswersNullAndDestroyingMainStopsTheShare) {
  if (std::getenv("NOLVO_NETNS_PEER_PID") == nullptr) GTEST_SKIP() << "not inside the test network namespace";
  using Json = testing::HeadlessClient::Json;
  testing::TempDir dir;
  testing::HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Stopping with no share running is a success with null, not an error.
  auto idle = client.call("stop_lan_share", Json::object());
  EXPECT_EQ(idle["ok"], true) << idle.dump();
  EXPECT_TRUE(idle["value"].is_null()) << idle.dump();

  auto started = client.call("start_lan_share", Json{{"path", dir.path()}, {"shareMode", "ftp"}, {"hubPaths", nullptr}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  // The address has no port because the share listens on 80, the default for http, as the next
  // check confirms.
  EXPECT_EQ(started["value"]["address"], "http://192.168.77.2") << started.dump();
  EXPECT_FALSE(platform::tcp_port_free(80));

  // No stop command is sent: the destroyed main window alone has to end the share. The host itself
  // keeps running, so the ports are not freed by its exit.
  client.send(Json{{"op", "window"}, {"label", "main"}, {"event", "destroyed"}});
  bool freed = false;
  // The test reads no reply to the window event, so it polls: 500 tries 10 ms apart, about five
  // seconds at most. Both ports must be free in the same try.
  for (int i = 0; i < 500 && !freed; ++i) {
    freed = platform::tcp_port_free(80) && platform::tcp_port_free(443);
    if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(freed);
}

}  // namespace
}  // namespace nolvo::ipc
