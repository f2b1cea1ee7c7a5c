/*
 * Runs both sides of the hand-off inside one process: a claimed server answers on its own thread
 * while the test thread makes further claims on the same folder or writes raw bytes with send_raw.
 * Received messages cross threads through ReceivedArgs. Each test has a temporary folder of its
 * own, so their sockets do not meet. Besides the normal hand-off, the cases cover bad messages,
 * leftover sockets, instances that end or are released, and a folder with too wide a mode.
 */
#include "platform/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

using testing::TempDir;

// Carries hand-offs from the serving thread, which calls add, to the test thread waiting in
// wait_for; the mutex guards the list on both sides.
class ReceivedArgs {
 public:
  void add(HandOff hand) {
    std::lock_guard lock(mutex_);
    hands_.push_back(std::move(hand));
    changed_.notify_all();
  }
  std::vector<HandOff> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    // Gives up after 5 seconds and returns whatever has come, so check the size before indexing.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return hands_.size() >= count; });
    return hands_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HandOff> hands_;
};

// Sends raw bytes to the socket in `dir` and reads the answer.
std::string send_raw(const std::string& dir, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir + "/single-instance.sock";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[64];
  // Runs until the server closes the connection; a dropped message leaves the answer empty.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

TEST(SingleInstanceTest, SecondStartHandsOver) {
  TempDir temp;
  std::string dir = temp / "app";
  auto first = claim_single_instance(dir, {"prog"});
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(first->server);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ReceivedArgs received;
  first->server->start([&](HandOff hand) { received.add(std::move(hand)); });
  // Returns after the server has run the callback and acknowledged. The last argument shows that
  // non-ASCII text survives the JSON.
  auto second = claim_single_instance(dir, {"prog", "/data", "ünï"});
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(second->handed_off);
  EXPECT_FALSE(second->server);
  auto hands = received.wait_for(1);
  ASSERT_EQ(hands.size(), 1u);
  EXPECT_EQ(hands[0].args, (std::vector<std::string>{"prog", "/data", "ünï"}));
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  EXPECT_EQ(hands[0].cwd, cwd);
}

TEST(SingleInstanceTest, BadMessagesAreDropped) {
  TempDir temp;
  auto first = claim_single_instance(temp / "app", {"prog"});
  ASSERT_TRUE(first && first->server);
  ReceivedArgs received;
  first->server->start([&](HandOff hand) { received.add(std::move(hand)); });
  EXPECT_EQ(send_raw(temp / "app", R"({"args":["a",1],"cwd":"/x"})"), "");
  EXPECT_EQ(send_raw(temp / "app", "not json"), "");
  // Valid JSON followed by blanks, 20 + 1048576 bytes: it is the size limit that refuses it.
  EXPECT_EQ(send_raw(temp / "app", R"({"args":["big","x"]})" + std::string(kMaxHandOffBytes, ' ')), "");
  // Only args and cwd are taken; a cwd that is no text is left empty.
  EXPECT_EQ(send_raw(temp / "app", R"({"args":["ok"],"cwd":7,"other":true})"), "ok\n");
  // Connections are served one after another and the callback precedes the answer, so a wrongly
  // accepted message would already be in this list.
  auto hands = received.wait_for(1);
  ASSERT_EQ(hands.size(), 1u);
  EXPECT_EQ(hands[0].args, std::vector<std::string>{"ok"});
  EXPECT_EQ(hands[0].cwd, "");
}

TEST(SingleInstanceTest, StaleSocketIsReplaced) {
  TempDir temp;
  std::string dir = temp / "app";
  {
    // The destructor unlinks the socket path at the end of this block, but the hard link made
    // below keeps the socket file itself.
    auto first = claim_single_instance(dir, {"prog"});
    ASSERT_TRUE(first && first->server);
    // A process that died leaves its socket file behind: keep a copy of it.
    ASSERT_EQ(::link((dir + "/single-instance.sock").c_str(), (temp / "stale.sock").c_str()), 0);
  }
  // The file is back but its listener is closed, so connecting gives ECONNREFUSED and the claim
  // replaces it.
  ASSERT_EQ(::link((temp / "stale.sock").c_str(), (dir + "/single-instance.sock").c_str()), 0);
  auto next = claim_single_instance(dir, {"prog"});
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_TRUE(next->server);
  EXPECT_FALSE(next->handed_off);
}

// An instance that ends while a later start hands over to it never acknowledges: the later start
// becomes the first instance instead of ending with its arguments lost.
TEST(SingleInstanceTest, UnacknowledgedHandOffMakesTheFirstInstance) {
  TempDir temp;
  std::string dir = temp / "app";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // A bare listener that never accepts: the kernel still completes the connect through the
  // backlog, so the claim sends its message and waits for an answer.
  int ending = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir + "/single-instance.sock";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(ending, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(ending, 4), 0);
  // Closing the listener drops the queued connection, which ends that wait well before the 5
  // second timeout.
  std::thread ends([ending] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the hand-off is queued by now
    ::close(ending);
  });
  auto next = claim_single_instance(dir, {"prog", "a"});
  ends.join();
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_FALSE(next->handed_off);
  ASSERT_TRUE(next->server);
  ReceivedArgs received;
  next->server->start([&](HandOff hand) { received.add(std::move(hand)); });
  EXPECT_EQ(send_raw(dir, R"({"args":["b"]})"), "ok\n");
}

// A released server takes no more starts; the next start is the first instance, and the old
// server going later leaves the new socket alone.
TEST(SingleInstanceTest, ReleasedServerMakesWayAtOnce) {
  TempDir temp;
  std::string dir = temp / "app";
  auto first = claim_single_instance(dir, {"prog"});
  ASSERT_TRUE(first && first->server);
  ReceivedArgs old_received;
  first->server->start([&](HandOff hand) { old_received.add(std::move(hand)); });
  first->server->release();
  auto second = claim_single_instance(dir, {"prog"});
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_FALSE(second->handed_off);
  ASSERT_TRUE(second->server);
  // Its destructor must not unlink the path, which by now is the second server's socket; otherwise
  // the third claim would find nobody to hand over to.
  first->server.reset();
  ReceivedArgs received;
  second->server->start([&](HandOff hand) { received.add(std::move(hand)); });
  auto third = claim_single_instance(dir, {"prog", "x"});
  ASSERT_TRUE(third && third->handed_off);
  EXPECT_EQ(received.wait_for(1).size(), 1u);
}

TEST(SingleInstanceTest, FolderOpenToOthersIsRefused) {
  TempDir temp;
  std::string dir = temp / "app";
  // Group and others may read this folder, which is enough for the claim to fail with 5, access
  // denied.
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  auto claim = claim_single_instance(dir, {"prog"});
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error().code, 5u);
}

}  // namespace
}  // namespace nolvo::platform
