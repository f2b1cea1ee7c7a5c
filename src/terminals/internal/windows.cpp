/*
 * Builds the terminal list from the Windows Terminal settings, reaching the machine only through
 * the functions of TerminalSystem. Detection asks `where` for wt first, then reads and parses the
 * settings, filters their profiles and makes ids from the names. A step that yields nothing leads
 * to the fixed list instead.
 */
#include "src/terminals/internal/windows.hpp"

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "src/terminals/internal/jsonc.hpp"

namespace nolvo::terminals {

std::optional<nlohmann::json> read_windows_terminal_profiles(const TerminalSystem& system) {
  std::optional<std::string> base = system.get_env("LOCALAPPDATA");
  if (!base) return std::nullopt;
  for (std::string_view suffix : kSettingsSuffixes) {
    std::optional<std::string> text = system.read_file(*base + std::string(suffix), kMaxSettingsBytes);
    if (!text || !unicode::is_valid_utf8(*text)) continue;
    return parse_jsonc(*text);
  }
  return std::nullopt;
}

std::vector<WtProfile> visible_wt_profiles(const nlohmann::json& settings) {
  std::vector<WtProfile> visible;
  if (!settings.is_object()) return visible;
  auto profiles = settings.find("profiles");
  if (profiles == settings.end() || !profiles->is_object()) return visible;
  auto list = profiles->find("list");
  if (list == profiles->end() || !list->is_array()) return visible;
  for (const nlohmann::json& profile : *list) {
    if (!profile.is_object()) continue;
    auto name = profile.find("name");
    if (name == profile.end() || !name->is_string()) continue;
    auto hidden = profile.find("hidden");
    // The type test comes first because get<bool>() throws on another type; a `hidden` of "true"
    // or 1 therefore leaves the profile visible.
    if (hidden != profile.end() && hidden->is_boolean() && hidden->get<bool>()) continue;
    // The pointer leads into `settings`, which must outlive the result and stay unchanged.
    visible.push_back({&profile, name->get<std::string>()});
  }
  return visible;
}

bool windows_terminal_installed(const TerminalSystem& system) {
  auto run = system.where("wt");
  return run && run->exit_status == 0;
}

std::vector<TerminalInfo> detect_terminals(const TerminalSystem& system) {
  std::vector<TerminalInfo> terminals;
  if (windows_terminal_installed(system)) {
    if (std::optional<nlohmann::json> settings = read_windows_terminal_profiles(system)) {
      for (WtProfile& profile : visible_wt_profiles(*settings)) {
        // Braced initialisers run left to right, so the id is joined before the name is moved
        // away.
        terminals.push_back({std::string(kWtProfilePrefix) + profile.name, std::move(profile.name)});
      }
      if (!terminals.empty()) return terminals;
    }
  }
  terminals.push_back({"powershell", "Windows PowerShell"});
  terminals.push_back({"cmd", "Command Prompt"});
  // Asked only for the fixed list, so a list of profiles costs a single `where` run.
  auto pwsh = system.where("pwsh");
  if (pwsh && pwsh->exit_status == 0) terminals.push_back({"pwsh", "PowerShell 7"});
  return terminals;
}

}  // namespace nolvo::terminals
