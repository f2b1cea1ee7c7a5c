#pragma once
// A benchmark's working folder, removed with all it holds when the object goes: on every way out
// of main, the early returns on an error included. main bodies are function-try-blocks
// (`int main(...) try { ... } catch (...)`), so a thrown error unwinds through here too instead
// of ending the program with the folder left behind.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace nolvo::bench {

class ScopedFolder {
 public:
  // Nothing to remove (the benchmark works in a folder it was given).
  ScopedFolder() = default;
  // Removes `path`, which the caller made, at the end.
  explicit ScopedFolder(std::string path) : path_(std::move(path)) {}
  // A fresh folder "<temporary folder>/<prefix>-XXXXXX"; throws when it cannot be made.
  static ScopedFolder make_temporary(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / std::string(prefix)).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
    return ScopedFolder(std::move(pattern));
  }
  ~ScopedFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScopedFolder(ScopedFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScopedFolder& operator=(ScopedFolder&& other) noexcept {
    std::swap(path_, other.path_);
    return *this;
  }
  ScopedFolder(const ScopedFolder&) = delete;
  ScopedFolder& operator=(const ScopedFolder&) = delete;

  // Empty when there is nothing to remove.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The message of a benchmark that stopped on a thrown error, for main's handler.
inline int report_stopped(const std::exception& error) {
  std::fprintf(stderr, "stopped: %s\n", error.what());
  return 1;
}

}  // namespace nolvo::bench
