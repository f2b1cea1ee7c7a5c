/*
 * Finds PNG icons by reading theme folders directly. Building an IconThemeLookup parses the
 * index.theme files along the inheritance chain into an ordered list of themes with their sized
 * folders; find_png then walks that list and touches the disk only to check candidate files. The
 * list is fixed at construction, so an existing object does not see themes installed later.
 */
#include "platform/internal/icon_theme.hpp"

#include <algorithm>
#include <charconv>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/internal/key_file.hpp"

namespace nolvo::platform {
namespace {

// Bounds on what a theme folder can make us read or keep: index.theme and settings.ini are a
// few kilobytes; inheritance chains are short.
constexpr size_t kMaxKeyFileBytes = 1 << 20;
constexpr size_t kMaxThemes = 32;
// A theme at this depth is still read, but its parents are not.
constexpr int kMaxDepth = 8;
constexpr uint32_t kMaxPixels = 4096;

std::optional<KeyFile> read_key_file(const std::string& path) {
  // Asking for one byte past the limit tells a file that is too big from one that just fits; too
  // big is refused rather than parsed cut short.
  SysResult<std::string> text = fs().read_file_prefix(path, kMaxKeyFileBytes + 1);
  if (!text || text->size() > kMaxKeyFileBytes) return std::nullopt;
  return KeyFile::parse(*text);
}

// The comma-separated items of `list`, blanks trimmed, empty ones left out.
std::vector<std::string> split_list(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

std::optional<uint32_t> parse_number(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text has to be a number that fits: "16px", "-1", an empty value and 4294967296 are
  // all refused.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

bool is_dir(const std::string& path) {
  SysResult<FileMetadata> meta = fs().metadata(path, Follow::kYes);
  return meta && meta->is_dir();
}

bool is_file(const std::string& path) {
  SysResult<FileMetadata> meta = fs().metadata(path, Follow::kYes);
  return meta && meta->is_regular();
}

// A theme or folder name that stays inside its parent.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool is_relative_below(std::string_view dir) {
  if (dir.empty() || dir.front() == '/') return false;
  for (size_t start = 0; start <= dir.size();) {
    size_t end = std::min(dir.find('/', start), dir.size());
    // Whole components are compared: "a/../b" is refused while "a..b" passes.
    if (dir.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::vector<std::string> icon_search_roots() {
  std::vector<std::string> roots;
  if (std::optional<std::string> home = user_data_dir()) roots.push_back(*home + "/icons");
  std::optional<std::string> dirs = get_env("XDG_DATA_DIRS");
  if (!dirs || dirs->empty()) dirs = "/usr/local/share:/usr/share";
  std::string_view rest = *dirs;
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    if (!dir.empty() && dir.front() == '/') roots.push_back(std::string(dir) + "/icons");
  }
  return roots;
}

std::string configured_icon_theme() {
  if (std::optional<std::string> config = user_config_dir()) {
    if (std::optional<KeyFile> settings = read_key_file(*config + "/gtk-3.0/settings.ini")) {
      std::optional<std::string_view> name = settings->get("Settings", "gtk-icon-theme-name");
      // The name becomes a path component, so one such as "../etc" falls through to the default.
      if (name && is_plain_name(*name)) return std::string(*name);
    }
  }
  return "Adwaita";
}

IconThemeLookup::IconThemeLookup(std::vector<std::string> roots, std::string theme) : roots_(std::move(roots)) {
  load(theme, 0);
  // hicolor is every theme's last resort, whatever the chain says.
  auto hicolor = std::find_if(themes_.begin(), themes_.end(), [](const Theme& t) { return t.name == "hicolor"; });
  // If the chain already read hicolor, it moves to the end and the others keep their order: Mine,
  // hicolor, Parent becomes Mine, Parent, hicolor.
  if (hicolor != themes_.end()) {
    std::rotate(hicolor, hicolor + 1, themes_.end());
  } else {
    load("hicolor", kMaxDepth);
  }
}

void IconThemeLookup::load(const std::string& name, int depth) {
  if (!is_plain_name(name) || themes_.size() >= kMaxThemes) return;
  for (const Theme& theme : themes_) {
    // A theme already read is not read again, which ends cycles such as A inheriting B inheriting
    // A.
    if (theme.name == name) return;
  }
  std::optional<KeyFile> index;
  for (const std::string& root : roots_) {
    if ((index = read_key_file(root + "/" + name + "/index.theme"))) break;
  }
  if (!index) return;
  Theme theme{name, {}};
  std::vector<std::string> dirs = split_list(index->get("Icon Theme", "Directories").value_or(""));
  // The index comes from the first root that has a readable one, but folders are gathered from
  // every root holding the theme, in root order.
  for (const std::string& root : roots_) {
    std::string base = root + "/" + name;
    if (!is_dir(base)) continue;
    for (const std::string& dir : dirs) {
      if (!is_relative_below(dir)) continue;
      std::optional<uint32_t> size = parse_number(index->get(dir, "Size"));
      uint32_t scale = parse_number(index->get(dir, "Scale")).value_or(1);
      // Dividing keeps the product in range without overflow: at size 48 a scale of 85 passes
      // (4080 pixels) and 86 does not.
      if (!size || *size == 0 || scale == 0 || *size > kMaxPixels || scale > kMaxPixels / *size) continue;
      theme.dirs.push_back({base + "/" + dir, *size * scale});
    }
  }
  std::vector<std::string> inherits = split_list(index->get("Icon Theme", "Inherits").value_or(""));
  // Stored before its parents are loaded, so it precedes them in lookup order and the duplicate
  // check sees it in a cycle.
  themes_.push_back(std::move(theme));
  if (depth >= kMaxDepth) return;
  for (const std::string& parent : inherits) load(parent, depth + 1);
}

std::optional<std::string> IconThemeLookup::find_png(std::span<const std::string> names, uint32_t size) const {
  for (const Theme& theme : themes_) {
    for (const std::string& name : names) {
      if (!is_plain_name(name) || name.ends_with("-symbolic")) continue;
      const Dir* best = nullptr;  // smallest at least `size`, else largest
      std::string best_path;
      for (const Dir& dir : theme.dirs) {
        // For size 17 and folders of 16, 48 and 32 pixels: 16 is taken first, 48 replaces it as
        // larger, then 32 replaces 48 as the closer fit. Equal sizes keep the earlier folder, so
        // an earlier root wins.
        bool better = !best || (best->pixels < size ? dir.pixels > best->pixels
                                                    : dir.pixels >= size && dir.pixels < best->pixels);
        if (!better) continue;
        std::string path = dir.path + "/" + name + ".png";
        if (!is_file(path)) continue;
        // Changed only once the file is known to exist, so a folder without this icon cannot
        // displace one that has it.
        best = &dir;
        best_path = std::move(path);
      }
      if (best) return best_path;
    }
  }
  return std::nullopt;
}

std::vector<std::string> IconThemeLookup::chain() const {
  std::vector<std::string> out;
  for (const Theme& theme : themes_) out.push_back(theme.name);
  return out;
}

}  // namespace nolvo::platform
