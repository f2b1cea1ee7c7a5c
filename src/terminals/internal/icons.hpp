#pragma once
// Terminal icons: for each terminal of the list a small picture as a data URL, from the icon of
// its Windows Terminal profile, its program, or a guess from the profile's source, identity or
// name. Windows command lines and paths are read with the Windows path rules.

#include <optional>
#include <string>
#include <string_view>

#include "src/terminals/internal/records.hpp"
#include "src/terminals/system.hpp"

namespace nolvo::terminals {

// Files read as icon pictures larger than this are refused unread.
inline constexpr size_t kMaxIconFileBytes = 32u << 20;

// A self-referencing variable would expand for ever; the expansion stops after this many
// replacements and keeps the text as it is then.
inline constexpr int kMaxPercentExpansions = 64;

// The icons of the visible Windows Terminal profiles when Windows Terminal is installed and has
// any (even when none yields an icon); else those of "powershell", "cmd" and "pwsh". Blocking.
TerminalIconMap collect_terminal_icons(const TerminalSystem& system);

// `text` with %NAME% references expanded from the first on, restarting at the beginning after
// each, until a reference names no variable (or an empty name) or kMaxPercentExpansions.
std::string expand_percent_vars(const TerminalSystem& system, std::string_view text);

// The loader's icon of the location, expanded and without its ",index"; nothing on its error.
std::optional<std::string> load_icon_from_location(const TerminalSystem& system, std::string_view location);

// The best existing path `where` reports for `program`: the first outside the app execution
// aliases, else the first inside them. Nothing when `where` fails or exits with non-zero.
std::optional<std::string> where_first_path(const TerminalSystem& system, std::string_view program);

// The program of a command line: a quoted first part, else the shortest run of leading words
// that names an existing absolute path or is found by `where` as an .exe, .cmd or .com, else the
// first word as `where` finds it.
std::optional<std::string> resolve_commandline_program(const TerminalSystem& system, std::string_view commandline);

}  // namespace nolvo::terminals
