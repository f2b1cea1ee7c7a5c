#pragma once
// File lists on the clipboard: CF_HDROP with "FileNameW", "FileName" and "Preferred DropEffect"
// written, CF_HDROP and the drop effect read back, and emptying the clipboard.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/path_policy.hpp"
#include "src/system_clipboard/access.hpp"

namespace nolvo::system_clipboard {

struct ClipboardFileList {
  std::vector<std::string> paths;
  std::string operation;  // "move" or "copy"

  friend bool operator==(const ClipboardFileList&, const ClipboardFileList&) = default;
};
void to_json(OrderedJson& json, const ClipboardFileList& list);

inline constexpr uint32_t kDropEffectCopy = 1, kDropEffectMove = 2, kDropEffectLink = 4;

// A path prepared for a file list, after canonicalisation: lossy text; under the Windows policy
// a leading "\\?\UNC\" becomes "\\", else a leading "\\?\" goes, and every '/' becomes '\'.
// Under the POSIX policy the text stays as it is ('\' is an ordinary character).
std::string normalize_clipboard_path(std::string_view path, platform::PathPolicy policy);

// Puts `paths` on the clipboard with a move intent when `operation` is exactly "move", a copy
// intent otherwise. Each path is canonicalised first (links resolved; kept as given when that
// fails) and then normalised. No paths: success, the clipboard untouched.
Result<void> write_clipboard_file_list(const Clipboard& clipboard, std::span<const std::string> paths,
                                       std::string_view operation,
                                       platform::PathPolicy policy = platform::PathPolicy::Posix);

// The CF_HDROP list and its intent; a clipboard without CF_HDROP reads as no paths and "copy".
Result<ClipboardFileList> read_clipboard_file_list(const Clipboard& clipboard);

// Empties the whole clipboard (text and images too).
Result<void> clear_clipboard_file_list(const Clipboard& clipboard);

}  // namespace nolvo::system_clipboard
