/*
 * Tells upload temporaries from other files by name alone and clears away those whose writer is
 * gone. upload_temp_owner takes the process id out of the name, and remove_stale_upload_temps
 * first gathers the candidates of one folder, then deletes them, so the folder is not changed
 * while it is being listed.
 */
#include "src/lan_share/internal/upload_temps.hpp"

#include <charconv>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace nolvo::lan_share {
namespace {

// A decimal number of digits only.
std::optional<uint64_t> upload_temp_number(std::string_view digits) {
  // The largest 64-bit value has 20 digits. Leading zeros are accepted, so "007" reads as 7.
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first non-digit, so "12x" is caught by the end check; too large a
  // value sets ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint32_t> upload_temp_owner(std::string_view name) {
  // "." stem "." pid "." n ".tmp"
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return std::nullopt;
  name.remove_prefix(1);
  name.remove_suffix(4);
  // The length is tested before the index, so a name that ends right after the stem is refused
  // without reading past it.
  if (!name.starts_with(kUploadTempStem) || name.size() <= kUploadTempStem.size() ||
      name[kUploadTempStem.size()] != '.') {
    return std::nullopt;
  }
  name.remove_prefix(kUploadTempStem.size() + 1);
  // Splits at the first dot: "1234.7" gives pid 1234 and n 7, while "1234.7.8" leaves "7.8", which
  // is not a number.
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto pid = upload_temp_number(name.substr(0, dot));
  const auto n = upload_temp_number(name.substr(dot + 1));
  // A larger id is refused, as the cast would cut it down to some other process's id.
  if (!pid || !n || *pid > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*pid);
}

size_t remove_stale_upload_temps(std::string_view folder) {
  platform::FileSystem& fs = platform::fs();
  std::vector<std::string> stale;
  const uint32_t self = platform::current_process_id();
  (void)fs.list_dir(folder, [&](std::string_view name) {
    const auto owner = upload_temp_owner(name);
    // This process's own files may belong to uploads still running.
    if (!owner || *owner == self || platform::process_exists(*owner)) return;
    stale.push_back(folder.ends_with('/') ? std::string(folder) + std::string(name)
                                          : std::string(folder) + "/" + std::string(name));
  });
  size_t removed = 0;
  for (const std::string& path : stale) {
    // Links are not followed, so a symbolic link with such a name is not a regular file and stays.
    auto meta = fs.metadata(path, platform::Follow::kNo);
    if (meta && meta->is_regular() && fs.remove_file(path)) ++removed;
  }
  return removed;
}

}  // namespace nolvo::lan_share
