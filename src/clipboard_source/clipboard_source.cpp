#include "src/clipboard_source/clipboard_source.hpp"

#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "platform/process_image.hpp"
#include "src/system_clipboard/file_list_formats.hpp"

namespace nolvo::clipboard_source {
namespace {

// The window title buffer of 512 units keeps 511 and the terminator; the image path buffer
// holds 1024 units, so a longer path cannot be read.
constexpr size_t kTitleUnits = 511;
constexpr size_t kPathUnits = 1024;

std::optional<std::string> non_empty_trimmed(std::string_view text) {
  std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> window_title(std::string_view title) {
  std::u16string units = system_clipboard::utf8_to_utf16(title);
  if (units.size() > kTitleUnits) units.resize(kTitleUnits);
  return non_empty_trimmed(system_clipboard::utf16_to_utf8(units));
}

// A path the shell can give an icon for: not empty, no URL, no shell namespace name.
bool is_file_system_path(std::string_view path) {
  std::string_view trimmed = unicode::trim(path);
  if (trimmed.empty() || trimmed.find("://") != std::string_view::npos) return false;
  return !trimmed.starts_with("::{") && !trimmed.starts_with("shell:");
}

}  // namespace

void to_json(OrderedJson& json, const ClipboardSourceContext& c) {
  auto field = [](const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); };
  json = OrderedJson{{"windowTitle", field(c.window_title)},
                     {"processName", field(c.process_name)},
                     {"processPath", field(c.process_path)},
                     {"processIconUrl", field(c.process_icon_url)}};
}

ClipboardSourceContext capture_foreground_window_source(const SourceProbes& probes) {
  std::optional<host::ForegroundWindow> window = probes.foreground ? probes.foreground() : std::nullopt;
  if (!window) return {};
  ClipboardSourceContext context;
  context.window_title = window_title(window->title);
  if (window->pid == 0 || window->pid == probes.own_pid) return {};
  std::optional<std::string> image =
      probes.process_path ? probes.process_path(window->pid) : platform::process_image_path(window->pid);
  if (image) {
    std::string text = unicode::lossy_utf8(*image);
    if (system_clipboard::utf8_to_utf16(text).size() < kPathUnits) context.process_path = non_empty_trimmed(text);
  }
  if (context.process_path) {
    const std::string& path = *context.process_path;
    size_t cut = path.find_last_of("\\/");
    context.process_name = non_empty_trimmed(cut == std::string::npos ? path : path.substr(cut + 1));
    if (probes.icon && is_file_system_path(path)) context.process_icon_url = probes.icon(path);
  }
  if (!context.window_title && !context.process_name) return {};
  return context;
}

std::chrono::steady_clock::time_point SourceSlot::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

ClipboardSourceContext SourceSlot::record(const SourceProbes& probes) {
  ClipboardSourceContext captured = capture_foreground_window_source(probes);
  auto at = now();
  MutexLock lock(&mutex_);
  stored_.emplace(captured, at);
  return captured;
}

std::optional<ClipboardSourceContext> SourceSlot::recent() const {
  auto at = now();
  MutexLock lock(&mutex_);
  if (!stored_ || at - stored_->second > kFreshness) return std::nullopt;
  return stored_->first;
}

SourceSlot& process_source_slot() {
  static SourceSlot slot;
  return slot;
}

}  // namespace nolvo::clipboard_source
