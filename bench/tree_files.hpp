#pragma once
// Helpers of the benchmarks that make trees of files for the global search.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "src/global_search/internal/ignore.hpp"

namespace nolvo::bench {

// Whether a component of `folder` is on the scan's skip list, which would leave a tree there
// unscanned.
inline bool under_skip_list(const std::filesystem::path& folder) {
  for (const auto& part : std::filesystem::absolute(folder)) {
    for (std::string_view fixed : global_search::fixed_ignore_list()) {
      if ("/" + part.string() == fixed) return true;
    }
  }
  return false;
}

// The benchmark's work folder, its first argument made absolute; none (after saying why on stderr)
// when it is missing or lies where the scan would skip a tree made in it.
inline std::optional<std::filesystem::path> work_folder_arg(int argc, char** argv, const char* usage) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return std::nullopt;
  }
  std::filesystem::path base = std::filesystem::absolute(argv[1]);
  if (under_skip_list(base)) {
    std::fprintf(stderr, "%s lies in a folder the scan skips; give another\n", base.c_str());
    return std::nullopt;
  }
  return base;
}

// Makes an empty file (or leaves one there); throws when it cannot.
inline void touch(const std::string& file) {
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot make " + file + ": " + std::strerror(errno));
  ::close(fd);
}

}  // namespace nolvo::bench
