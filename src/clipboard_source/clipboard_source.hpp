#pragma once
// Which application the clipboard content came from: the application in front when a change was
// seen, kept fresh for 3 seconds, else the application in front now.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/mutex.hpp"
#include "host/core/windowing.hpp"

namespace nolvo::clipboard_source {

struct ClipboardSourceContext {
  std::optional<std::string> window_title;
  std::optional<std::string> process_name;
  std::optional<std::string> process_path;
  std::optional<std::string> process_icon_url;  // "data:image/png;base64,..."

  friend bool operator==(const ClipboardSourceContext&, const ClipboardSourceContext&) = default;
};
// {windowTitle, processName, processPath, processIconUrl}, each a string or null.
void to_json(OrderedJson& json, const ClipboardSourceContext& context);

// What a capture asks of the desktop.
struct SourceProbes {
  std::function<std::optional<host::ForegroundWindow>()> foreground;  // empty: no foreground window
  // The executable's 16-pixel icon as a data URL (what the system icons answer for the path, not
  // a folder, extension "exe", size 16); empty, or nothing answered: no icon. Asked only for a
  // file-system path.
  std::function<std::optional<std::string>(std::string_view executable)> icon;
  // The executable of a process; empty: platform::process_image_path.
  std::function<std::optional<std::string>(uint32_t pid)> process_path;
  uint32_t own_pid = 0;  // the program's own process, never a source
};

// The context of the foreground window now. The program's own windows and a window with neither
// a title nor a readable process give the all-null context.
ClipboardSourceContext capture_foreground_window_source(const SourceProbes& probes);

// The last-source slot.
class SourceSlot {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kFreshness{3};

  explicit SourceSlot(Clock clock = {}) : clock_(std::move(clock)) {}

  // record_clipboard_source: captures the foreground application and stores it with the time,
  // also when it is all-null. Answers the capture.
  ClipboardSourceContext record(const SourceProbes& probes);
  // recent_clipboard_source: the stored context while at most 3 s old (exactly 3 s still counts).
  std::optional<ClipboardSourceContext> recent() const;

 private:
  std::chrono::steady_clock::time_point now() const;

  Clock clock_;
  mutable Mutex mutex_;  // guards stored_; held only to copy or replace it
  std::optional<std::pair<ClipboardSourceContext, std::chrono::steady_clock::time_point>> stored_ NOLVO_GUARDED_BY(mutex_);
};

// The process's slot.
SourceSlot& process_source_slot();

}  // namespace nolvo::clipboard_source
