/*
 * Finds a process's executable by reading its link under /proc once.
 */
#include "platform/process_image.hpp"

#include <unistd.h>

#include <string>

namespace nolvo::platform {

std::optional<std::string> process_image_path(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  // readlink truncates silently, so a result that fills the buffer counts as failure.
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

}  // namespace nolvo::platform
