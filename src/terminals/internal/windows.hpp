#pragma once
// Windows Terminal settings and the detection of the installed terminals.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "src/terminals/internal/records.hpp"
#include "src/terminals/system.hpp"

namespace nolvo::terminals {

// Settings files larger than this are not read.
inline constexpr size_t kMaxSettingsBytes = 16u << 20;

// The four places of settings.json under LOCALAPPDATA, in the order they are tried.
inline constexpr std::string_view kSettingsSuffixes[] = {
    "/Packages/Microsoft.WindowsTerminal_8wekyb3d8bbwe/LocalState/settings.json",
    "/Packages/Microsoft.WindowsTerminalPreview_8wekyb3d8bbwe/LocalState/settings.json",
    "/Packages/Microsoft.WindowsTerminalCanary_8wekyb3d8bbwe/LocalState/settings.json",
    "/Microsoft/Windows Terminal/settings.json",
};

// The parsed settings of the first candidate that reads as UTF-8 text (later ones are not tried,
// even when it does not parse); nothing without LOCALAPPDATA, without a readable candidate or
// when that one does not parse. Blocking.
std::optional<nlohmann::json> read_windows_terminal_profiles(const TerminalSystem& system);

struct WtProfile {
  const nlohmann::json* profile;  // the element of profiles.list, owned by the settings value
  std::string name;
};

// The elements of profiles.list, in order, whose `name` is a string and whose `hidden` is not
// the boolean true. Empty when `profiles` is no object or `list` no array.
std::vector<WtProfile> visible_wt_profiles(const nlohmann::json& settings);

// True when `where wt` ran and exited with 0.
bool windows_terminal_installed(const TerminalSystem& system);

// The visible Windows Terminal profiles when Windows Terminal is installed and has any; else
// "powershell", "cmd" and, when `where pwsh` exits with 0, "pwsh". Never empty. Blocking.
std::vector<TerminalInfo> detect_terminals(const TerminalSystem& system);

}  // namespace nolvo::terminals
