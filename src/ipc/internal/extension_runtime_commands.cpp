/*
 * Turns the arguments of extension IPC calls into calls on the extensions library, and the results
 * into replies. Where an extension is named, its id is compared with the caller's before the work
 * starts. The app data folder is handed on as a Result, so a failed lookup travels into the
 * library call that needs it. Both ways of running a program go through admitted_command: one
 * answers a task id and reports by app events, the other waits for the output. Bodies that take
 * Args by reference release it after the last argument is read and before the long work, so
 * nothing may read it afterwards.
 */
#include "src/ipc/internal/extension_runtime_commands.hpp"

#include <nlohmann/json.hpp>

#include "src/ipc/internal/app_dirs.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "host/core/paths.hpp"
#include "platform/env.hpp"
#include "src/extensions/command_resolution.hpp"
#include "src/extensions/filesystem.hpp"
#include "src/extensions/http_request.hpp"
#include "src/extensions/misc.hpp"
#include "src/extensions/paths.hpp"
#include "src/extensions/processes.hpp"
#include "src/file_operations/paths.hpp"
#include "src/ipc/internal/reply.hpp"
#include "src/user_storage_files.hpp"

namespace nolvo::ipc {
namespace {

namespace ext = extensions;

// A path answered to the interface: its text, invalid UTF-8 replaced.
Result<std::string> path_text(Result<std::string> path) {
  // An error passes through unchanged; only the text of a found path is rewritten.
  if (!path) return path;
  return unicode::lossy_utf8(*path);
}

// "{app data}/{user data folder}/{extensions storage file}".
std::string extensions_storage_file(const Result<std::string>& app_data) {
  // Without an app data folder there is no file to name. The caller passes the same failed Result
  // on beside this empty text, so the failure itself is not lost.
  if (!app_data) return {};
  const auto& config = user_storage_files::load_user_storage_files_config();
  return file_operations::join_name(file_operations::join_name(*app_data, config.userDataDirName),
                                    config.fileNames.extensions);
}

// The caller check, then `body` on the identity's extension id.
template <class F>
host::IpcReply for_caller(Args& args, F body) {
  // The id is copied into a local because body receives it by reference; body must finish with it
  // before returning.
  std::string id = args.text("extensionId");
  std::optional<std::string> caller = args.optional_text("callerExtensionId");
  if (auto same = ext::check_caller_extension(caller, id); !same) return fail(std::move(same.error().message));
  // The folder lookup is not checked here, so body has to cope with a failed Result. It runs only
  // after the caller has been accepted.
  return to_reply(body(app_data_dir(args.app()), id));
}

// The gates and the resolution shared by both ways of running a program: the caller, the
// "shell" permission, the admitted program and its PATH.
Result<ext::ExtensionCommand> admitted_command(Args& args) {
  // All arguments are copied out before the first gate. The gates then run from cheap to costly:
  // identity, permission, resolution of the program.
  std::string id = args.text("extensionId");
  std::string command_path = args.text("commandPath");
  std::vector<std::string> command_args = args.texts("args");
  std::optional<std::string> caller = args.optional_text("callerExtensionId");
  if (auto same = ext::check_caller_extension(caller, id); !same) return std::unexpected(same.error());
  const Result<std::string> data = app_data_dir(args.app());
  // The permission belongs to the target extension, which the check above has shown to be the
  // caller as well. Asking in the other order would let a foreign caller learn whether an
  // extension holds "shell".
  if (auto allowed = ext::require_extension_permission(data, id, "shell"); !allowed) {
    return std::unexpected(allowed.error());
  }
  // PATH is read once, so the search for the program and the PATH value given to it rest on the
  // same text. It may be unset.
  const std::optional<std::string> system_path = platform::get_env("PATH");
  auto resolved = ext::resolve_extension_command(data, id, command_path, extensions_storage_file(data), system_path);
  if (!resolved) return std::unexpected(resolved.error());
  ext::ExtensionCommand command;
  // The id can be moved only now, since the permission check and the resolution above still read
  // it.
  command.extension_id = std::move(id);
  // This empties resolved->program, so the PATH built below takes command.program instead. The
  // other fields of resolved are still intact.
  command.program = std::move(resolved->program);
  command.args = std::move(command_args);
  // A program found on the system PATH gets that PATH unchanged, or an empty text when it is
  // unset. A program of the extension gets its own folder and the extension's bin folders in
  // front: run.sh in demo sees "demo:demo/bin/x:demo/bin/y:" and then the system PATH.
  command.path_value = resolved->uses_system_path
                           ? system_path.value_or(std::string())
                           : ext::build_extension_command_path(resolved->extension_dir, command.program, system_path);
  return command;
}

// Answers the id of the started task. Output and completion follow as events, possibly long after
// this reply.
Result<std::string> start_command(Args& args) {
  auto command = admitted_command(args);
  if (!command) return std::unexpected(command.error());
  // The callback keeps its own copy of the handle, because the task goes on emitting after args is
  // gone.
  host::AppHandle app = args.app();
  return ext::start_extension_task(*command, [app](std::string_view event, const OrderedJson& payload) {
    app.emit(event, payload);
  });
}

// Packs an array of numbers into raw bytes, so [104,105] becomes "hi". The elements must already
// be known to be numbers from 0 to 255, since get<uint8_t> narrows larger ones without an error.
std::string byte_string(const OrderedJson& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const OrderedJson& b : bytes) out.push_back(static_cast<char>(b.get<uint8_t>()));
  return out;
}

// The directory is taken by value so that the coroutine frame owns it across the suspension at
// co_await.
runtime::Task<host::IpcReply> answer_renamed(std::string directory) {
  Result<uint32_t> renamed = co_await ext::rename_part_files_to_ts(std::move(directory));
  if (!renamed) co_return host::IpcReply(fail(std::move(renamed.error().message)));
  // The count of renamed files is the whole answer; it is widened to the unsigned type JSON
  // numbers are stored in.
  co_return host::IpcReply(OrderedJson(static_cast<uint64_t>(*renamed)));
}

// The reverse of byte_string: "hi" becomes [104,105].
OrderedJson byte_array(std::string_view bytes) {
  OrderedJson out = OrderedJson::array();
  // Reserving needs the underlying array, as the JSON type offers no reserve of its own. One
  // allocation then serves the whole file.
  out.get_ref<OrderedJson::array_t&>().reserve(bytes.size());
  // The loop variable must be unsigned: with a signed char the byte 0xFF would be answered as -1
  // instead of 255.
  for (unsigned char b : bytes) out.push_back(b);
  return out;
}

// The caller check of the extension file commands, before anything else.
std::optional<host::IpcReply> refuse_caller(Args& args, const std::string& id) {
  std::optional<std::string> caller = args.optional_text("callerExtensionId");
  if (auto same = ext::check_caller_extension(caller, id); !same) return host::IpcReply(fail(std::move(same.error().message)));
  // An empty optional means the caller is accepted and the command may go on; a value is the
  // finished refusal to return.
  return std::nullopt;
}

}  // namespace

// No extension is named here, so there is no caller to check.
runtime::Task<host::IpcReply> get_extensions_dir_command(Args args) {
  co_return to_reply(path_text(ext::resolve_app_data_subdir(app_data_dir(args.app()), "extensions",
                                                            "extensions directory")));
}

runtime::Task<host::IpcReply> get_extension_path_command(Args args) {
  co_return for_caller(args, [](const Result<std::string>& data, const std::string& id) {
    return path_text(ext::resolve_extension_dir(data, id));
  });
}

runtime::Task<host::IpcReply> get_extension_storage_path_command(Args args) {
  co_return for_caller(args, [](const Result<std::string>& data, const std::string& id) {
    return path_text(ext::resolve_extension_storage_dir(data, id));
  });
}

// The manifest is answered as the text in the file. It is not parsed, so even a broken manifest
// can be read.
runtime::Task<host::IpcReply> read_extension_manifest_command(Args args) {
  co_return for_caller(args, [](const Result<std::string>& data, const std::string& id) {
    return ext::read_extension_manifest(data, id);
  });
}

runtime::Task<host::IpcReply> start_extension_command_command(Args args) { co_return to_reply(start_command(args)); }

// The task is known only by its id, so the caller is passed on and compared with the task's owner
// inside the call.
runtime::Task<host::IpcReply> cancel_extension_command_command(Args args) {
  std::string task_id = args.text("taskId");
  std::optional<std::string> caller = args.optional_text("callerExtensionId");
  co_return to_reply(ext::cancel_extension_command(task_id, caller));
}

runtime::Task<host::IpcReply> cancel_all_extension_commands_command(Args args) {
  std::string id = args.text("extensionId");
  std::optional<std::string> caller = args.optional_text("callerExtensionId");
  // Compared here directly: a caller that is given and differs is refused, before anything is
  // logged or stopped.
  if (caller && *caller != id) co_return fail("Access denied: caller extension does not match target extension");
  log::info("nolvo_file_manager_lib::extensions::install", "cancel_all_extension_commands called for extension: {}",
            id);
  ext::stop_extension_commands(id);
  // The answer is null whether or not the extension had running commands.
  co_return OrderedJson(nullptr);
}

host::IpcReply extension_http_request_command(Args& args) {
  std::string id = args.text("extensionId");
  std::optional<std::string> caller = args.optional_text("callerExtensionId");
  ext::ExtensionHttpRequest request;
  request.url = args.text("url");
  request.method = args.optional_text("method");
  // Absent headers do not come back as an object, so the list then stays empty. The argument kind
  // makes each value a text, which get<std::string> below depends on.
  OrderedJson headers = args.value({"headers", ArgKind::kOptTextMap});
  if (headers.is_object()) {
    for (const auto& [name, value] : headers.items()) request.headers.emplace_back(name, value.get<std::string>());
  }
  OrderedJson body = args.value({"body", ArgKind::kOptBytes});
  // Without a body the field keeps its default. An empty array still assigns an empty body.
  if (body.is_array()) request.body = byte_string(body);
  request.timeout_ms = args.optional_u64("timeoutMs");
  const Result<std::string> data = app_data_dir(args.app());
  args.release();
  if (auto same = ext::check_caller_extension(caller, id); !same) return fail(std::move(same.error().message));
  // Yields the host patterns the extension may reach, which the send below has to be given. They
  // are looked up for every request, so an edited manifest counts from the next one.
  auto patterns = ext::check_extension_http_permission(data, id);
  if (!patterns) return fail(std::move(patterns.error().message));
  auto response = ext::send_extension_http_request(app_updater::shared_http_client(), *patterns, request);
  if (!response) return std::unexpected(response.error());
  return ext::to_json(*response);
}

// Not a coroutine itself: it reads and releases args at once, then returns the task of
// answer_renamed, which owns the directory by then.
runtime::Task<host::IpcReply> rename_part_files_to_ts_command(Args args) {
  std::string directory = args.text("directory");
  args.release();
  return answer_renamed(std::move(directory));
}

host::IpcReply run_extension_command_command(Args& args) {
  auto command = admitted_command(args);
  // Released before the result is looked at, so a refusal and a long run both go on without args.
  // The command holds its own strings.
  args.release();
  if (!command) return fail(std::move(command.error().message));
  // Blocks until the program has ended. A non-zero exit code is part of the output and not an
  // error: "exit 3" is answered with code 3.
  auto output = ext::run_extension_program(*command);
  if (!output) return fail(std::move(output.error().message));
  return ext::to_json(*output);
}

host::IpcReply extension_path_exists_command(Args& args) {
  std::string id = args.text("extensionId");
  std::string file_path = args.text("filePath");
  if (auto refused = refuse_caller(args, id)) return std::move(*refused);
  Result<std::string> data = app_data_dir(args.app());
  args.release();
  auto exists = ext::extension_path_exists(data, id, file_path);
  if (!exists) return std::unexpected(exists.error());
  return OrderedJson(*exists);
}

// The answers keep the order of the question: with only package.json present,
// ["package.json","none"] gives [true,false].
host::IpcReply extension_paths_exist_command(Args& args) {
  std::string id = args.text("extensionId");
  std::vector<std::string> file_paths = args.texts("filePaths");
  if (auto refused = refuse_caller(args, id)) return std::move(*refused);
  Result<std::string> data = app_data_dir(args.app());
  args.release();
  auto answers = ext::extension_paths_exist(data, id, file_paths);
  if (!answers) return std::unexpected(answers.error());
  OrderedJson out = OrderedJson::array();
  for (bool answer : *answers) out.push_back(answer);
  return out;
}

host::IpcReply read_extension_file_command(Args& args) {
  std::string id = args.text("extensionId");
  std::string file_path = args.text("filePath");
  if (auto refused = refuse_caller(args, id)) return std::move(*refused);
  Result<std::string> data = app_data_dir(args.app());
  args.release();
  auto bytes = ext::read_extension_file(data, id, file_path);
  if (!bytes) return std::unexpected(bytes.error());
  return byte_array(*bytes);
}

host::IpcReply import_extension_storage_file_command(Args& args) {
  std::string id = args.text("extensionId");
  std::string source = args.text("sourcePath");
  std::string target = args.text("targetRelativePath");
  if (auto refused = refuse_caller(args, id)) return std::move(*refused);
  Result<std::string> data = app_data_dir(args.app());
  args.release();
  auto imported = ext::import_extension_storage_file(data, id, source, target);
  if (!imported) return std::unexpected(imported.error());
  // Answers the path of the stored copy, for example one ending in
  // "extensions-storage/demo/data/a.bin".
  return OrderedJson(std::move(*imported));
}

host::IpcReply download_extension_file_command(Args& args) {
  std::string id = args.text("extensionId");
  std::string file_path = args.text("filePath");
  std::string url = args.text("url");
  // The digest may be absent here; whether the URL demands one is decided by the download, which
  // refuses plain HTTP without it.
  std::optional<std::string> integrity = args.optional_text("integrity");
  if (auto refused = refuse_caller(args, id)) return std::move(*refused);
  Result<std::string> data = app_data_dir(args.app());
  args.release();
  auto done = ext::download_extension_file(data, id, file_path, url, integrity);
  if (!done) return std::unexpected(done.error());
  // Reached only on success, so the record never carries an error; failures leave as error replies
  // above.
  return ext::to_json(ext::ExtensionOperationResult{.success = true, .error = std::nullopt});
}

host::IpcReply read_file_binary_command(Args& args) {
  std::string path = args.text("path");
  args.release();
  auto bytes = ext::read_file_binary(path);
  if (!bytes) return std::unexpected(bytes.error());
  return byte_array(*bytes);
}

host::IpcReply write_file_binary_command(Args& args) {
  std::string path = args.text("path");
  std::vector<uint8_t> bytes = args.bytes("data");
  args.release();
  // The view does not own the data, so bytes has to outlive the write. Its length is explicit,
  // which keeps zero bytes in the content.
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = ext::write_file_binary(path, data); !written) return std::unexpected(written.error());
  return OrderedJson(nullptr);
}

host::IpcReply delete_file_binary_command(Args& args) {
  std::string path = args.text("path");
  args.release();
  if (auto removed = ext::delete_file_binary(path); !removed) return std::unexpected(removed.error());
  return OrderedJson(nullptr);
}

// For a file of the bytes 104, 105, 0 and a maxBytes of 2, the answer holds [104,105] and
// truncated is true.
host::IpcReply read_text_preview_command(Args& args) {
  std::string path = args.text("path");
  uint64_t max_bytes = args.u64("maxBytes");
  args.release();
  auto preview = ext::read_text_preview(path, max_bytes);
  if (!preview) return std::unexpected(preview.error());
  return ext::to_json(*preview);
}

// The path need not exist: a new name below an existing directory is answered with true.
host::IpcReply is_path_within_directory_command(Args& args) {
  std::string path = args.text("path");
  std::string directory = args.text("directory");
  args.release();
  auto within = ext::is_path_within_directory(path, directory);
  if (!within) return std::unexpected(within.error());
  return OrderedJson(*within);
}

}  // namespace nolvo::ipc
