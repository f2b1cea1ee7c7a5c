#pragma once
// Tests of what a crash leaves behind run the work in a real process and kill it with SIGKILL
// part-way: the outer case starts this same test binary with `env_name`=folder and a gtest filter
// naming an inner case, which skips itself unless that variable is set. The inner case makes a
// marker file once the work is where it must be killed, then waits.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace nolvo::testing {

class KilledChild {
 public:
  // Starts this binary running the case `filter` with `env_name`=`folder`, its output dropped.
  KilledChild(std::string_view filter, std::string_view env_name, const std::string& folder) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter_arg = "--gtest_filter=" + std::string(filter);
    std::vector<std::string> env{std::string(env_name) + "=" + folder};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {self.data(), filter_arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~KilledChild() { (void)kill_when(""); }
  KilledChild(const KilledChild&) = delete;
  KilledChild& operator=(const KilledChild&) = delete;

  bool started() const { return pid_ > 0; }

  // Waits until `marker` exists (at most a minute, checked every 100 ms; "" waits for nothing),
  // then kills the child with SIGKILL and reaps it. True when the marker came and the child died
  // of the signal, not of its own.
  bool kill_when(const std::string& marker) {
    if (pid_ <= 0) return false;
    bool came = marker.empty();
    for (int i = 0; i < 600 && !came; ++i) {
      came = std::filesystem::exists(marker);
      if (!came) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return came && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace nolvo::testing
