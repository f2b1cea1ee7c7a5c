/*
 * Looks up process facts (variables, executable path, working folder) and derives the per-user
 * folders from them. The XDG getters share xdg_dir, which asks home_dir only when the variable is
 * unusable. The Downloads lookup reads a file in the config folder first. Failures come back as an
 * empty optional, without a reason.
 */
#include "platform/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/fs.hpp"
#include "platform/internal/user_dirs.hpp"

namespace nolvo::platform {
namespace {

std::optional<std::string> home_dir() {
  if (auto home = get_env("HOME"); home && !home->empty()) return home;
  std::vector<char> buf(16384);
  passwd pw;
  passwd* result = nullptr;
  // getpwuid_r can answer 0 with a null result when the user has no entry. The strings in `pw`
  // live in `buf`, so the folder is copied out before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
    return std::string(result->pw_dir);
  }
  return std::nullopt;
}

// XDG rule: the variable when it holds an absolute path, else the home folder joined with `fallback`.
std::optional<std::string> xdg_dir(const char* variable, const char* fallback) {
  if (auto value = get_env(variable); value && !value->empty() && (*value)[0] == '/') return value;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home + "/" + fallback;
}

}  // namespace

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> current_executable_path() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts silently, so 4096 bytes may be a shortened path and count as failure.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::optional<std::string> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<std::string> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<std::string> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }
std::optional<std::string> user_state_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state"); }

std::optional<std::string> user_downloads_dir() {
  std::optional<std::string> home = home_dir();
  if (!home) return std::nullopt;
  if (std::optional<std::string> config = user_config_dir()) {
    auto text = fs().read_file_prefix(*config + "/user-dirs.dirs", kMaxUserDirsBytes);
    if (text) {
      // An unreadable file and a missing entry both end at the default below.
      if (auto folder = parse_user_dir(*text, "XDG_DOWNLOAD_DIR", *home)) return folder;
    }
  }
  return *home + "/Downloads";
}

std::optional<std::string> current_dir() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    // Doubles from 4096 bytes; the last try is at 1 MiB, after eight doublings.
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace nolvo::platform
