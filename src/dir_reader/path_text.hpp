#pragma once
// Pure text rules of entry paths: the normalised path, the name and extension of an entry and the
// protected items of a drive root. Windows examples stay testable through the Windows policy;
// the program runs the Posix one, where '\' is part of a name and is left alone.

#include <optional>
#include <string>
#include <string_view>

#include "platform/path_policy.hpp"

namespace nolvo::dir_reader {

using platform::PathPolicy;
inline constexpr PathPolicy kPolicy = platform::kNativePathPolicy;

// The path as sent to the interface: under Windows every '\' becomes '/', nothing else changes.
std::string normalize_path_text(std::string_view path, PathPolicy policy = kPolicy);
void normalize_path_text_in_place(std::string& path, PathPolicy policy = kPolicy);

// The final component of `path`; absent for a root, "." or "..".
std::optional<std::string_view> final_component(std::string_view path, PathPolicy policy = kPolicy);

// The entry name: the final component, or else the last non-empty piece of the normalised path
// ("C:" for "C:\"), or "/" when nothing but separators remains.
std::string entry_name(std::string_view path, PathPolicy policy = kPolicy);

// The lower-cased text after the last '.' of the final component; absent without a final
// component, without a '.', or when the only '.' leads the name (".env"). "notes." gives "".
std::optional<std::string> entry_ext(std::string_view path, PathPolicy policy = kPolicy);

// Full Unicode lower-casing, with a fast path for ASCII text.
std::string lower_text(std::string_view text);

// An item directly in a drive root ("C:\" or "C:/") whose lower-cased name is one of the ten that
// Windows keeps for itself (pagefile.sys, $recycle.bin, ...). Never true under Posix, which has
// no drive roots.
bool is_protected_system_item(std::string_view path, PathPolicy policy = kPolicy);

}  // namespace nolvo::dir_reader
