/*
 * Answers the clipboard commands by decoding their arguments, calling the clipboard library on the
 * process-wide clipboard and turning the result into a reply. Bodies with arguments copy them out
 * first and call release() after the last read. The source of a clipboard change takes a longer
 * path: the watcher's sink records it in a process-wide slot, and the source command prefers that
 * record to a fresh capture of the foreground window. One watcher serves the whole process.
 */
#include "src/ipc/internal/clipboard_commands.hpp"

#include "base/no_destructor.hpp"
#include "platform/fs.hpp"
#include "runtime/run_blocking.hpp"
#include "src/clipboard_source/clipboard_source.hpp"
#include "src/clipboard_watcher/clipboard_watcher.hpp"
#include "src/ipc/internal/reply.hpp"
#include "src/system_clipboard/file_lists.hpp"
#include "src/system_clipboard/image_export.hpp"
#include "src/system_clipboard/image_library.hpp"
#include "src/system_clipboard/image_paste.hpp"
#include "src/system_clipboard/image_write.hpp"
#include "src/system_clipboard/paste_shortcut.hpp"
#include "src/system_clipboard/text.hpp"
#include "src/system_icons/shared_system_icons.hpp"

namespace nolvo::ipc {
namespace {

namespace sc = system_clipboard;
namespace src = clipboard_source;

// The desktop as the host shows it; the source program's icon is its 16-pixel system icon.
src::SourceProbes source_probes(const host::AppHandle& app) {
  src::SourceProbes probes;
  // Holds its own copy of the handle, because the probes outlive the call that built them: they
  // move to the blocking pool or stay in the watcher's sinks.
  probes.foreground = [app] { return app.window_system().foreground(); };
  probes.own_pid = platform::current_process_id();
  probes.icon = [](std::string_view executable) {
    return system_icons::shared_system_icons().get_system_icon(executable, false, "exe", 16);
  };
  return probes;
}

// The first call builds the watcher; later and concurrent calls get the same one.
clipboard_watcher::ClipboardWatcher& process_watcher() {
  // Never destroyed: its thread runs until the process ends.
  static NoDestructor<clipboard_watcher::ClipboardWatcher> watcher([] {
    clipboard_watcher::WatcherOptions options;
    options.sequence = [] { return platform::system_clipboard().sequence(); };
    return options;
  }());
  return watcher.get();
}

// Owns its probes, so it can be moved to a pool thread without pointing back into the coroutine.
struct CaptureJob {
  src::SourceProbes probes;
  src::ClipboardSourceContext operator()() const { return src::capture_foreground_window_source(probes); }
};

// The private folder of saved clipboard pictures, prepared for a save.
Result<std::string> prepared_temp_dir() {
  std::string dir = sc::clipboard_temp_dir();
  // Runs for each request, and a failed preparation gives its error in place of the path, so no
  // caller writes into an unprepared folder.
  if (auto prepared = sc::prepare_clipboard_temp_dir(dir); !prepared) return std::unexpected(prepared.error());
  return dir;
}

// A record, or null for none.
template <class T>
host::IpcReply or_null(Result<std::optional<T>> result) {
  // Three outcomes: an error fails the command, success without a value answers null, and a value
  // is unwrapped twice, first from the Result and then from the optional.
  if (!result) return fail(std::move(result.error().message));
  if (!*result) return OrderedJson(nullptr);
  return OrderedJson(**result);
}

}  // namespace

host::IpcReply set_system_clipboard_files_command(Args& args) {
  // Decoded before `operation`, so when both are bad the error names `paths`.
  std::vector<std::string> paths = args.texts("paths");
  std::string operation = args.text("operation");
  args.release();
  return to_reply(sc::write_clipboard_file_list(sc::process_clipboard(), paths, operation));
}

host::IpcReply read_system_clipboard_files_command(Args&) {
  return to_reply(sc::read_clipboard_file_list(sc::process_clipboard()));
}

host::IpcReply clear_system_clipboard_files_command(Args&) {
  return to_reply(sc::clear_clipboard_file_list(sc::process_clipboard()));
}

host::IpcReply read_system_clipboard_text_command(Args&) {
  return to_reply(sc::read_clipboard_unicode_text(sc::process_clipboard()));
}

host::IpcReply read_system_clipboard_change_token_command(Args&) {
  // The token comes without a Result, so this command has no failure answer.
  return OrderedJson(sc::read_clipboard_sequence_token());
}

runtime::Task<host::IpcReply> get_clipboard_source_context_command(Args args) {
  // Taken before release(), since the capture below still needs the app.
  host::AppHandle app = args.app();
  args.release();
  // A recent record wins because the foreground may have changed since the copy. It also answers
  // without a trip to the pool.
  if (auto recent = src::process_source_slot().recent()) co_return OrderedJson(*recent);
  CaptureJob job{source_probes(app)};
  auto captured = co_await runtime::run_blocking(std::move(job));
  // When the pool gives no result, the command still succeeds, with a default-constructed context.
  co_return OrderedJson(captured ? *captured : src::ClipboardSourceContext{});
}

host::IpcReply read_system_clipboard_image_info_command(Args&) {
  return or_null(sc::read_clipboard_image_info(sc::process_clipboard()));
}

host::IpcReply save_system_clipboard_image_to_temp_command(Args&) {
  // Comes before the clipboard is read, so a folder that cannot be prepared is an error even when
  // there is no picture to save.
  auto dir = prepared_temp_dir();
  if (!dir) return fail(std::move(dir.error().message));
  return or_null(sc::save_clipboard_image_to_temp_png(sc::process_clipboard(), *dir));
}

// Answers JSON text written straight from the bytes, never a tree of numbers.
host::IpcReply read_system_clipboard_image_png_bytes_command(Args&) {
  auto dir = prepared_temp_dir();
  if (!dir) return fail(std::move(dir.error().message));
  auto text = sc::read_clipboard_image_png_bytes(sc::process_clipboard(), *dir);
  if (!text) return fail(std::move(text.error().message));
  // No picture is a null answer, not an error, as in or_null(); this body cannot use that helper
  // because its value is ready-made JSON text.
  if (!*text) return OrderedJson(nullptr);
  return host::RawJson{std::move(**text)};
}

host::IpcReply paste_saved_clipboard_image_command(Args& args) {
  std::string source = args.text("sourcePath");
  std::string destination = args.text("destinationPath");
  args.release();
  return to_reply(sc::copy_saved_clipboard_image(source, destination));
}

host::IpcReply paste_system_clipboard_image_command(Args& args) {
  std::string destination = args.text("destinationPath");
  args.release();
  // No to_reply() here: the outcome carries its own `error` field, so a refused paste is a
  // successful command whose value tells the failure.
  return OrderedJson(sc::paste_system_clipboard_image(destination));
}

host::IpcReply set_system_clipboard_image_from_png_bytes_command(Args& args) {
  // The picture comes as the raw body or as a list of numbers; a list longer than the largest
  // picture is read only far enough to refuse it.
  std::string png = args.body_or_bytes("pngBytes", sc::kMaxClipboardPngBytes);
  args.release();
  // Views `png`, which must stay alive and unchanged until the call below returns. It owns its
  // bytes, so the release above does not affect the view.
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(png.data()), png.size());
  // Does more than its name says: after this call the clipboard holds the picture in several
  // formats.
  return to_reply(sc::validate_clipboard_png_payload(sc::process_clipboard(), bytes));
}

host::IpcReply set_system_clipboard_image_from_path_command(Args& args) {
  std::string path = args.text("path");
  args.release();
  return to_reply(sc::set_clipboard_image_from_path(sc::process_clipboard(), path));
}

host::IpcReply simulate_paste_shortcut_command(Args&) { return to_reply(sc::send_paste_shortcut_input()); }

host::IpcReply ensure_system_clipboard_watcher_command(Args& args) {
  host::AppHandle app = args.app();
  clipboard_watcher::WatcherSinks sinks;
  // The probes are built once, but the foreground probe asks the window system at each recording,
  // so every change gets the window of its own moment.
  sinks.record_source = [probes = source_probes(app)] { src::process_source_slot().record(probes); };
  sinks.emit = [app](const std::string& token) { app.emit(clipboard_watcher::kChangedEvent, OrderedJson(token)); };
  // The page may ask more than once; a repeated call answers null like the first.
  process_watcher().ensure(std::move(sinks));
  return OrderedJson(nullptr);
}

}  // namespace nolvo::ipc
