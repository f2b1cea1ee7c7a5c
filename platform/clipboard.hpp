#pragma once
// The system clipboard in the shape of the Win32 clipboard functions, so the clipboard commands
// keep their Windows steps (open, empty, set, close; formats by number; a sequence number; the
// last error of the calling thread). Two backends: the in-process clipboard below (tests and the
// headless host) and the GTK clipboard of the GUI host (host/gtk/gtk_clipboard.hpp).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/mutex.hpp"

namespace nolvo::platform {

namespace clipboard_format {
inline constexpr uint32_t kDib = 8;
inline constexpr uint32_t kUnicodeText = 13;
inline constexpr uint32_t kHdrop = 15;
inline constexpr uint32_t kDibV5 = 17;
// Registered formats are numbered from here, in the order their names are first registered.
inline constexpr uint32_t kFirstRegistered = 0xC000;
}  // namespace clipboard_format

namespace clipboard_error {
inline constexpr uint32_t kAccessDenied = 5;         // another program holds the clipboard open
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kClipboardNotOpen = 1418;  // a call that needs the clipboard open
}  // namespace clipboard_error

// One clipboard as Win32 shows it. Every call may come from any thread; a failing call sets the
// calling thread's last error (a Win32 code) and a successful one leaves it alone, except
// get(), which sets it to 0 when the format is simply absent.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;

  // OpenClipboard(NULL): the calling thread holds the clipboard until close().
  virtual bool open() = 0;
  // CloseClipboard. Writes made since open() become the clipboard's content.
  virtual bool close() = 0;
  // EmptyClipboard: requires the clipboard open by this thread.
  virtual bool empty() = 0;
  // SetClipboardData: places `block` under `format`, replacing that format. Requires the
  // clipboard open and emptied by this thread. The block belongs to the clipboard from then on.
  virtual bool set(uint32_t format, std::vector<uint8_t> block) = 0;
  // GetClipboardData with GlobalLock/GlobalSize: a copy of the whole block (which may be longer
  // than what was placed); nothing when the format is absent or the call fails.
  virtual std::optional<std::vector<uint8_t>> get(uint32_t format) = 0;
  // IsClipboardFormatAvailable; needs no open clipboard.
  virtual bool available(uint32_t format) = 0;
  // RegisterClipboardFormatW: the same number for names equal ignoring ASCII case; 0 for "".
  virtual uint32_t register_format(std::string_view name) = 0;
  // GetClipboardSequenceNumber: changes with every change of the content.
  virtual uint32_t sequence() = 0;
  // GetLastError of the calling thread.
  virtual uint32_t last_error() = 0;
};

// The name of a standard format ("CF_HDROP", ...) or of a registered one; empty when unknown.
std::string clipboard_format_name(uint32_t format);
// The number of a standard format name ("CF_UNICODETEXT") or registers `name`.
uint32_t clipboard_format_number(ClipboardBackend& backend, std::string_view name);

// A Win32 error as the clipboard functions report it: "{message} (0x{HRESULT})", the HRESULT as
// HRESULT_FROM_WIN32 forms it, in eight upper-case hexadecimal digits.
std::string clipboard_error_text(uint32_t win32_code);

// Registered format names, shared by the backends: numbers from 0xC000, names compared ignoring
// ASCII case, the first spelling kept.
class FormatRegistry {
 public:
  uint32_t register_format(std::string_view name);
  // The name registered as `format`; empty when none.
  std::string name_of(uint32_t format) const;

 private:
  mutable Mutex mutex_;  // guards names_
  std::vector<std::string> names_ NOLVO_GUARDED_BY(mutex_);
};

// The registered names of this process (a desktop session has one table; so does the process).
FormatRegistry& clipboard_format_registry();

// The clipboard inside this process, with hooks that play the other programs of a desktop.
// Blocks are rounded up to 16 bytes and zero-filled, as GlobalAlloc does; CF_DIBV5 is made from
// CF_DIB and CF_DIB from CF_DIBV5 when only the other is present; every empty and every set bumps
// the sequence number.
class InProcessClipboard final : public ClipboardBackend {
 public:
  InProcessClipboard() = default;
  InProcessClipboard(const InProcessClipboard&) = delete;
  InProcessClipboard& operator=(const InProcessClipboard&) = delete;

  bool open() override;
  bool close() override;
  bool empty() override;
  bool set(uint32_t format, std::vector<uint8_t> block) override;
  std::optional<std::vector<uint8_t>> get(uint32_t format) override;
  bool available(uint32_t format) override;
  uint32_t register_format(std::string_view name) override;
  uint32_t sequence() override;
  uint32_t last_error() override;

  // Hooks.
  struct Item {
    uint32_t format = 0;
    std::vector<uint8_t> block;
  };
  // Another program holds the clipboard open for `duration` from now: open() fails with 5.
  void hold_for(std::chrono::milliseconds duration);
  // Another program replaced the content with `items` (an empty and one set per item).
  void replace_externally(std::vector<Item> items);
  // The content in placement order.
  std::vector<Item> content() const;
  void set_sequence(uint32_t value);
  // The next set() of `format` fails with `win32_code` (once).
  void fail_next_set(uint32_t format, uint32_t win32_code);
  // The next get() of `format` fails with `win32_code` (once); 0 makes it answer nothing with no
  // error, as a format listed but not rendered does.
  void fail_next_get(uint32_t format, uint32_t win32_code);
  // The next empty() fails with `win32_code` (once).
  void fail_next_empty(uint32_t win32_code);
  // How many close() calls succeeded.
  uint64_t close_count() const;

 private:
  bool held_by_other_locked() const NOLVO_REQUIRES(mutex_);
  bool opened_here_locked() const NOLVO_REQUIRES(mutex_);
  void put_locked(uint32_t format, std::vector<uint8_t> block) NOLVO_REQUIRES(mutex_);

  mutable Mutex mutex_;  // guards everything below
  std::vector<Item> items_ NOLVO_GUARDED_BY(mutex_);
  std::optional<std::chrono::steady_clock::time_point> held_until_ NOLVO_GUARDED_BY(mutex_);
  std::optional<std::thread::id> owner_ NOLVO_GUARDED_BY(mutex_);  // the thread that has it open
  uint32_t sequence_ NOLVO_GUARDED_BY(mutex_) = 1;
  uint64_t closes_ NOLVO_GUARDED_BY(mutex_) = 0;
  std::optional<std::pair<uint32_t, uint32_t>> set_fault_ NOLVO_GUARDED_BY(mutex_);  // format, code
  std::optional<std::pair<uint32_t, uint32_t>> get_fault_ NOLVO_GUARDED_BY(mutex_);  // format, code
  std::optional<uint32_t> empty_fault_ NOLVO_GUARDED_BY(mutex_);
};

// The process's system clipboard: an InProcessClipboard unless a host installed its own.
ClipboardBackend& system_clipboard();
// The process-wide in-process clipboard (the default system clipboard).
InProcessClipboard& in_process_clipboard();
// Makes `backend` the system clipboard for the rest of the process (the GUI host, at start).
void install_system_clipboard(ClipboardBackend& backend);

// DIB headers: a BITMAPINFOHEADER (40 bytes) image as a BITMAPV5HEADER (124 bytes) one and back.
// Nothing for a block too short for its header.
std::optional<std::vector<uint8_t>> dib_to_dibv5(const std::vector<uint8_t>& dib);
std::optional<std::vector<uint8_t>> dibv5_to_dib(const std::vector<uint8_t>& dibv5);

}  // namespace nolvo::platform
