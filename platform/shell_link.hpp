#pragma once
// The Shell Link (.lnk) binary format: a reader of the parts that name a link's target (header,
// LinkInfo local base path and suffix, string data, environment-variable block). Texts come back as
// UTF-8; UTF-16 text with unpaired surrogates gets U+FFFD, code-page text is read as Windows-1252.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::platform {

namespace shell_link_flags {
inline constexpr uint32_t kHasLinkTargetIdList = 0x1;
inline constexpr uint32_t kHasLinkInfo = 0x2;
inline constexpr uint32_t kHasName = 0x4;
inline constexpr uint32_t kHasRelativePath = 0x8;
inline constexpr uint32_t kHasWorkingDir = 0x10;
inline constexpr uint32_t kHasArguments = 0x20;
inline constexpr uint32_t kHasIconLocation = 0x40;
inline constexpr uint32_t kIsUnicode = 0x80;
inline constexpr uint32_t kForceNoLinkInfo = 0x100;
inline constexpr uint32_t kHasExpString = 0x200;
}  // namespace shell_link_flags

struct ShellLink {
  uint32_t link_flags = 0;
  uint32_t file_attributes = 0;
  std::optional<std::string> local_base_path;     // LinkInfo, Unicode form preferred
  std::optional<std::string> common_path_suffix;  // LinkInfo, Unicode form preferred
  std::optional<std::string> name;
  std::optional<std::string> relative_path;
  std::optional<std::string> working_dir;
  std::optional<std::string> arguments;
  std::optional<std::string> icon_location;
  std::optional<std::string> environment_target;  // environment-variable block, unexpanded
};

// Reads a whole .lnk file. Fails on a bad header or on a structure that runs past the end;
// unknown extra-data blocks are skipped.
Result<ShellLink> parse_shell_link(std::string_view bytes);

// The target path as the link stores it, environment-variable references unexpanded: the
// environment-variable block's target when the link says it has one, else the local base path
// followed by the common path suffix. Absent when neither is there or the text is empty.
std::optional<std::string> shell_link_raw_target(const ShellLink& link);

// A .lnk file pointing at `target` (an absolute path, UTF-8), with `working_dir` when given and
// `file_attributes` of the target. Both texts are stored in Unicode form; the code-page copy of
// the target keeps ASCII and puts '?' for the rest. Fails when a text is too long for the format.
Result<std::string> build_shell_link(std::string_view target, std::optional<std::string_view> working_dir,
                                     uint32_t file_attributes);

// Largest .lnk file read; real ones are a few KiB.
inline constexpr size_t kMaxShellLinkBytes = 1 << 20;

}  // namespace nolvo::platform
