/*
 * Keeps window frames by label in a map and moves them to and from a JSON object on disk. Loading
 * replaces the whole map, put and get work on memory alone, and nothing reaches the disk until
 * save is called. The tracked list and the deny list are applied both on the way in and on the way
 * out, so an entry loaded from a file written under other settings is still filtered when it is
 * read. An empty optional means "not recorded" throughout, which keeps it distinct from 0 or
 * false.
 */
#include "host/gtk/window_state.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/fs.hpp"

namespace nolvo::host::gtk {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A missing key or a value that is no array gives an empty list, and elements that are not strings
// are skipped. Without a "tracked" array, therefore, no property is tracked.
std::vector<std::string> strings(const OrderedJson& settings, const char* key) {
  std::vector<std::string> out;
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// A value of the wrong JSON type leaves `out` empty instead of throwing: a width of 800.5 or "800"
// is dropped, and the entry's other properties are still read.
template <class T>
void read(const OrderedJson& object, const char* key, std::optional<T>& out) {
  auto it = object.find(key);
  if (it == object.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) out = it->get<bool>();
  } else {
    if (it->is_number_integer()) out = it->get<T>();
  }
}

// An empty optional writes no key at all, so it is empty again after the next load.
template <class T>
void write(OrderedJson& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

}  // namespace

bool WindowStateSettings::tracks(std::string_view property) const { return contains(tracked, property); }
bool WindowStateSettings::denied(std::string_view label) const { return contains(denylist, label); }
bool WindowStateSettings::skips_initial_restore(std::string_view label) const {
  return contains(skip_initial_restore, label);
}

WindowStateSettings parse_window_state_settings(const OrderedJson& settings) {
  WindowStateSettings out;
  if (!settings.is_object()) return out;
  out.tracked = strings(settings, "tracked");
  out.denylist = strings(settings, "denylist");
  out.skip_initial_restore = strings(settings, "skipInitialRestore");
  if (auto it = settings.find("file"); it != settings.end() && it->is_string()) out.file = it->get<std::string>();
  return out;
}

WindowStateFile::WindowStateFile(WindowStateSettings settings, std::string path)
    : settings_(std::move(settings)), path_(std::move(path)) {}

void WindowStateFile::load() {
  // Cleared before anything can fail, so each early return below leaves an empty state and not the
  // previous one.
  windows_.clear();
  // A bounded read that refuses pipes and devices unopened: a stray FIFO cannot hold the start.
  constexpr size_t kMaxStateBytes = size_t{1} << 20;
  // One byte more than the limit is requested, so a file of exactly 1 MiB is accepted, while a
  // longer one shows up as 1048577 bytes and is refused rather than parsed cut short.
  auto text = platform::fs().read_file_prefix(path_, kMaxStateBytes + 1);
  if (!text || text->size() > kMaxStateBytes) return;
  OrderedJson doc = parse_ordered_json(*text).value_or(OrderedJson());
  if (!doc.is_object()) return;
  for (const auto& [label, value] : doc.items()) {
    if (!value.is_object()) continue;
    SavedWindow w;
    read(value, "width", w.width);
    read(value, "height", w.height);
    read(value, "x", w.x);
    read(value, "y", w.y);
    read(value, "maximized", w.maximized);
    read(value, "decorations", w.decorations);
    read(value, "fullscreen", w.fullscreen);
    windows_[label] = w;
  }
}

Result<void> WindowStateFile::save() const {
  OrderedJson doc = OrderedJson::object();
  for (const auto& [label, w] : windows_) {
    OrderedJson o = OrderedJson::object();
    write(o, "width", w.width);
    write(o, "height", w.height);
    write(o, "x", w.x);
    write(o, "y", w.y);
    write(o, "maximized", w.maximized);
    write(o, "decorations", w.decorations);
    write(o, "fullscreen", w.fullscreen);
    doc[label] = std::move(o);
  }
  // The temporary file lies in the same folder as the target, since a rename cannot cross file
  // systems.
  std::string temp = path_ + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << dump_compact(doc);
    // Flushing here brings out a failed open or write before the rename, so the old file is not
    // replaced by a partial one.
    if (!out.flush()) return fail("cannot write " + temp);
  }
  if (std::rename(temp.c_str(), path_.c_str()) != 0) return fail("cannot replace " + path_);
  return {};
}

std::optional<SavedWindow> WindowStateFile::get(std::string_view label) const {
  if (settings_.denied(label)) return std::nullopt;
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // A known label with no tracked properties gives a SavedWindow with empty fields, not nullopt.
  SavedWindow w;
  if (settings_.tracks("size")) w.width = it->second.width, w.height = it->second.height;
  if (settings_.tracks("position")) w.x = it->second.x, w.y = it->second.y;
  if (settings_.tracks("maximized")) w.maximized = it->second.maximized;
  if (settings_.tracks("decorations")) w.decorations = it->second.decorations;
  if (settings_.tracks("fullscreen")) w.fullscreen = it->second.fullscreen;
  return w;
}

void WindowStateFile::put(std::string_view label, const SavedWindow& window) {
  if (settings_.denied(label)) return;
  SavedWindow w;
  if (settings_.tracks("size")) w.width = window.width, w.height = window.height;
  if (settings_.tracks("position")) w.x = window.x, w.y = window.y;
  if (settings_.tracks("maximized")) w.maximized = window.maximized;
  if (settings_.tracks("decorations")) w.decorations = window.decorations;
  if (settings_.tracks("fullscreen")) w.fullscreen = window.fullscreen;
  // The entry is replaced, not merged: a property that is empty in `window` also loses its earlier
  // value.
  windows_[std::string(label)] = w;
}

}  // namespace nolvo::host::gtk

