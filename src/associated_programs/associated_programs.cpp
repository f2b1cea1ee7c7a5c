/*
 * Collects the programs for one path in a fixed order: the default program of its type, then the
 * shell's handlers for each of its types, then, for a folder, a possible Explorer entry. One
 * `seen` list of lower-cased names and paths is carried through these steps and filled as entries
 * are accepted, so whichever source comes first keeps a program and later repeats are dropped.
 * Each handler is turned into an entry with a display name, a path and an icon, where a missing
 * icon never removes the entry. The finished result is then written as JSON with a fixed key
 * order.
 */
#include "src/associated_programs/associated_programs.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "src/open_with/appx_logo.hpp"
#include "src/open_with/assoc_types.hpp"
#include "src/open_with/icon_utils.hpp"

namespace nolvo::associated_programs {
namespace {

using open_with::association_types;
using open_with::take_handler_text;

constexpr size_t kPathUnits = 1024;
constexpr size_t kNameUnits = 512;
constexpr uint16_t kIconPixels = 32;

using platform::AssocFilter;
using platform::AssocString;

bool exists(std::string_view path) { return platform::fs().metadata(path, platform::Follow::kYes).has_value(); }

// The file name without its last extension, nothing when it is not valid text.
std::optional<std::string> file_stem(std::string_view path) {
  // Without a '/' the whole text is the name; "/d/Editor.bin" gives "Editor.bin" here and "Editor"
  // after the next step.
  std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  size_t dot = name.rfind('.');
  // A dot in first place is not an extension separator, so ".env" stays whole instead of becoming
  // empty.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  if (!unicode::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

bool contains(const std::vector<std::string>& seen, const std::string& key) {
  return std::find(seen.begin(), seen.end(), key) != seen.end();
}

// Names and paths share one list, so a later handler's name is matched against earlier display
// names as well as earlier paths.
void add_seen(std::vector<std::string>& seen, const AssociatedProgram& program) {
  seen.push_back(unicode::to_lower(program.name));
  seen.push_back(unicode::to_lower(program.path));
}

// The icon of an icon location: an indirect text resolved, '%' references expanded; a ".png"
// file taken as it is, anything else as a file holding icons.
std::optional<std::string> icon_of_location(const ProgramsEnv& env, std::string text, int32_t index) {
  // An indirect text goes its own way: it gets no '%' expansion, and `index` is not used because
  // the resolved file is read at icon 0. A text that cannot be resolved gives no icon, which lets
  // the caller try its other icon sources.
  if (text.size() >= 2 && text.starts_with("@{")) {
    std::optional<std::string> resolved = env.associations.load_indirect_string(text, kPathUnits);
    if (!resolved) return std::nullopt;
    if (unicode::to_lower(*resolved).ends_with(".png")) return open_with::image_file_to_data_url(*resolved);
    return open_with::icon_file_to_png_data_url(*resolved, 0, env.icons);
  }
  // Expansion comes before the suffix test so that the test sees the final file name.
  if (text.find('%') != std::string::npos) {
    if (std::optional<std::string> expanded = expand_environment_strings(text)) text = std::move(*expanded);
  }
  if (unicode::to_lower(text).ends_with(".png")) return open_with::image_file_to_data_url(text);
  return open_with::icon_file_to_png_data_url(text, index, env.icons);
}

// Appends to `out` and `seen` together, so a repeat inside one enumeration is dropped just like
// one from an earlier call. When the enumeration fails, both stay as they were.
void list_handlers(const ProgramsEnv& env, const std::string& type, AssocFilter filter,
                   std::vector<AssociatedProgram>& out, std::vector<std::string>& seen) {
  platform::ComResult<std::vector<std::unique_ptr<platform::AssocHandler>>> handlers =
      env.associations.enum_handlers(type, filter);
  if (!handlers) return;
  for (const auto& handler : *handlers) {
    if (!handler) continue;
    std::optional<AssociatedProgram> entry = describe_assoc_handler(env, *handler, seen);
    if (!entry) continue;
    // The keys must be taken before the entry is moved into `out`, which may leave its strings
    // empty.
    add_seen(seen, *entry);
    out.push_back(std::move(*entry));
  }
}

}  // namespace

OrderedJson to_json(const AssociatedProgram& program) {
  OrderedJson out;
  out["name"] = program.name;
  out["path"] = program.path;
  // A missing icon is written as null, so the key is present in either case.
  out["icon"] = program.icon ? OrderedJson(*program.icon) : OrderedJson(nullptr);
  out["is_default"] = program.is_default;
  return out;
}

OrderedJson to_json(const AssociatedProgramsResult& result) {
  OrderedJson out;
  out["success"] = result.success;
  // Set to an array before the loop, so an empty list is written as [] and not as null.
  out["recommended_programs"] = OrderedJson::array();
  for (const auto& p : result.recommended_programs) out["recommended_programs"].push_back(to_json(p));
  out["other_programs"] = OrderedJson::array();
  for (const auto& p : result.other_programs) out["other_programs"].push_back(to_json(p));
  out["default_program"] = result.default_program ? to_json(*result.default_program) : OrderedJson(nullptr);
  out["error"] = result.error ? OrderedJson(*result.error) : OrderedJson(nullptr);
  return out;
}

std::optional<std::string> expand_environment_strings(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    // `close` also becomes npos when there is no opening '%', so the one test below covers both a
    // text without '%' and a lone one.
    size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    std::string name(text.substr(open + 1, close - open - 1));
    // "%%" encloses an empty name, which is treated as unknown without a lookup.
    std::optional<std::string> value = name.empty() ? std::nullopt : platform::get_env(name.c_str());
    if (value) {
      // The scan goes on behind the reference, so a '%' inside the inserted value is not expanded
      // again.
      out += *value;
      i = close + 1;
    } else {
      // An unknown name stays as written; its closing '%' may open the next reference.
      out += '%';
      out += name;
      // Stopping on the closing '%' lets it be tried again: with A set to x and B unset, "%B%A%"
      // first emits "%B", then reads "%A%" and ends as "%Bx".
      i = close;
    }
  }
  // A variable's value need not be valid UTF-8, so the joined text is made valid here.
  return unicode::lossy_utf8(out);
}

// Leaves out unnamed and repeated handlers first, then settles the executable, the display name
// and the icon in that order, since the later steps depend on whether an executable was found. It
// only reads `seen`; the caller records the returned entry.
std::optional<AssociatedProgram> describe_assoc_handler(const ProgramsEnv& env, platform::AssocHandler& handler,
                                                        const std::vector<std::string>& seen) {
  std::optional<std::string> ui_name = take_handler_text(handler.ui_name());
  std::optional<std::string> name = take_handler_text(handler.name());
  if (!name) return std::nullopt;
  if (ui_name && contains(seen, unicode::to_lower(*ui_name))) return std::nullopt;
  std::string lower = unicode::to_lower(*name);
  if (contains(seen, lower)) return std::nullopt;

  std::optional<std::string> executable;
  // Stays true for a name that matches neither test below, such as "viewer.desktop", so such names
  // get the package logo lookup too.
  bool packaged = true;
  // The package marks are tested before the ".exe" suffix, so an executable path containing
  // "WindowsApps" counts as packaged and keeps its name as the path.
  if (name->find("AppX") != std::string::npos || name->find("WindowsApps") != std::string::npos ||
      name->find('!') != std::string::npos) {
    packaged = true;
  } else if (lower.ends_with(".exe") || name->find('\\') != std::string::npos || name->find('/') != std::string::npos) {
    packaged = false;
    // An existing ".exe" is used directly; otherwise the associations are asked, and their answer
    // counts only if that file exists. If both fail, `executable` stays empty and the entry keeps
    // the handler's name as its path.
    if (lower.ends_with(".exe") && exists(*name)) {
      executable = *name;
    } else if (std::optional<std::string> found =
                   env.associations.query_string(AssocString::kExecutable, *name, kPathUnits);
               found && exists(*found)) {
      executable = std::move(*found);
    }
  }

  std::string display;
  if (ui_name) {
    display = *ui_name;
  } else if (executable) {
    display = file_stem(*executable).value_or("Unknown");
  } else {
    // Cuts after the last separator or '!', so "Pkg_x!App" is shown as "App". An extension is kept
    // here, unlike in the executable case above.
    size_t cut = name->find_last_of("\\/!");
    display = cut == std::string::npos ? *name : name->substr(cut + 1);
  }

  std::optional<std::string> icon;
  if (platform::ComResult<std::optional<platform::AssocIconLocation>> location = handler.icon_location();
      location && *location) {
    // An empty or invalid UTF-8 location is treated like no location, so the fallbacks below still
    // run.
    if (std::optional<std::string> text = unicode::is_valid_utf8((*location)->path) && !(*location)->path.empty()
                                              ? std::optional<std::string>((*location)->path)
                                              : std::nullopt) {
      icon = icon_of_location(env, std::move(*text), (*location)->index);
    }
  }
  // `executable` is only set when `packaged` is false, so at most one of these two fallbacks
  // applies to a handler.
  if (!icon && packaged) icon = open_with::load_appx_logo_data_url(*name);
  if (!icon && executable && env.load_icon) icon = env.load_icon(*executable, kIconPixels);

  return AssociatedProgram{std::move(display), executable ? *executable : *name, std::move(icon), false};
}

AssociatedProgramsResult get_associated_programs(const ProgramsEnv& env, std::string_view file_path) {
  AssociatedProgramsResult result;
  std::optional<std::vector<std::string>> types = association_types(file_path);
  if (!types) {
    result.success = false;
    result.error = "File has no extension";
    return result;
  }
  std::vector<std::string> seen;
  // `front()` is read unchecked, so a returned type list must hold at least one type. A first type
  // of "Folder" marks the path as a folder.
  bool folder = types->front() == "Folder";

  if (!folder) {
    const std::string& type = types->front();
    std::optional<std::string> executable = env.associations.query_string(AssocString::kExecutable, type, kPathUnits);
    // If the executable is gone, there is no default and nothing enters `seen`, so a handler for
    // the same program can still be listed below.
    if (executable && exists(*executable)) {
      std::optional<std::string> name = env.associations.query_string(AssocString::kFriendlyAppName, type, kNameUnits);
      if (!name) name = file_stem(*executable).value_or("Unknown");
      std::optional<std::string> icon = env.load_icon ? env.load_icon(*executable, kIconPixels) : std::nullopt;
      result.default_program = AssociatedProgram{std::move(*name), std::move(*executable), std::move(icon), true};
      add_seen(seen, *result.default_program);
    }
  }

  // Recommended handlers go first within each type, so one that both filters return lands in the
  // recommended list. A program already listed as "other" for an earlier type is not moved up by a
  // later one.
  for (const std::string& type : *types) {
    list_handlers(env, type, AssocFilter::kRecommended, result.recommended_programs, seen);
    list_handlers(env, type, AssocFilter::kNone, result.other_programs, seen);
  }

  // An unset callback counts as "no", so Explorer is added only on a definite answer.
  if (folder && env.is_default_file_manager && env.is_default_file_manager()) {
    std::optional<std::string> windir = platform::get_env("WINDIR");
    std::string folder_path = windir && unicode::is_valid_utf8(*windir) ? *windir : "C:\\Windows";
    std::string candidate = folder_path + (folder_path.ends_with('/') ? "" : "/") + "explorer.exe";
    if (exists(candidate)) {
      std::string text = unicode::lossy_utf8(candidate);
      // `contains` compares exactly, so the fixed name has to be written in the lower-case form
      // that `add_seen` stores.
      if (!contains(seen, unicode::to_lower(text)) && !contains(seen, "file explorer")) {
        AssociatedProgram explorer{"File Explorer", text,
                                   env.load_icon ? env.load_icon(candidate, kIconPixels) : std::nullopt, false};
        add_seen(seen, explorer);
        result.recommended_programs.push_back(std::move(explorer));
      }
    }
  }
  return result;
}

}  // namespace nolvo::associated_programs
