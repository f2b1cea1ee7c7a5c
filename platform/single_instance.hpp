#pragma once
// One running instance per application: the first start listens on a Unix socket in a private
// folder, a later start hands its arguments and working folder to it and ends.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::platform {

// What a later start hands over.
struct HandOff {
  std::vector<std::string> args;
  std::string cwd;
};

// Largest message a later start may send.
inline constexpr size_t kMaxHandOffBytes = 1 << 20;

class SingleInstanceServer {
 public:
  SingleInstanceServer(int listen_fd, std::string socket_path);
  ~SingleInstanceServer();  // stops listening and removes the socket
  SingleInstanceServer(const SingleInstanceServer&) = delete;
  SingleInstanceServer& operator=(const SingleInstanceServer&) = delete;

  // Answers later starts on a thread of its own from now on, calling `on_hand_off` for each
  // message from a peer of this user that holds a list of texts `args` (and a text `cwd`).
  void start(std::function<void(HandOff)> on_hand_off);

  // For a process about to end: stops taking later starts at once, from any thread and without
  // waiting for the serving thread. The socket is removed and shut, so a later start becomes the
  // first instance.
  void release();

 private:
  void serve(const std::function<void(HandOff)>& on_hand_off);

  int listen_fd_;
  Mutex hand_off_mutex_;  // held while a hand-off is taken and acknowledged
  std::atomic<bool> released_ = false;
  int stop_pipe_[2] = {-1, -1};
  std::string socket_path_;
  std::thread thread_;
};

struct Claim {
  std::unique_ptr<SingleInstanceServer> server;  // set when this process is the first
  bool handed_off = false;                       // set when a running instance took `args`
};

// Claims the instance whose socket lives in the folder `dir` (created with mode 0700; it must
// belong to this user and be closed to others). When another instance listens there, hands it
// `args` and this process's working folder; otherwise (also when the other instance does not
// acknowledge the hand-off in time, as one that is ending) replaces the socket and listens.
SysResult<Claim> claim_single_instance(const std::string& dir, const std::vector<std::string>& args);

}  // namespace nolvo::platform
