#pragma once
// Drives a headless host process for end-to-end tests: JSON lines in, JSON lines out.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/slowdown.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::testing {

// A link (or, across file systems, a copy) of the host binary `binary` as `folder`/nolvo-headless,
// so its portable data folder lies in `folder`; answers the new path.
std::string link_headless_binary(const std::string& binary, const std::string& folder);

// Every wait below is stretched by the build's slowdown (testing/slowdown.hpp).
class HeadlessClient {
 public:
  using Json = nlohmann::ordered_json;

  // Starts `binary` with `env` added to this process's environment ("NAME=value" entries, which
  // replace entries of the same name) in `cwd` (empty: the current folder), with `args` after
  // the program path.
  explicit HeadlessClient(const std::string& binary, std::vector<std::string> env = {}, const std::string& cwd = {},
                          const std::vector<std::string>& args = {});
  ~HeadlessClient();
  HeadlessClient(const HeadlessClient&) = delete;
  HeadlessClient& operator=(const HeadlessClient&) = delete;

  void send_line(const std::string& line);
  void send(const Json& message) { send_line(message.dump()); }
  // Sends an invoke message and returns its id.
  int invoke(const std::string& cmd, const Json& payload, const std::optional<std::string>& window = "main");

  // The next output line as JSON, nothing when none came before the deadline or output ended.
  std::optional<Json> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next output line as written, without its newline.
  std::optional<std::string> next_text(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return read_line(std::chrono::steady_clock::now() + patient(timeout));
  }
  // Invokes `cmd` and waits for its response line; null when none came in time.
  Json call(const std::string& cmd, const Json& payload);

  // Reads lines until the response to `id` arrives; other lines are kept in `seen()`.
  std::optional<Json> response(int id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const std::vector<Json>& seen() const { return seen_; }

  // Closes standard input.
  void close_input();
  // Closes the reading end of the host's standard output, as a caller that went away.
  void close_output();
  // Waits for the process to end; its exit code, or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Everything the process wrote to standard error so far (after wait()).
  std::string stderr_text();

  pid_t pid() const { return pid_; }

 private:
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);
  std::optional<Json> next_until(std::chrono::steady_clock::time_point deadline);

  std::unique_ptr<TempDir> runtime_dir_;  // the host's own XDG_RUNTIME_DIR when the test gave none
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buffer_;
  std::string err_text_;
  std::vector<Json> seen_;
  int next_id_ = 1;
  std::optional<int> exit_code_;
};

}  // namespace nolvo::testing
