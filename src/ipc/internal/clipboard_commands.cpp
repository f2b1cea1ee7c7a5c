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
  probes.foreground = [app] { return app.window_system().foreground(); };
  probes.own_pid = platform::current_process_id();
  probes.icon = [](std::string_view executable) {
    return system_icons::shared_system_icons().get_system_icon(executable, false, "exe", 16);
  };
  return probes;
}

clipboard_watcher::ClipboardWatcher& process_watcher() {
  // Never destroyed: its thread runs until the process ends.
  static NoDestructor<clipboard_watcher::ClipboardWatcher> watcher([] {
    clipboard_watcher::WatcherOptions options;
    options.sequence = [] { return platform::system_clipboard().sequence(); };
    return options;
  }());
  return watcher.get();
}

struct WriteFilesJob {
  std::vector<std::string> paths;
  std::string operation;
  Result<void> operator()() const { return sc::write_clipboard_file_list(sc::process_clipboard(), paths, operation); }
};

struct ReadFilesJob {
  Result<sc::ClipboardFileList> operator()() const { return sc::read_clipboard_file_list(sc::process_clipboard()); }
};

struct ClearJob {
  Result<void> operator()() const { return sc::clear_clipboard_file_list(sc::process_clipboard()); }
};

struct ReadTextJob {
  Result<std::string> operator()() const { return sc::read_clipboard_unicode_text(sc::process_clipboard()); }
};

struct TokenJob {
  std::string operator()() const { return sc::read_clipboard_sequence_token(); }
};

struct CaptureJob {
  src::SourceProbes probes;
  src::ClipboardSourceContext operator()() const { return src::capture_foreground_window_source(probes); }
};

// The private folder of saved clipboard pictures, prepared for a save.
Result<std::string> prepared_temp_dir() {
  std::string dir = sc::clipboard_temp_dir();
  if (auto prepared = sc::prepare_clipboard_temp_dir(dir); !prepared) return std::unexpected(prepared.error());
  return dir;
}

// A record, or null for none.
template <class T>
host::IpcReply or_null(Result<std::optional<T>> result) {
  if (!result) return fail(std::move(result.error().message));
  if (!*result) return OrderedJson(nullptr);
  return OrderedJson(**result);
}

struct ImageInfoJob {
  host::IpcReply operator()() const { return or_null(sc::read_clipboard_image_info(sc::process_clipboard())); }
};

struct SaveImageJob {
  host::IpcReply operator()() const {
    auto dir = prepared_temp_dir();
    if (!dir) return fail(std::move(dir.error().message));
    return or_null(sc::save_clipboard_image_to_temp_png(sc::process_clipboard(), *dir));
  }
};

// Answers JSON text written straight from the bytes, never a tree of numbers.
struct ImagePngJob {
  host::IpcReply operator()() const {
    auto dir = prepared_temp_dir();
    if (!dir) return fail(std::move(dir.error().message));
    auto text = sc::read_clipboard_image_png_bytes(sc::process_clipboard(), *dir);
    if (!text) return fail(std::move(text.error().message));
    if (!*text) return OrderedJson(nullptr);
    return host::RawJson{std::move(**text)};
  }
};

struct PasteSavedJob {
  std::string source;
  std::string destination;
  Result<sc::ClipboardPasteResult> operator()() const { return sc::copy_saved_clipboard_image(source, destination); }
};

struct PasteDirectJob {
  std::string destination;
  sc::ClipboardPasteResult operator()() const { return sc::paste_system_clipboard_image(destination); }
};

struct ImageFromBytesJob {
  std::string png;  // the bytes as sent
  Result<void> operator()() const {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(png.data()), png.size());
    return sc::validate_clipboard_png_payload(sc::process_clipboard(), bytes);
  }
};

struct ImageFromPathJob {
  std::string path;
  Result<void> operator()() const { return sc::set_clipboard_image_from_path(sc::process_clipboard(), path); }
};

struct PasteShortcutJob {
  Result<void> operator()() const { return sc::send_paste_shortcut_input(); }
};

// A blocking body's answer; a failed task answers the runtime's own text.
host::IpcReply answer(Result<host::IpcReply> outcome) {
  if (!outcome) return fail(std::move(outcome.error().message));
  return std::move(*outcome);
}

// A blocking body's Result as the answer; a failed task answers the runtime's own text.
template <class T>
host::IpcReply answer(Result<Result<T>> outcome) {
  if (!outcome) return forward_error(std::move(outcome));
  return to_reply(std::move(*outcome));
}

}  // namespace

runtime::Task<host::IpcReply> set_system_clipboard_files_command(Args args) {
  WriteFilesJob job{args.texts("paths"), args.text("operation")};
  args.release();
  co_return answer(co_await runtime::run_blocking(std::move(job)));
}

runtime::Task<host::IpcReply> read_system_clipboard_files_command(Args args) {
  args.release();
  co_return answer(co_await runtime::run_blocking(ReadFilesJob{}));
}

runtime::Task<host::IpcReply> clear_system_clipboard_files_command(Args args) {
  args.release();
  co_return answer(co_await runtime::run_blocking(ClearJob{}));
}

runtime::Task<host::IpcReply> read_system_clipboard_text_command(Args args) {
  args.release();
  co_return answer(co_await runtime::run_blocking(ReadTextJob{}));
}

runtime::Task<host::IpcReply> read_system_clipboard_change_token_command(Args args) {
  args.release();
  co_return to_reply(co_await runtime::run_blocking(TokenJob{}));
}

runtime::Task<host::IpcReply> get_clipboard_source_context_command(Args args) {
  host::AppHandle app = args.app();
  args.release();
  if (auto recent = src::process_source_slot().recent()) co_return OrderedJson(*recent);
  CaptureJob job{source_probes(app)};
  auto captured = co_await runtime::run_blocking(std::move(job));
  co_return OrderedJson(captured ? *captured : src::ClipboardSourceContext{});
}

runtime::Task<host::IpcReply> read_system_clipboard_image_info_command(Args args) {
  args.release();
  co_return answer(co_await runtime::run_blocking(ImageInfoJob{}));
}

runtime::Task<host::IpcReply> save_system_clipboard_image_to_temp_command(Args args) {
  args.release();
  co_return answer(co_await runtime::run_blocking(SaveImageJob{}));
}

runtime::Task<host::IpcReply> read_system_clipboard_image_png_bytes_command(Args args) {
  args.release();
  co_return answer(co_await runtime::run_blocking(ImagePngJob{}));
}

runtime::Task<host::IpcReply> paste_saved_clipboard_image_command(Args args) {
  PasteSavedJob job{args.text("sourcePath"), args.text("destinationPath")};
  args.release();
  co_return answer(co_await runtime::run_blocking(std::move(job)));
}

runtime::Task<host::IpcReply> paste_system_clipboard_image_command(Args args) {
  PasteDirectJob job{args.text("destinationPath")};
  args.release();
  co_return to_reply(co_await runtime::run_blocking(std::move(job)));
}

runtime::Task<host::IpcReply> set_system_clipboard_image_from_png_bytes_command(Args args) {
  // The picture comes as the raw body or as a list of numbers; a list longer than the largest
  // picture is read only far enough to refuse it.
  ImageFromBytesJob job{args.body_or_bytes("pngBytes", sc::kMaxClipboardPngBytes)};
  args.release();
  co_return answer(co_await runtime::run_blocking(std::move(job)));
}

runtime::Task<host::IpcReply> set_system_clipboard_image_from_path_command(Args args) {
  ImageFromPathJob job{args.text("path")};
  args.release();
  co_return answer(co_await runtime::run_blocking(std::move(job)));
}

runtime::Task<host::IpcReply> simulate_paste_shortcut_command(Args args) {
  args.release();
  co_return answer(co_await runtime::run_blocking(PasteShortcutJob{}));
}

host::IpcReply ensure_system_clipboard_watcher_command(Args& args) {
  host::AppHandle app = args.app();
  clipboard_watcher::WatcherSinks sinks;
  sinks.record_source = [probes = source_probes(app)] { src::process_source_slot().record(probes); };
  sinks.emit = [app](const std::string& token) { app.emit(clipboard_watcher::kChangedEvent, OrderedJson(token)); };
  process_watcher().ensure(std::move(sinks));
  return OrderedJson(nullptr);
}

}  // namespace nolvo::ipc
