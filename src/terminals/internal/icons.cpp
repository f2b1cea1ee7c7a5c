/*
 * Finds a picture for each terminal and returns it as a data URL keyed by the terminal's id. With
 * Windows Terminal installed, each visible profile is tried from its own icon field down to a
 * guess by name; otherwise three fixed programs are looked up. Program texts are resolved to an
 * existing path, by direct check or through `where`, and the icon loader is asked for that path,
 * while picture files are read and converted here. A step that fails returns nothing, and the
 * caller goes on to the next one. The machine is reached through the TerminalSystem passed in.
 */
#include "src/terminals/internal/icons.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "imaging/data_url.hpp"
#include "imaging/png.hpp"
#include "platform/path_policy.hpp"
#include "src/drives/command_output.hpp"
#include "src/system_icons/icon_paths.hpp"
#include "src/terminals/internal/windows.hpp"
#include "src/terminals/windows_apps.hpp"

namespace nolvo::terminals {
namespace {

using platform::PathPolicy;

// Extensions of files whose icon the shell icon loader gives.
constexpr std::array<std::string_view, 9> kIconFileExtensions = {"exe", "dll", "lnk", "scr", "cpl",
                                                                 "msi", "com", "cmd", "bat"};

constexpr std::string_view kGitBashLocations[] = {
    "C:\\Program Files\\Git\\git-bash.exe",
    "C:\\Program Files (x86)\\Git\\git-bash.exe",
};

// Programs guessed from a profile's `source` and `guid`.
constexpr std::pair<std::string_view, std::string_view> kSourcePrograms[] = {
    {"Windows.Terminal.Wsl", "wsl.exe"},
    {"Windows.Terminal.PowershellCore", "pwsh.exe"},
};
// Compared byte for byte, so the same guid in upper case does not match.
constexpr std::pair<std::string_view, std::string_view> kGuidPrograms[] = {
    {"{61c54bbd-c2c6-5271-96e7-009a87ff44bf}", "powershell.exe"},
    {"{0caa0dad-35be-5f56-a8ff-afceeeaa6101}", "cmd.exe"},
};

constexpr std::pair<std::string_view, std::string_view> kFixedTerminals[] = {
    {"powershell", "powershell.exe"},
    {"cmd", "cmd.exe"},
    {"pwsh", "pwsh.exe"},
};

// Looked for anywhere in the lower-cased name: "archwsl" matches by "arch".
constexpr std::string_view kLinuxNames[] = {"ubuntu", "debian", "kali", "suse", "fedora", "arch", "alpine", "linux"};

// Command lines and icon paths are Windows texts; '\' and '/' both separate.
std::string_view file_name(std::string_view path) {
  platform::PathParts parts = platform::split_path(PathPolicy::Windows, path);
  return parts.parts.empty() ? path : parts.parts.back();
}

bool is_absolute_windows(std::string_view path) { return platform::is_absolute(PathPolicy::Windows, path); }

// The text after the last dot of the file name, ASCII lower-cased; empty without a dot.
std::string extension_of(std::string_view path) {
  std::string_view name = file_name(path);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : unicode::ascii_lower(name.substr(dot + 1));
}

// A JSON string member of `object`, nothing when missing or of another type.
const std::string* string_member(const nlohmann::json& object, const char* key) {
  // The pointer leads into `object` and holds only as long as that value is neither changed nor
  // destroyed.
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

std::optional<std::string> program_icon(const TerminalSystem& system, std::string_view program) {
  std::optional<std::string> path = resolve_commandline_program(system, program);
  if (!path) return std::nullopt;
  return load_icon_from_location(system, *path);
}

// PNG and JPEG files byte for byte, other pictures decoded and encoded as PNG.
std::optional<std::string> image_file_data_url(const TerminalSystem& system, const std::string& path) {
  std::optional<std::string> bytes = system.read_file(path, kMaxIconFileBytes);
  if (!bytes) return std::nullopt;
  // The leading bytes decide, not the extension: a PNG named term.ico is passed on unchanged. The
  // extension is used only when the bytes have to be decoded.
  if (bytes->starts_with("\x89PNG")) return imaging::png_data_url(*bytes);
  if (bytes->starts_with("\xFF\xD8")) return imaging::data_url("image/jpeg", *bytes);
  auto image = system.decode_image(*bytes, extension_of(path));
  if (!image) return std::nullopt;
  auto png = imaging::encode_png_rgba(*image);
  if (!png) return std::nullopt;
  return imaging::png_data_url(*png);
}

std::optional<std::string> icon_field_icon(const TerminalSystem& system, const std::string& icon) {
  // These name resources of an app package, not files on a path. Returning nothing lets
  // profile_icon go on to the command line.
  if (icon.starts_with("ms-appx") || icon.starts_with("ms-appdata")) return std::nullopt;
  std::string path = system_icons::strip_icon_location_index(expand_percent_vars(system, icon));
  // A file that can't be read or decoded as a picture does not end the search here: the path is
  // still matched against the loader's extensions, so shell32.dll gets its shell icon while a
  // broken .png gives nothing.
  if (system.exists(path) && !is_windows_apps_path(path)) {
    if (auto url = image_file_data_url(system, path)) return url;
  }
  std::string extension = extension_of(path);
  for (std::string_view known : kIconFileExtensions) {
    if (extension == known) return load_icon_from_location(system, path);
  }
  return std::nullopt;
}

// The program a profile's name suggests, if any. Requires: `name` lower-cased.
std::optional<std::string_view> program_for_name(std::string_view name) {
  if (contains(name, "powershell")) {
    // "powershell 7 preview" gives pwsh.exe; "windows powershell" has none of the three marks and
    // gives powershell.exe.
    bool seven = contains(name, "7") || contains(name, "core") || contains(name, "preview");
    return seven ? "pwsh.exe" : "powershell.exe";
  }
  // Tested before "developer", so "developer command prompt" gives cmd.exe. "cmd" counts only as
  // the whole name.
  if (contains(name, "command prompt") || name == "cmd") return "cmd.exe";
  for (std::string_view linux_name : kLinuxNames) {
    if (contains(name, linux_name)) return "wsl.exe";
  }
  if (contains(name, "wsl")) return "wsl.exe";
  if (contains(name, "developer")) return "devenv.exe";
  return std::nullopt;
}

std::optional<std::string> name_icon(const TerminalSystem& system, const nlohmann::json& profile) {
  const std::string* raw = string_member(profile, "name");
  std::string name = raw ? unicode::to_lower(*raw) : std::string();
  if (contains(name, "git bash") || contains(name, "git-bash")) {
    for (std::string_view location : kGitBashLocations) {
      if (auto url = load_icon_from_location(system, location)) return url;
    }
    if (auto url = program_icon(system, "git.exe")) return url;
  }
  std::optional<std::string_view> program = program_for_name(name);
  if (!program) return std::nullopt;
  return program_icon(system, *program);
}

// The sources of a profile's icon, in order; the first that yields a URL wins.
std::optional<std::string> profile_icon(const TerminalSystem& system, const nlohmann::json& profile) {
  if (const std::string* icon = string_member(profile, "icon")) {
    if (auto url = icon_field_icon(system, *icon)) return url;
  }
  if (const std::string* commandline = string_member(profile, "commandline")) {
    if (auto url = program_icon(system, *commandline)) return url;
  }
  if (const std::string* source = string_member(profile, "source")) {
    for (auto [value, program] : kSourcePrograms) {
      if (*source == value) {
        if (auto url = program_icon(system, program)) return url;
      }
    }
  }
  if (const std::string* guid = string_member(profile, "guid")) {
    for (auto [value, program] : kGuidPrograms) {
      if (*guid == value) {
        if (auto url = program_icon(system, program)) return url;
      }
    }
  }
  return name_icon(system, profile);
}

}  // namespace

std::string expand_percent_vars(const TerminalSystem& system, std::string_view text) {
  std::string out(text);
  // With A=1 and B=%A%2, "%A%%B%" becomes "1%B%", then "1%A%2", then "112". Searching from the
  // start each time is what expands references inside values. The first pair of percent signs that
  // can't be expanded ends the loop, so valid references after it stay as they are.
  for (int replaced = 0; replaced < kMaxPercentExpansions; ++replaced) {
    size_t open = out.find('%');
    if (open == std::string::npos) break;
    size_t close = out.find('%', open + 1);
    if (close == std::string::npos) break;
    std::string name = out.substr(open + 1, close - open - 1);
    // A name holding NUL or '=' would name another variable (or part of one) to getenv.
    if (name.empty() || name.find_first_of(std::string_view("\0=", 2)) != std::string::npos) break;
    std::optional<std::string> value = system.get_env(name.c_str());
    if (!value) break;
    out.replace(open, close - open + 1, *value);
  }
  return out;
}

std::optional<std::string> load_icon_from_location(const TerminalSystem& system, std::string_view location) {
  // Expansion comes first, so an index that stands in a variable's value is removed as well.
  return system.load_icon(system_icons::strip_icon_location_index(expand_percent_vars(system, location)));
}

std::optional<std::string> where_first_path(const TerminalSystem& system, std::string_view program) {
  auto run = system.where(program);
  if (!run || run->exit_status != 0) return std::nullopt;
  // The output may be UTF-16, so it is decoded before it is cut at line feeds.
  std::string text = drives::decode_command_output(run->stdout);
  std::optional<std::string> first_alias;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t feed = rest.find('\n');
    // Without a line feed `feed` is npos and substr takes the rest, so an unterminated last line
    // counts. Trimming removes the carriage return. `line` points into the local `text`, hence the
    // copies that are returned.
    std::string_view line = unicode::trim(rest.substr(0, feed));
    rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
    if (line.empty() || !system.exists(line)) continue;
    if (!is_windows_apps_path(line)) return std::string(line);
    // An alias is only remembered, since a later line may name a path outside the alias folder.
    if (!first_alias) first_alias = std::string(line);
  }
  return first_alias;
}

std::optional<std::string> resolve_commandline_program(const TerminalSystem& system, std::string_view commandline) {
  std::string_view text = unicode::trim(commandline);
  if (text.starts_with('"')) {
    size_t close = text.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string program = expand_percent_vars(system, text.substr(1, close - 1));
    if (is_absolute_windows(program) && system.exists(program)) {
      // An existing alias is not accepted at once: `where` is asked for its bare file name, which
      // may bring up the program outside the alias folder. If that finds nothing, the full text is
      // tried below.
      if (!is_windows_apps_path(program)) return program;
      if (auto path = where_first_path(system, file_name(program))) return path;
    }
    return where_first_path(system, program);
  }

  // Programs under folders with spaces are often written without quotes: try ever longer runs
  // of leading words.
  std::vector<std::string_view> words = unicode::split_white_space(text);
  std::string joined;
  for (std::string_view word : words) {
    // For C:\Program Files\PowerShell\7\pwsh.exe -NoLogo the first try is C:\Program, the second
    // the full path, which is returned if it exists, before -NoLogo is added. Words are joined by
    // one space, whatever blanks stood between them.
    if (!joined.empty()) joined += ' ';
    joined += word;
    std::string candidate = expand_percent_vars(system, joined);
    if (is_absolute_windows(candidate) && system.exists(candidate)) {
      if (!is_windows_apps_path(candidate)) return candidate;
      if (auto path = where_first_path(system, file_name(candidate))) return path;
    }
    // Without such an ending `where` is not asked in this loop, so a fragment like C:\Program
    // costs no run and can't match by accident.
    if (candidate.size() > 3 &&
        (candidate.ends_with(".exe") || candidate.ends_with(".cmd") || candidate.ends_with(".com"))) {
      if (auto path = where_first_path(system, candidate)) return path;
    }
  }
  // A blank command line has no first word, and front() below needs one.
  if (words.empty()) return std::nullopt;
  return where_first_path(system, expand_percent_vars(system, words.front()));
}

TerminalIconMap collect_terminal_icons(const TerminalSystem& system) {
  TerminalIconMap icons;
  // Settings alone don't count: a profile list without an installed Windows Terminal leads to the
  // fixed programs.
  if (windows_terminal_installed(system)) {
    if (std::optional<nlohmann::json> settings = read_windows_terminal_profiles(system)) {
      std::vector<WtProfile> profiles = visible_wt_profiles(*settings);
      if (!profiles.empty()) {
        for (const WtProfile& profile : profiles) {
          if (auto url = profile_icon(system, *profile.profile)) {
            // Profiles of one name share a key. A later one with an icon replaces the earlier; a
            // later one without leaves it in place.
            icons[std::string(kWtProfilePrefix) + profile.name] = std::move(*url);
          }
        }
        return icons;
      }
    }
  }
  for (auto [id, program] : kFixedTerminals) {
    if (auto url = program_icon(system, program)) icons[std::string(id)] = std::move(*url);
  }
  return icons;
}

}  // namespace nolvo::terminals
