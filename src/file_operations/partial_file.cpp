#include "src/file_operations/partial_file.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>

#include "platform/fs.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::file_operations {
namespace {

// One value per name handed out, so two copies in this process never pick the same name.
std::atomic<uint64_t> g_partial_counter{0};

// Bytes of the longest file name (NAME_MAX of the usual file systems).
constexpr size_t kMaxNameBytes = 255;

// `name` cut to at most `room` bytes, never inside a UTF-8 sequence.
std::string_view cut_name(std::string_view name, size_t room) {
  if (name.size() <= room) return name;
  name = name.substr(0, room);
  size_t lead = name.size();
  while (lead > 0 && (static_cast<unsigned char>(name[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return name;
  unsigned char c = static_cast<unsigned char>(name[lead - 1]);
  size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return name.size() - (lead - 1) < length ? name.substr(0, lead - 1) : name;
}

}  // namespace

std::string partial_path_beside(std::string_view target) {
  std::string_view name = file_name(target).value_or(target);
  std::string_view folder = parent_path(target).value_or("");
  std::string suffix = fmt::format(".{}.{}{}", platform::current_process_id(),
                                   g_partial_counter.fetch_add(1, std::memory_order_relaxed), kPartialSuffix);
  return join_name(folder, fmt::format(".{}{}", cut_name(name, kMaxNameBytes - 1 - suffix.size()), suffix));
}

}  // namespace nolvo::file_operations
