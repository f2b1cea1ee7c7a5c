/*
 * Answers the interface's clipboard calls. The asynchronous bodies take what they need from their
 * arguments, release them, and then await a small job object on the blocking pool, so the event
 * loop does not wait for the clipboard. Each job works on the one process-wide clipboard. The
 * watcher command is synchronous: it wires a change to two sinks, one that records the source
 * program and one that emits the token. The source command prefers such a recorded source and
 * captures the foreground window only when there is none.
 */
#include "src/ipc/clipboard_commands.hpp"

#include "base/no_destructor.hpp"
#include "platform/fs.hpp"
#include "runtime/run_blocking.hpp"
#include "src/clipboard_source/clipboard_source.hpp"
#include "src/clipboard_watcher/clipboard_watcher.hpp"
#include "src/ipc/reply.hpp"
#include "src/system_clipboard/file_lists.hpp"
#include "src/system_clipboard/text.hpp"
#include "src/system_icons/shared_system_icons.hpp"

namespace nolvo::ipc {
namespace {

namespace sc = system_clipboard;
namespace src = clipboard_source;

// The desktop as the host shows it; the source program's icon is its 16-pixel system icon.
src::SourceProbes source_probes(const host::AppHandle& app) {
  src::SourceProbes probes;
  // Holds its own copy of the app handle, because the probes are called later, on a worker or from
  // the watcher's sink.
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

// Owns its texts, since it runs on another thread after the arguments have been released.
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

// A blocking body's Result as the answer; a failed task answers the runtime's own text.
template <class T>
host::IpcReply answer(Result<Result<T>> outcome) {
  // The outer result tells whether the task ran, the inner one whether the clipboard work
  // succeeded. The outer must be checked first, as the inner exists only if the task ran.
  if (!outcome) return forward_error(std::move(outcome));
  return to_reply(std::move(*outcome));
}

}  // namespace

runtime::Task<host::IpcReply> set_system_clipboard_files_command(Args args) {
  // Both must be read before the release. Braces evaluate from left to right, so when both are bad
  // the error about "paths" is the one reported.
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
  // The token job returns a plain text with no Result of its own, so there is just one layer and
  // answer() is not needed.
  co_return to_reply(co_await runtime::run_blocking(TokenJob{}));
}

runtime::Task<host::IpcReply> get_clipboard_source_context_command(Args args) {
  // Copied out before the release because the capture below still needs it.
  host::AppHandle app = args.app();
  args.release();
  if (auto recent = src::process_source_slot().recent()) co_return OrderedJson(*recent);
  CaptureJob job{source_probes(app)};
  auto captured = co_await runtime::run_blocking(std::move(job));
  // A task that failed gives an empty context instead of an error, so the caller gets an object in
  // either case.
  co_return OrderedJson(captured ? *captured : src::ClipboardSourceContext{});
}

host::IpcReply ensure_system_clipboard_watcher_command(Args& args) {
  host::AppHandle app = args.app();
  clipboard_watcher::WatcherSinks sinks;
  sinks.record_source = [probes = source_probes(app)] { src::process_source_slot().record(probes); };
  sinks.emit = [app](const std::string& token) { app.emit(clipboard_watcher::kChangedEvent, OrderedJson(token)); };
  // Fresh sinks are handed over on every call, while the watcher itself is the same one each time.
  process_watcher().ensure(std::move(sinks));
  return OrderedJson(nullptr);
}

}  // namespace nolvo::ipc
