#pragma once
// The desktop's CLIPBOARD selection as the Win32-shaped clipboard, on GTK 3 (X11 and Wayland).
// Every GTK call runs on the GTK main thread; callers on other threads wait for it at most the
// given time. Writes between open() and close() are offered when the clipboard is closed: each
// format unchanged under "application/x-nolvo-clipboard-format;name={name}" for exact round
// trips, and as the desktop's own targets (file lists, text, PNG, BMP). Other programs' targets
// are read back as the Windows formats.

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.hpp"
#include "platform/clipboard.hpp"

namespace nolvo::host::gtk {

class DesktopClipboard final : public platform::ClipboardBackend {
 public:
  // Requires: GTK initialised; the default main context runs on the GTK main thread.
  explicit DesktopClipboard(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
  DesktopClipboard(const DesktopClipboard&) = delete;
  DesktopClipboard& operator=(const DesktopClipboard&) = delete;

  // Other programs cannot hold the desktop's clipboard open; fails with 5 only while another
  // thread of this program has it open (the image read opens it without the clipboard mutex).
  bool open() override;
  bool close() override;
  bool empty() override;
  bool set(uint32_t format, std::vector<uint8_t> block) override;
  std::optional<std::vector<uint8_t>> get(uint32_t format) override;
  bool available(uint32_t format) override;
  uint32_t register_format(std::string_view name) override;
  // Counts the selection's owner changes and this program's writes.
  uint32_t sequence() override;
  uint32_t last_error() override;

  struct Item {
    uint32_t format = 0;
    std::vector<uint8_t> block;
  };

 private:
  // Runs `task` on the GTK main thread and waits for it; false when it did not end in time.
  bool on_main_thread(std::function<void()> task);
  void publish(std::vector<Item> items);

  std::chrono::milliseconds wait_;
  std::atomic<uint32_t> sequence_{1};
  Mutex mutex_;                         // guards pending_ and owner_
  std::optional<std::vector<Item>> pending_ NOLVO_GUARDED_BY(mutex_);  // emptied and written since open()
  std::optional<std::thread::id> owner_ NOLVO_GUARDED_BY(mutex_);      // the thread that has it open
  // The content this program offers while it owns the selection; main thread only.
  std::shared_ptr<std::vector<Item>> offered_;
};

// The target under which a format travels unchanged.
std::string exact_target(uint32_t format);

}  // namespace nolvo::host::gtk
