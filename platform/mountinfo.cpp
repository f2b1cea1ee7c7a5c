/*
 * Reads the kernel's mount table into MountInfo records. read_mountinfo hands each line to
 * parse_mountinfo_line and drops those that do not parse; the parser takes fields one by one off a
 * shrinking view with next_field. Escapes are undone only after the split, so a space written as
 * \040 cannot cut a field in two.
 */
#include "platform/mountinfo.hpp"

#include <fstream>

namespace nolvo::platform {
namespace {

// Undoes the octal escapes (\040 for a space) of a mountinfo field.
std::string unescape_mount_field(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is copied unchanged.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, the space.
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The next space-separated field of `rest`, which moves past it; empty at the end.
std::string_view next_field(std::string_view& rest) {
  // Runs of spaces are skipped, so an empty field can only mean the end of the line.
  size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  size_t end = rest.find(' ');
  std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

}  // namespace

std::optional<MountInfo> parse_mountinfo_line(std::string_view line) {
  std::string_view rest = line;
  // In order: id, parent, device, root, mount point, options. The first two must be present but
  // are not kept.
  std::string_view fields[6];
  for (auto& field : fields) {
    field = next_field(rest);
    if (field.empty()) return std::nullopt;
  }
  // Optional fields run up to a lone "-".
  std::string_view field;
  // The number of optional fields varies, even down to none. The empty-field check ends the loop
  // on a line without "-".
  do {
    field = next_field(rest);
    if (field.empty()) return std::nullopt;
  } while (field != "-");
  std::string_view type = next_field(rest);
  std::string_view source = next_field(rest);
  if (type.empty() || source.empty()) return std::nullopt;
  // The values fill MountInfo by position, so this order must follow its member order.
  return MountInfo{std::string(fields[2]),       unescape_mount_field(fields[3]), unescape_mount_field(fields[4]),
                   std::string(fields[5]),       unescape_mount_field(type),      unescape_mount_field(source)};
}

std::vector<MountInfo> read_mountinfo(const std::string& path) {
  std::vector<MountInfo> mounts;
  std::ifstream in(path);
  std::string line;
  // If the file did not open, the first getline fails and the list stays empty.
  while (std::getline(in, line)) {
    if (auto mount = parse_mountinfo_line(line)) mounts.push_back(std::move(*mount));
  }
  return mounts;
}

bool mount_is_read_only(std::string_view options) {
  while (!options.empty()) {
    size_t comma = options.find(',');
    // Whole items are compared, so "rw,errors=remount-ro" does not count as read-only.
    if (options.substr(0, comma) == "ro") return true;
    options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
  }
  return false;
}

}  // namespace nolvo::platform
