// get_local_ip through the headless host, inside testing/netns/run_in_netns.sh (192.168.77.2 on
// a veth). Skipped when started any other way.

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/headless_client.hpp"

namespace nolvo::ipc {
namespace {

TEST(LanShareCommandsNetns, GetLocalIpAnswersTheVethAddress) {
  if (std::getenv("NOLVO_NETNS_PEER_PID") == nullptr) GTEST_SKIP() << "not inside the test network namespace";
  testing::HeadlessClient client(NOLVO_HEADLESS_BIN);
  auto reply = client.call("get_local_ip", testing::HeadlessClient::Json::object());
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"], "192.168.77.2") << reply.dump();
}

}  // namespace
}  // namespace nolvo::ipc
