/*
 * Starts the headless host as a child process and exchanges lines of JSON with it over its
 * standard input and output. A request goes out under a fresh id, and response() reads until the
 * answer with that id comes, storing the lines it passes. wait() drains both output pipes into the
 * buffers that the reading methods use, so lines written before the exit can still be read. The
 * destructor kills a child whose exit was not collected.
 */
#include "testing/headless_client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace nolvo::testing {

std::string link_headless_binary(const std::string& binary, const std::string& folder) {
  ::mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/nolvo-headless";
  // A hard link cannot cross file systems; the bytes are then copied, and the copy needs its
  // execute bits set.
  if (::link(binary.c_str(), path.c_str()) != 0) {
    write_file(path, read_file(binary));
    ::chmod(path.c_str(), 0755);
  }
  return path;
}

namespace {

// The build's own host run in place keeps its portable data folder beside it, in the build folder;
// it runs through a link in a temporary folder instead, one for the test process (hosts it starts
// one after another see the same data, as before), removed when the process ends.
std::string headless_binary_outside_build(const std::string& binary) {
#ifdef NOLVO_HEADLESS_IN_PLACE
  if (binary == NOLVO_HEADLESS_IN_PLACE) {
    // Both statics are set on the first call only. The folder comes first because the link is made
    // inside it.
    static const TempDir folder;
    static const std::string linked = link_headless_binary(binary, folder / "bin");
    return linked;
  }
#endif
  return binary;
}

}  // namespace

HeadlessClient::HeadlessClient(const std::string& given_binary, std::vector<std::string> env, const std::string& cwd,
                               const std::vector<std::string>& args) {
  const std::string binary = headless_binary_outside_build(given_binary);
  int in[2], out[2], err[2];
  // The copies made by dup2 lose the close-on-exec flag; all other ends close in the child.
  // Otherwise it would hold the write end of its own input and never see that input end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Each host gets a runtime folder of its own unless the test names one, so hosts started by
  // tests running side by side never meet through the single-instance socket.
  bool has_runtime_dir = false;
  for (const auto& e : env) has_runtime_dir = has_runtime_dir || e.starts_with("XDG_RUNTIME_DIR=");
  if (!has_runtime_dir) {
    // Held as a member so that the folder outlasts the child, which the destructor ends before
    // members are destroyed.
    runtime_dir_ = std::make_unique<TempDir>();
    env.push_back("XDG_RUNTIME_DIR=" + runtime_dir_->path());
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    // An entry of `env` replaces this process's entry of the same name.
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // The '=' check compares whole names: for the entry PATH, an added PATHEXT=x has 'E' at index
    // 4, so PATH is kept.
    for (const auto& add : env) replaced = replaced || (add.size() > name.size() && add.starts_with(name) && add[name.size()] == '=');
    if (!replaced) env_strings.emplace_back(entry);
  }
  for (auto& e : env) env_strings.push_back(std::move(e));
  // These pointers look into env_strings, which must not grow once they are taken. The null
  // pointer marks the end of the list.
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings{binary};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent's copies of the child's ends are closed next; while it held a write end itself,
  // reading that pipe would never reach the end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  // Writing to a host that has ended then fails with an error, which send_line throws, instead of
  // killing the test process. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
}

HeadlessClient::~HeadlessClient() {
  if (in_ >= 0) ::close(in_);
  // Once the exit code is known the child has been reaped, and its pid may belong to another
  // process, so it must not be signalled.
  if (!exit_code_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void HeadlessClient::send_line(const std::string& line) {
  std::string text = line + "\n";
  size_t done = 0;
  // A write to a pipe may take only part of the text; the loop goes on from `done`.
  while (done < text.size()) {
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to headless host failed");
    done += static_cast<size_t>(n);
  }
}

int HeadlessClient::invoke(const std::string& cmd, const Json& payload, const std::optional<std::string>& window) {
  int id = next_id_++;
  Json message = {{"op", "invoke"}, {"id", id}, {"cmd", cmd}};
  message["window"] = window ? Json(*window) : Json(nullptr);
  message["payload"] = payload;
  send(message);
  return id;
}

HeadlessClient::Json HeadlessClient::call(const std::string& cmd, const Json& payload) {
  auto r = response(invoke(cmd, payload));
  // No response becomes a null JSON value, not an exception.
  return r ? *r : Json();
}

std::optional<std::string> HeadlessClient::read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The buffer is searched before the clock is read, so a line already received is returned even
    // past the deadline.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    // At the end of the output, text without a final newline stays in buffer_ and is not returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<HeadlessClient::Json> HeadlessClient::next(std::chrono::milliseconds timeout) {
  return next_until(std::chrono::steady_clock::now() + patient(timeout));
}

std::optional<HeadlessClient::Json> HeadlessClient::next_until(std::chrono::steady_clock::time_point deadline) {
  auto line = read_line(deadline);
  if (!line) return std::nullopt;
  // The `false` turns off the parser's own exceptions, so the one thrown below can show the whole
  // line.
  Json value = Json::parse(*line, nullptr, false);
  if (value.is_discarded()) throw std::runtime_error("headless host wrote a line that is not JSON: " + *line);
  return value;
}

std::optional<HeadlessClient::Json> HeadlessClient::response(int id, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + patient(timeout);
  // Responses may come out of order: while waiting for id 2, the answer to id 1 is stored, and a
  // later response(1) finds it here. Lines taken through next() are not stored.
  for (const auto& line : seen_) {
    if (line.value("op", "") == "response" && line["id"] == id) return line;
  }
  for (;;) {
    auto line = next_until(deadline);
    if (!line) return std::nullopt;
    seen_.push_back(*line);
    if (line->value("op", "") == "response" && (*line)["id"] == id) return line;
  }
}

void HeadlessClient::close_input() {
  if (in_ >= 0) ::close(in_);
  // The -1 keeps the destructor from closing the same number again, which may by then be another
  // open file.
  in_ = -1;
}

void HeadlessClient::close_output() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

std::optional<int> HeadlessClient::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored code.
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + patient(timeout);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // An end by signal becomes 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Keep the pipes drained so the child never blocks on a full pipe.
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // The 10 ms limit leads back to waitpid even when nothing arrives. poll ignores a negative
    // descriptor, so this also works after close_output().
    if (::poll(p, 2, 10) > 0) {
      char chunk[65536];
      if (p[0].revents & POLLIN) {
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
      }
      if (p[1].revents & POLLIN) {
        ssize_t n = ::read(err_, chunk, sizeof chunk);
        if (n > 0) err_text_.append(chunk, static_cast<size_t>(n));
      }
    }
  }
}

std::string HeadlessClient::stderr_text() {
  char chunk[65536];
  // Non-blocking reads take what is there now and return even while the host runs. The result is
  // all the text since the start, including what wait() drained.
  int flags = fcntl(err_, F_GETFL);
  fcntl(err_, F_SETFL, flags | O_NONBLOCK);
  for (ssize_t n; (n = ::read(err_, chunk, sizeof chunk)) > 0;) err_text_.append(chunk, static_cast<size_t>(n));
  return err_text_;
}

}  // namespace nolvo::testing
