/*
 * Finds a logo by walking package folders on disk and turns the first hit into a data URL. The
 * part of the name before "!" is matched against folder names, first under the local data folder,
 * then under the installed packages. In each matching folder a fixed list of file names is tried,
 * and installed packages get two further passes over the real listing. The first file chosen
 * settles the answer, even when it cannot be converted.
 */
#include "src/open_with/appx_logo.hpp"

#include <array>
#include <vector>

#include "base/unicode.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "src/open_with/icon_utils.hpp"

namespace nolvo::open_with {
namespace {

// Order is priority: for each base name the scale-100 form comes before the plain one, and a
// Square44x44Logo beats the others.
constexpr std::array<std::string_view, 8> kLogoNames = {
    "Square44x44Logo.scale-100.png", "Square44x44Logo.png", "AppList.scale-100.png", "AppList.png",
    "Logo.scale-100.png",            "Logo.png",            "StoreLogo.scale-100.png", "StoreLogo.png",
};

// Adds a slash only when one is missing, so "/a" and "/a/" both give "/a/b". An empty folder gives
// "/b", a path from the root.
std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

bool exists(const std::string& path) { return platform::fs().metadata(path, platform::Follow::kYes).has_value(); }

std::optional<std::vector<std::string>> listing(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be listed gives nothing, which callers can tell apart from an empty one.
  if (!platform::fs().list_dir(folder, [&](std::string_view name) { names.emplace_back(name); })) return std::nullopt;
  return names;
}

// The first of the eight logo names present in `folder`.
std::optional<std::string> first_logo(const std::string& folder) {
  for (std::string_view name : kLogoNames) {
    std::string path = join(folder, name);
    if (exists(path)) return path;
  }
  return std::nullopt;
}

bool logo_png(std::string_view name) {
  std::string lower = unicode::to_lower(name);
  return lower.find("logo") != std::string::npos && lower.ends_with(".png");
}

}  // namespace

std::optional<std::string> load_appx_logo_data_url(std::string_view name) {
  return load_appx_logo_data_url(name, platform::get_env("LOCALAPPDATA"), platform::get_env("ProgramFiles"));
}

std::optional<std::string> load_appx_logo_data_url(std::string_view name,
                                                   const std::optional<std::string>& local_app_data,
                                                   const std::optional<std::string>& program_files) {
  // "Pkg_x1!App" gives "Pkg_x1". Without "!" find returns npos and the whole name is the family.
  std::string_view family = name.substr(0, name.find('!'));
  std::string family_lower = unicode::to_lower(family);

  // Package data folders.
  if (!local_app_data || !unicode::is_valid_utf8(*local_app_data)) return std::nullopt;
  std::string packages = join(*local_app_data, "Packages");
  // An unlistable Packages folder is merely skipped, and the search goes on with the installed
  // packages.
  if (std::optional<std::vector<std::string>> entries = listing(packages)) {
    for (const std::string& entry : *entries) {
      bool match = entry.starts_with(family) || unicode::to_lower(entry).find(family_lower) != std::string::npos;
      if (!match) continue;
      if (std::optional<std::string> logo = first_logo(join(join(packages, entry), "LocalState"))) {
        // Returned as it is: an unconvertible file gives nothing and no later folder is tried.
        return image_file_to_data_url(*logo);
      }
    }
  }

  // Installed packages.
  if (!program_files || !unicode::is_valid_utf8(*program_files)) return std::nullopt;
  std::string installed = join(*program_files, "WindowsApps");
  std::optional<std::vector<std::string>> entries = listing(installed);
  if (!entries) return std::nullopt;
  size_t underscore = family.find('_');
  for (const std::string& entry : *entries) {
    // Case counts here, unlike above. The part before "_" is enough: "Pkg_other" is cut to "Pkg",
    // which is found in "Pkg_x1_1.0_x64".
    bool match = entry.find(family) != std::string::npos ||
                 (underscore != std::string_view::npos && entry.find(family.substr(0, underscore)) != std::string::npos);
    if (!match) continue;
    std::string assets = join(join(installed, entry), "Assets");
    platform::SysResult<platform::FileMetadata> meta = platform::fs().metadata(assets, platform::Follow::kYes);
    if (!meta || !meta->is_dir()) continue;
    if (std::optional<std::string> logo = first_logo(assets)) return image_file_to_data_url(*logo);
    std::optional<std::vector<std::string>> files = listing(assets);
    if (!files) continue;
    // This pass wants a size mark in the name, so "Tile44x44Logo.png" wins over
    // "StoreLogo.scale-200.png" even if listed later.
    for (const std::string& file : *files) {
      if (logo_png(file) && (file.find("44x44") != std::string::npos || file.find("scale-100") != std::string::npos)) {
        return image_file_to_data_url(join(assets, file));
      }
    }
    // With no sized name, the first logo in listing order is taken.
    for (const std::string& file : *files) {
      if (logo_png(file)) return image_file_to_data_url(join(assets, file));
    }
  }
  return std::nullopt;
}

}  // namespace nolvo::open_with
