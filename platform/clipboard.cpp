/*
 * Keeps a clipboard inside the process that follows the rules of the Windows one: a thread opens
 * it, reads or writes blocks of bytes by format number, and closes it. Reading, writing and
 * emptying work only for the thread that has it open, and a refused call leaves a code in that
 * thread's last error. Format names get their numbers from one registry shared by the process. A
 * block stored under one of the two DIB formats can be read as the other, through the header
 * conversions at the end. Callers reach whichever backend is installed, or this one when none is.
 */
#include "platform/clipboard.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/mutex.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::platform {
namespace {

// GetLastError is per thread, for every backend alike.
thread_local uint32_t t_last_error = 0;

// Returns false so that a caller can set the code and leave in one statement.
bool fail_with(uint32_t code) {
  t_last_error = code;
  return false;
}

struct StandardFormat {
  uint32_t number;
  std::string_view name;
};
constexpr std::array<StandardFormat, 8> kStandardFormats{{{1, "CF_TEXT"},
                                                          {2, "CF_BITMAP"},
                                                          {7, "CF_OEMTEXT"},
                                                          {clipboard_format::kDib, "CF_DIB"},
                                                          {clipboard_format::kUnicodeText, "CF_UNICODETEXT"},
                                                          {clipboard_format::kHdrop, "CF_HDROP"},
                                                          {16, "CF_LOCALE"},
                                                          {clipboard_format::kDibV5, "CF_DIBV5"}}};

// Room for every number below 0x10000, as Windows has.
constexpr size_t kMaxRegisteredFormats = 0x10000 - clipboard_format::kFirstRegistered;

// Folds only A to Z and does not depend on the locale; other bytes, such as those of accented
// letters, must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Reads little-endian whatever the machine's own order: 28 00 00 00 is 40. There is no range
// check, so the caller must know that four bytes exist at `at`.
uint32_t read_u32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void write_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kV5HeaderSize = 124;
constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;
constexpr uint32_t kLcsSrgb = 0x73524742;  // 'sRGB'
constexpr uint32_t kLcsGmImages = 4;

}  // namespace

// For code 5 the number is 0x80070005, put in brackets after the system's message, or returned
// alone when there is no message.
std::string clipboard_error_text(uint32_t win32_code) {
  std::string text = SysError{win32_code}.message();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Builds the HRESULT form of a Win32 code: the low 16 bits under 0x8007. Zero stays zero, since
  // it means success.
  uint32_t hresult = win32_code == 0 ? 0 : ((win32_code & 0xFFFF) | 0x80070000u);
  char number[16];
  std::snprintf(number, sizeof number, "0x%08X", hresult);
  return text.empty() ? std::string(number) : text + " (" + number + ")";
}

// A name already known in any ASCII case gets its old number, and the first spelling is the one
// kept. A number is the first registered number plus the name's index, so entries must not be
// removed or reordered.
uint32_t FormatRegistry::register_format(std::string_view name) {
  if (name.empty()) {
    t_last_error = clipboard_error::kInvalidParameter;
    return 0;
  }
  MutexLock lock(&mutex_);
  for (size_t i = 0; i < names_.size(); ++i) {
    if (equal_ignoring_ascii_case(names_[i], name)) return clipboard_format::kFirstRegistered + static_cast<uint32_t>(i);
  }
  // Checked after the search, so known names still get their numbers when the table is full.
  if (names_.size() >= kMaxRegisteredFormats) {
    t_last_error = clipboard_error::kNotEnoughMemory;
    return 0;
  }
  names_.emplace_back(name);
  return clipboard_format::kFirstRegistered + static_cast<uint32_t>(names_.size() - 1);
}

std::string FormatRegistry::name_of(uint32_t format) const {
  MutexLock lock(&mutex_);
  // Must come before the subtraction, which would wrap around for smaller numbers.
  if (format < clipboard_format::kFirstRegistered) return {};
  size_t index = format - clipboard_format::kFirstRegistered;
  return index < names_.size() ? names_[index] : std::string();
}

std::string clipboard_format_name(uint32_t format) {
  for (const auto& standard : kStandardFormats) {
    if (standard.number == format) return std::string(standard.name);
  }
  return clipboard_format_registry().name_of(format);
}

// Standard names are compared with case, so another spelling of one goes on to the backend's
// registry.
uint32_t clipboard_format_number(ClipboardBackend& backend, std::string_view name) {
  for (const auto& standard : kStandardFormats) {
    if (standard.name == name) return standard.number;
  }
  return backend.register_format(name);
}

FormatRegistry& clipboard_format_registry() {
  static FormatRegistry registry;
  return registry;
}

// In-process clipboard.

bool InProcessClipboard::held_by_other_locked() const {
  // The thread that already has the clipboard open is not held up by itself. A hold set through
  // hold_for stops it all the same until its time has passed.
  if (owner_ && *owner_ != std::this_thread::get_id()) return true;
  return held_until_ && std::chrono::steady_clock::now() < *held_until_;
}

bool InProcessClipboard::opened_here_locked() const { return owner_ && *owner_ == std::this_thread::get_id(); }

// Opening again from the same thread succeeds and is not counted, so a single close releases the
// clipboard.
bool InProcessClipboard::open() {
  MutexLock lock(&mutex_);
  if (held_by_other_locked()) return fail_with(clipboard_error::kAccessDenied);
  owner_ = std::this_thread::get_id();
  return true;
}

bool InProcessClipboard::close() {
  MutexLock lock(&mutex_);
  if (!opened_here_locked()) return fail_with(clipboard_error::kClipboardNotOpen);
  owner_.reset();
  ++closes_;
  return true;
}

bool InProcessClipboard::empty() {
  MutexLock lock(&mutex_);
  if (!opened_here_locked()) return fail_with(clipboard_error::kClipboardNotOpen);
  // The planned failure is used up by this call and leaves the items and the sequence as they
  // were.
  if (empty_fault_) return fail_with(*std::exchange(empty_fault_, std::nullopt));
  items_.clear();
  ++sequence_;
  return true;
}

// Pads the block with zeros to a multiple of 16: 40 bytes become 48, 16 stay 16 and an empty block
// stays empty. Readers get the padded block, so the data itself must tell its true length.
// Replacing a format keeps its place in the list. The caller holds mutex_.
void InProcessClipboard::put_locked(uint32_t format, std::vector<uint8_t> block) {
  block.resize((block.size() + 15) / 16 * 16, 0);
  auto it = std::ranges::find(items_, format, &Item::format);
  if (it != items_.end()) {
    it->block = std::move(block);
  } else {
    items_.push_back({format, std::move(block)});
  }
  ++sequence_;
}

bool InProcessClipboard::set(uint32_t format, std::vector<uint8_t> block) {
  MutexLock lock(&mutex_);
  if (!opened_here_locked()) return fail_with(clipboard_error::kClipboardNotOpen);
  // Only a call for the planned format uses up the failure; calls for other formats leave it
  // waiting.
  if (set_fault_ && set_fault_->first == format) return fail_with(std::exchange(set_fault_, std::nullopt)->second);
  if (format == 0) return fail_with(clipboard_error::kInvalidParameter);
  put_locked(format, std::move(block));
  return true;
}

// Returns the stored block if there is one. Otherwise a DIB is made from a stored DIBV5, or the
// other way round, and the result is not stored. A header that cannot be converted counts as a
// missing format.
std::optional<std::vector<uint8_t>> InProcessClipboard::get(uint32_t format) {
  MutexLock lock(&mutex_);
  if (!opened_here_locked()) {
    fail_with(clipboard_error::kClipboardNotOpen);
    return std::nullopt;
  }
  if (get_fault_ && get_fault_->first == format) {
    t_last_error = std::exchange(get_fault_, std::nullopt)->second;
    return std::nullopt;
  }
  auto find = [this](uint32_t f) -> const Item* {
    // The lambda runs while get holds the lock, but a thread checker looks at it separately and
    // has to be told so.
    mutex_.assert_held();
    auto it = std::ranges::find(items_, f, &Item::format);
    return it == items_.end() ? nullptr : &*it;
  };
  if (const Item* item = find(format)) return item->block;
  std::optional<std::vector<uint8_t>> made;
  if (format == clipboard_format::kDibV5) {
    if (const Item* dib = find(clipboard_format::kDib)) made = dib_to_dibv5(dib->block);
  } else if (format == clipboard_format::kDib) {
    if (const Item* v5 = find(clipboard_format::kDibV5)) made = dibv5_to_dib(v5->block);
  }
  // Zero tells a caller that the format is simply absent, as opposed to a refused or failed read.
  if (!made) t_last_error = 0;
  return made;
}

// Works without opening the clipboard. It looks only at which formats are stored and tries no
// conversion.
bool InProcessClipboard::available(uint32_t format) {
  MutexLock lock(&mutex_);
  auto has = [this](uint32_t f) {
    mutex_.assert_held();
    return std::ranges::find(items_, f, &Item::format) != items_.end();
  };
  if (has(format)) return true;
  if (format == clipboard_format::kDibV5) return has(clipboard_format::kDib);
  if (format == clipboard_format::kDib) return has(clipboard_format::kDibV5);
  return false;
}

uint32_t InProcessClipboard::register_format(std::string_view name) {
  return clipboard_format_registry().register_format(name);
}

uint32_t InProcessClipboard::sequence() {
  MutexLock lock(&mutex_);
  return sequence_;
}

// Successful calls do not clear the code, so it is meaningful only right after a failure on the
// same thread.
uint32_t InProcessClipboard::last_error() { return t_last_error; }

// Makes open fail until the time is up. A thread that already has the clipboard open can go on
// using it.
void InProcessClipboard::hold_for(std::chrono::milliseconds duration) {
  MutexLock lock(&mutex_);
  held_until_ = std::chrono::steady_clock::now() + duration;
}

// Acts like another program: it needs no open and ignores holds. Clearing raises the sequence by
// one and each stored item by one more, so two items raise it by three. Items with format 0 are
// skipped, and of two with the same format the later one stays.
void InProcessClipboard::replace_externally(std::vector<Item> items) {
  MutexLock lock(&mutex_);
  items_.clear();
  ++sequence_;
  for (auto& item : items) {
    if (item.format != 0) put_locked(item.format, std::move(item.block));
  }
}

// A copy in stored order, with the padding that put_locked added.
std::vector<InProcessClipboard::Item> InProcessClipboard::content() const {
  MutexLock lock(&mutex_);
  return items_;
}

void InProcessClipboard::set_sequence(uint32_t value) {
  MutexLock lock(&mutex_);
  sequence_ = value;
}

// Plans one failure; planning another before it is used replaces it.
void InProcessClipboard::fail_next_set(uint32_t format, uint32_t win32_code) {
  MutexLock lock(&mutex_);
  set_fault_ = {format, win32_code};
}

void InProcessClipboard::fail_next_get(uint32_t format, uint32_t win32_code) {
  MutexLock lock(&mutex_);
  get_fault_ = {format, win32_code};
}

void InProcessClipboard::fail_next_empty(uint32_t win32_code) {
  MutexLock lock(&mutex_);
  empty_fault_ = win32_code;
}

uint64_t InProcessClipboard::close_count() const {
  MutexLock lock(&mutex_);
  return closes_;
}

namespace {
// Not owned: an installed backend must live as long as anyone may still ask for the system
// clipboard.
std::atomic<ClipboardBackend*> g_installed{nullptr};
}  // namespace

InProcessClipboard& in_process_clipboard() {
  static InProcessClipboard clipboard;
  return clipboard;
}

ClipboardBackend& system_clipboard() {
  // Pairs with the release store in install_system_clipboard, so a thread that sees the pointer
  // also sees the backend fully set up.
  ClipboardBackend* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : in_process_clipboard();
}

void install_system_clipboard(ClipboardBackend& backend) { g_installed.store(&backend, std::memory_order_release); }

// DIB headers.

std::optional<std::vector<uint8_t>> dib_to_dibv5(const std::vector<uint8_t>& dib) {
  // The fields read below lie within the first 40 bytes, so a shorter block is turned down before
  // anything is read.
  if (dib.size() < kInfoHeaderSize) return std::nullopt;
  size_t header = read_u32(dib, 0);
  // The size comes from the data itself. It must cover the basic header and lie within the block,
  // or the copies below would run past the end.
  if (header < kInfoHeaderSize || header > dib.size()) return std::nullopt;
  if (header >= kV5HeaderSize) return dib;
  uint32_t compression = read_u32(dib, 16);
  uint16_t bit_count = static_cast<uint16_t>(dib[14] | dib[15] << 8);
  std::vector<uint8_t> out(kV5HeaderSize, 0);
  // Both headers begin with the same 40 bytes, so these are taken over and only the size field is
  // rewritten.
  std::memcpy(out.data(), dib.data(), kInfoHeaderSize);
  write_u32(out, 0, kV5HeaderSize);
  // Where the data after the header begins. Masks behind a 40-byte header move into the new
  // header, so they are stepped over, or they would be taken for the start of the picture data.
  size_t rest = header;
  if (compression == kBiBitfields && header == kInfoHeaderSize) {
    if (dib.size() < kInfoHeaderSize + 12) return std::nullopt;
    std::memcpy(out.data() + 40, dib.data() + 40, 12);  // the masks follow a 40-byte header
    rest += 12;
  } else if (compression == kBiRgb && bit_count == 32) {
    // Uncompressed 32-bit pixels have a fixed layout. Its red, green and blue masks are written
    // out here, while the alpha field after them stays zero.
    write_u32(out, 40, 0x00FF0000);
    write_u32(out, 44, 0x0000FF00);
    write_u32(out, 48, 0x000000FF);
  }
  write_u32(out, 56, kLcsSrgb);
  write_u32(out, 108, kLcsGmImages);
  out.insert(out.end(), dib.begin() + static_cast<ptrdiff_t>(rest), dib.end());
  return out;
}

// Shortens a longer header to 40 bytes, dropping what the short form cannot hold, such as the
// colour space. A block that already has the short header is returned as a copy.
std::optional<std::vector<uint8_t>> dibv5_to_dib(const std::vector<uint8_t>& dibv5) {
  if (dibv5.size() < kInfoHeaderSize) return std::nullopt;
  size_t header = read_u32(dibv5, 0);
  if (header < kInfoHeaderSize || header > dibv5.size()) return std::nullopt;
  if (header == kInfoHeaderSize) return dibv5;
  std::vector<uint8_t> out(dibv5.begin(), dibv5.begin() + kInfoHeaderSize);
  write_u32(out, 0, kInfoHeaderSize);
  // The short header has no room for the masks, so they follow it as 12 bytes. A header must reach
  // byte 52 to contain them.
  if (read_u32(dibv5, 16) == kBiBitfields && header >= 52) {
    out.insert(out.end(), dibv5.begin() + 40, dibv5.begin() + 52);
  }
  // A 124-byte header with masks becomes 40 plus 12 bytes, so the block ends up 72 bytes shorter.
  out.insert(out.end(), dibv5.begin() + static_cast<ptrdiff_t>(header), dibv5.end());
  return out;
}

}  // namespace nolvo::platform
