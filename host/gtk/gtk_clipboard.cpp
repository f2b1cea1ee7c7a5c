/*
 * Presents the desktop's CLIPBOARD selection through open, empty, set, close and get. Writes
 * collect in pending_ under mutex_, on behalf of the thread recorded in owner_, and close() hands
 * them to publish(), which offers them through GTK. GTK then calls provide() when a program asks
 * for a target and release() when the offer ends. Reads hop to the main thread and answer from
 * offered_ while this program owns the selection, otherwise from the other program's targets.
 * Failures are reported per thread through t_last_error.
 */
#include "host/gtk/gtk_clipboard.hpp"

#include <algorithm>
#include <functional>

#include "base/mutex.hpp"
#include "src/system_clipboard/file_list_formats.hpp"

namespace nolvo::host::gtk {
namespace {

namespace cf = platform::clipboard_format;
namespace sc = system_clipboard;
using Items = std::vector<DesktopClipboard::Item>;

constexpr std::string_view kExactPrefix = "application/x-nolvo-clipboard-format;name=";
// Always offered, so that an emptied clipboard is still ours and holds nothing else.
constexpr const char* kOwnerTarget = "application/x-nolvo-clipboard-owner";
// Carries the cut or copy choice beside the files, which a plain URI list cannot, so foreign_get()
// tries it first.
constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kPng = "image/png";
constexpr const char* kBmp = "image/bmp";
// Data from other programs larger than this is not taken.
constexpr size_t kMaxForeignBytes = size_t{256} << 20;
constexpr uint32_t kTimeoutError = 1460;  // ERROR_TIMEOUT: the main thread did not answer in time
// Marks the text targets in provide(); the other targets are added with info 0 and told apart by
// name.
constexpr guint kTextInfo = 1;

// Per thread, so a failure on one thread does not show in another's last_error(). Successful calls
// leave it as it was.
thread_local uint32_t t_last_error = 0;

uint32_t registered(std::string_view name) { return platform::clipboard_format_registry().register_format(name); }
uint32_t drop_effect_format() { return registered("Preferred DropEffect"); }
bool is_png_format(uint32_t f) { return f == registered("PNG") || f == registered("image/png"); }

const DesktopClipboard::Item* find(const Items& items, uint32_t format) {
  auto it = std::ranges::find(items, format, &DesktopClipboard::Item::format);
  return it == items.end() ? nullptr : &*it;
}

// Writes the low byte of each unit first and ends with a zero unit: "é" becomes E9 00 00 00.
std::vector<uint8_t> utf16z(std::string_view utf8) {
  std::u16string units = sc::utf8_to_utf16(utf8);
  std::vector<uint8_t> out;
  out.reserve(units.size() * 2 + 2);
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Reads four bytes, lowest first; the caller must ensure that at + 3 is inside the block. The top
// byte is cast before the shift so that it cannot run into the sign bit of an int.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A BMP file of a DIB: the 14-byte file header in front.
std::optional<std::string> bmp_of_dib(const std::vector<uint8_t>& dib) {
  // The fixed reads below go up to byte 35, so a full 40-byte header has to be there first.
  if (dib.size() < 40) return std::nullopt;
  uint32_t header = u32_at(dib, 0);
  if (header < 40 || header > dib.size()) return std::nullopt;
  uint16_t bits = static_cast<uint16_t>(dib[14] | dib[15] << 8);
  uint32_t colors = u32_at(dib, 32);
  // A zero colour count at 8 bits or fewer means a full palette: 8 bits give 256 entries, or 1024
  // bytes.
  if (colors == 0 && bits <= 8) colors = 1u << bits;
  // The pixels start after the file header, the DIB header, the palette and, for compression 3
  // with a 40-byte header, three 4-byte masks. A 32-bit image without palette starts at 14 + 40 =
  // 54, or at 66 with the masks.
  uint64_t offset = 14 + uint64_t{header} + uint64_t{colors} * 4 + (u32_at(dib, 16) == 3 && header == 40 ? 12 : 0);
  uint64_t size = 14 + dib.size();
  if (offset > size) return std::nullopt;
  std::string file = "BM";
  // The header after "BM" is three little-endian 32-bit fields: file size, a reserved zero and the
  // pixel offset, so 2 + 12 = 14 bytes.
  for (uint64_t v : {size, uint64_t{0}, offset}) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  file.append(reinterpret_cast<const char*>(dib.data()), dib.size());
  return file;
}

// Names that do not begin with a slash, such as drive paths, are dropped because they cannot
// become file URIs here.
std::vector<std::string> posix_paths(const std::vector<uint8_t>& hdrop) {
  std::vector<std::string> paths;
  for (std::string& name : sc::read_dropfiles(hdrop)) {
    if (name.starts_with('/')) paths.push_back(std::move(name));
  }
  return paths;
}

// The bytes of `target` from the content this program offers.
std::optional<std::string> render(const Items& items, std::string_view target) {
  // An exact target is answered with the stored bytes or not at all; it never falls through to the
  // conversions below.
  if (target.starts_with(kExactPrefix)) {
    std::string_view name = target.substr(kExactPrefix.size());
    for (const auto& item : items) {
      if (platform::clipboard_format_name(item.format) == name) {
        return std::string(item.block.begin(), item.block.end());
      }
    }
    return std::nullopt;
  }
  const auto* hdrop = find(items, cf::kHdrop);
  if (hdrop && (target == kCopiedFiles || target == kUriList)) {
    std::vector<std::string> paths = posix_paths(hdrop->block);
    if (target == kUriList) return sc::build_uri_list(paths);
    const auto* effect = find(items, drop_effect_format());
    // Bit 2 of the first byte means move, so an effect of 2 gives cut and 1 gives copy. Without an
    // effect item, or with an empty one, the files are copied.
    bool cut = effect && !effect->block.empty() && (effect->block[0] & 2);
    return sc::build_gnome_copied_files(cut, paths);
  }
  if (target == kPng) {
    for (const auto& item : items) {
      if (is_png_format(item.format)) return std::string(item.block.begin(), item.block.end());
    }
  }
  if (target == kBmp) {
    // A stored DIB wins over a DIBV5, which has to be converted before the file header can go in
    // front.
    if (const auto* dib = find(items, cf::kDib)) return bmp_of_dib(dib->block);
    if (const auto* v5 = find(items, cf::kDibV5)) {
      if (auto dib = platform::dibv5_to_dib(v5->block)) return bmp_of_dib(*dib);
    }
  }
  return std::nullopt;
}

// One per offer and owned by GTK's callbacks once the offer is accepted. It keeps the items alive
// even after offered_ has moved on to newer content.
struct Holder {
  std::shared_ptr<Items> items;
  std::shared_ptr<Items>* slot;  // the backend's offered_, reset when this offer is replaced
};

// Runs on the main thread when some program asks for one target. When nothing can be rendered the
// selection data stays unset, and the requester gets no data.
void provide(::GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  auto* holder = static_cast<Holder*>(data);
  if (info == kTextInfo) {
    if (const auto* text = find(*holder->items, cf::kUnicodeText)) {
      std::string utf8 = sc::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text->block.data()),
                                                                text->block.size() / 2));
      // The block normally ends in a zero unit, which must not reach other programs. With no zero
      // in it, find gives npos and the whole text stays.
      utf8 = utf8.substr(0, utf8.find('\0'));
      gtk_selection_data_set_text(selection, utf8.c_str(), static_cast<gint>(utf8.size()));
    }
    return;
  }
  gchar* name = gdk_atom_name(gtk_selection_data_get_target(selection));
  std::optional<std::string> bytes = render(*holder->items, name);
  if (bytes) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(bytes->data()), static_cast<gint>(bytes->size()));
  }
  g_free(name);
}

void release(::GtkClipboard*, gpointer data) {
  auto* holder = static_cast<Holder*>(data);
  // Clears the slot only if it still points at this offer, so a late release cannot wipe newer
  // content. Once it is empty, get() and available() turn to the other program's targets.
  if (*holder->slot == holder->items) holder->slot->reset();
  delete holder;
}

// Our own publish() also raises this signal on top of its own increment, so one write can advance
// the number more than once. Compare values for a difference, not for the size of the step.
void count_owner_change(::GtkClipboard*, GdkEvent*, gpointer data) {
  static_cast<std::atomic<uint32_t>*>(data)->fetch_add(1);
}

::GtkClipboard* selection() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// GTK runs the main loop while it waits, so other events can be handled before this returns. No
// answer gives an empty list, which then reads as no format available.
std::vector<std::string> foreign_targets() {
  std::vector<std::string> names;
  GdkAtom* atoms = nullptr;
  gint count = 0;
  if (!gtk_clipboard_wait_for_targets(selection(), &atoms, &count)) return names;
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    names.emplace_back(name);
    g_free(name);
  }
  g_free(atoms);
  return names;
}

std::optional<std::vector<uint8_t>> fetch(const char* target) {
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(selection(), gdk_atom_intern(target, FALSE));
  if (!data) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes;
  gint length = gtk_selection_data_get_length(data);
  // A negative length means that the transfer failed. Zero is a valid answer and gives an empty
  // vector rather than nullopt; exactly 256 MiB is still taken.
  if (length >= 0 && static_cast<size_t>(length) <= kMaxForeignBytes) {
    const guchar* p = gtk_selection_data_get_data(data);
    bytes.emplace(p, p + length);
  }
  gtk_selection_data_free(data);
  return bytes;
}

bool has(const std::vector<std::string>& targets, std::string_view name) {
  return std::ranges::find(targets, name) != targets.end();
}

bool has_text(const std::vector<std::string>& targets) {
  for (std::string_view t : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT", "COMPOUND_TEXT"}) {
    if (has(targets, t)) return true;
  }
  return false;
}

// Whether another program's targets can give `format`.
bool foreign_has(const std::vector<std::string>& targets, uint32_t format) {
  // Looks only at target names and fetches nothing, so a format reported here can still give
  // nothing in foreign_get(). The two functions must accept the same targets for a format.
  std::string name = platform::clipboard_format_name(format);
  if (!name.empty() && has(targets, std::string(kExactPrefix) + name)) return true;
  if (format == cf::kHdrop) return has(targets, kCopiedFiles) || has(targets, kUriList);
  if (format == drop_effect_format()) return has(targets, kCopiedFiles);
  if (format == cf::kUnicodeText) return has_text(targets);
  if (is_png_format(format)) return has(targets, kPng);
  if (format == cf::kDib || format == cf::kDibV5) return has(targets, kBmp);
  return false;
}

std::optional<std::vector<uint8_t>> foreign_get(const std::vector<std::string>& targets, uint32_t format) {
  std::string name = platform::clipboard_format_name(format);
  std::string exact = std::string(kExactPrefix) + name;
  // The exact bytes from another instance come first, as they need no conversion. If this fetch
  // fails, the desktop targets are not tried.
  if (!name.empty() && has(targets, exact)) return fetch(exact.c_str());
  if (format == cf::kHdrop || format == drop_effect_format()) {
    std::optional<sc::CopiedFiles> files;
    if (has(targets, kCopiedFiles)) {
      if (auto bytes = fetch(kCopiedFiles)) {
        files = sc::parse_gnome_copied_files(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      }
    }
    // The effect comes only from the GNOME target, since a URI list does not say whether the files
    // are cut.
    if (format == drop_effect_format()) {
      if (!files) return std::nullopt;
      // The effect is a little-endian 32-bit number: 2 for cut, 1 for copy.
      return std::vector<uint8_t>{static_cast<uint8_t>(files->cut ? 2 : 1), 0, 0, 0};
    }
    // The URI list is the fallback, used when the GNOME target is absent or gave no files.
    if (!files && has(targets, kUriList)) {
      if (auto bytes = fetch(kUriList)) {
        files.emplace();
        files->paths = sc::parse_uri_list(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      }
    }
    if (!files || files->paths.empty()) return std::nullopt;
    return sc::build_dropfiles(files->paths);
  }
  if (format == cf::kUnicodeText) {
    gchar* text = gtk_clipboard_wait_for_text(selection());
    if (!text) return std::nullopt;
    std::string utf8(text);
    g_free(text);
    if (utf8.size() > kMaxForeignBytes) return std::nullopt;
    return utf16z(utf8);
  }
  if (is_png_format(format)) return has(targets, kPng) ? fetch(kPng) : std::nullopt;
  if (format == cf::kDib || format == cf::kDibV5) {
    if (!has(targets, kBmp)) return std::nullopt;
    auto bmp = fetch(kBmp);
    // Undoes bmp_of_dib(): at least one byte must follow the 14-byte file header, which is then
    // cut off to leave the DIB.
    if (!bmp || bmp->size() <= 14 || (*bmp)[0] != 'B' || (*bmp)[1] != 'M') return std::nullopt;
    std::vector<uint8_t> dib(bmp->begin() + 14, bmp->end());
    if (format == cf::kDib) return dib;
    return platform::dib_to_dibv5(dib);
  }
  return std::nullopt;
}

// Prefers the stored block and otherwise derives DIB and DIBV5 from each other, so a writer needs
// to set only one of them.
std::optional<std::vector<uint8_t>> own_get(const Items& items, uint32_t format) {
  if (const auto* item = find(items, format)) return item->block;
  if (format == cf::kDibV5) {
    if (const auto* dib = find(items, cf::kDib)) return platform::dib_to_dibv5(dib->block);
  }
  if (format == cf::kDib) {
    if (const auto* v5 = find(items, cf::kDibV5)) return platform::dibv5_to_dib(v5->block);
  }
  return std::nullopt;
}

// Shared by the waiting thread and the main loop's source. Whichever lets go last frees it, so a
// task that runs after its caller timed out still has valid state.
struct MainCall {
  std::function<void()> task;
  Mutex mutex;  // guards done
  CondVar done_changed;
  bool done NOLVO_GUARDED_BY(mutex) = false;
};

gboolean run_main_call(gpointer data) {
  auto& call = **static_cast<std::shared_ptr<MainCall>*>(data);
  // The task runs without the mutex, so the waiting thread can reach its deadline and leave while
  // the task is still busy.
  call.task();
  MutexLock lock(&call.mutex);
  call.done = true;
  call.done_changed.notify_all();
  return G_SOURCE_REMOVE;
}

void free_main_call(gpointer data) { delete static_cast<std::shared_ptr<MainCall>*>(data); }

}  // namespace

std::string exact_target(uint32_t format) { return std::string(kExactPrefix) + platform::clipboard_format_name(format); }

DesktopClipboard::DesktopClipboard(std::chrono::milliseconds wait) : wait_(wait) {
  // The handler keeps the address of sequence_, so this object must live as long as the signal
  // connection.
  g_signal_connect(selection(), "owner-change", G_CALLBACK(count_owner_change), &sequence_);
}

// Called on the main thread itself, GLib runs the task at once and the wait below ends
// immediately. A timeout does not cancel the task, which may still run later; tasks must therefore
// hold their results by shared pointer, not by reference to the caller's stack.
bool DesktopClipboard::on_main_thread(std::function<void()> task) {
  auto call = std::make_shared<MainCall>();
  call->task = std::move(task);
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_main_call, new std::shared_ptr<MainCall>(call),
                             free_main_call);
  MutexLock lock(&call->mutex);
  const auto until = std::chrono::steady_clock::now() + wait_;
  // Checks done again after each wakeup, because a wakeup may be spurious; the deadline is fixed,
  // so repeated ones do not extend it.
  while (!call->done && call->done_changed.wait_until(lock, until) != std::cv_status::timeout) {
  }
  if (call->done) return true;
  t_last_error = kTimeoutError;
  return false;
}

// Opening again on the same thread succeeds and throws away what was set but not yet closed.
bool DesktopClipboard::open() {
  MutexLock lock(&mutex_);
  if (owner_ && *owner_ != std::this_thread::get_id()) {
    t_last_error = platform::clipboard_error::kAccessDenied;
    return false;
  }
  owner_ = std::this_thread::get_id();
  pending_.reset();
  return true;
}

// Must come between open() and set(): only an engaged pending_ accepts blocks and makes close()
// publish. With no set() after it, an empty list is published and the old content goes.
bool DesktopClipboard::empty() {
  MutexLock lock(&mutex_);
  if (owner_ != std::this_thread::get_id()) {
    t_last_error = platform::clipboard_error::kClipboardNotOpen;
    return false;
  }
  pending_.emplace();
  return true;
}

bool DesktopClipboard::set(uint32_t format, std::vector<uint8_t> block) {
  MutexLock lock(&mutex_);
  if (!pending_) {
    t_last_error = platform::clipboard_error::kClipboardNotOpen;
    return false;
  }
  if (format == 0) {
    t_last_error = platform::clipboard_error::kInvalidParameter;
    return false;
  }
  // A format set twice keeps its first place and takes the later block, so each format appears
  // once in the offer.
  auto it = std::ranges::find(*pending_, format, &Item::format);
  if (it != pending_->end()) {
    it->block = std::move(block);
  } else {
    pending_->push_back({format, std::move(block)});
  }
  return true;
}

bool DesktopClipboard::close() {
  std::optional<Items> items;
  {
    MutexLock lock(&mutex_);
    // Closing when no thread has the clipboard open succeeds and publishes nothing.
    if (owner_ && *owner_ != std::this_thread::get_id()) {
      t_last_error = platform::clipboard_error::kClipboardNotOpen;
      return false;
    }
    owner_.reset();
    items = std::move(pending_);
    // A moved-from optional is still engaged; without this reset, set() would go on accepting
    // blocks after close().
    pending_.reset();
  }
  // Publishing waits for the main thread, so it happens after mutex_ is released and other threads
  // can open meanwhile.
  if (items) publish(std::move(*items));
  return true;
}

// Builds the target list on the main thread in the order the formats were set. Formats without a
// name get no exact target but can still be offered as desktop targets.
void DesktopClipboard::publish(Items items) {
  sequence_.fetch_add(1);
  auto offer = std::make_shared<Items>(std::move(items));
  on_main_thread([this, offer] {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string(kOwnerTarget), 0, 0);
    bool dib = false;
    for (const auto& item : *offer) {
      std::string name = platform::clipboard_format_name(item.format);
      if (!name.empty()) gtk_target_list_add(list, gdk_atom_intern(exact_target(item.format).c_str(), FALSE), 0, 0);
      if (item.format == cf::kHdrop) {
        gtk_target_list_add(list, gdk_atom_intern_static_string(kCopiedFiles), 0, 0);
        gtk_target_list_add(list, gdk_atom_intern_static_string(kUriList), 0, 0);
      }
      if (item.format == cf::kUnicodeText) gtk_target_list_add_text_targets(list, kTextInfo);
      if (is_png_format(item.format)) gtk_target_list_add(list, gdk_atom_intern_static_string(kPng), 0, 0);
      dib = dib || item.format == cf::kDib || item.format == cf::kDibV5;
    }
    // Added once after the loop, as DIB and DIBV5 both lead to the same BMP target.
    if (dib) gtk_target_list_add(list, gdk_atom_intern_static_string(kBmp), 0, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    auto* holder = new Holder{offer, &offered_};
    // Replacing our own earlier offer releases it first, inside this call.
    if (gtk_clipboard_set_with_data(selection(), targets, static_cast<guint>(count), provide, release, holder)) {
      offered_ = offer;
    } else {
      // GTK ignores the callbacks when it refuses the offer, so release() will not free the
      // holder.
      delete holder;
    }
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
  });
}

// The result is shared with the task, which may outlive this call after a timeout.
std::optional<std::vector<uint8_t>> DesktopClipboard::get(uint32_t format) {
  auto result = std::make_shared<std::optional<std::vector<uint8_t>>>();
  bool ran = on_main_thread([this, result, format] {
    *result = offered_ ? own_get(*offered_, format) : foreign_get(foreign_targets(), format);
  });
  if (!ran) return std::nullopt;
  // Separates a format that is not there, error 0, from a main thread that did not answer, which
  // leaves the timeout error.
  if (!*result) t_last_error = 0;
  return std::move(*result);
}

// Counts a DIB or DIBV5 that own_get() can derive as available. A timeout also reads as false.
bool DesktopClipboard::available(uint32_t format) {
  auto result = std::make_shared<bool>(false);
  bool ran = on_main_thread([this, result, format] {
    *result = offered_ ? own_get(*offered_, format).has_value() : foreign_has(foreign_targets(), format);
  });
  return ran && *result;
}

uint32_t DesktopClipboard::register_format(std::string_view name) { return registered(name); }

uint32_t DesktopClipboard::sequence() { return sequence_.load(); }

uint32_t DesktopClipboard::last_error() { return t_last_error; }

}  // namespace nolvo::host::gtk
