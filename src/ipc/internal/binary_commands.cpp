/*
 * Answers calls about helper programs by reading the named arguments, calling the matching
 * function of the extensions module on the app data folder, and turning its Result into a reply.
 * Where a body takes arguments, it copies them into locals and then releases `args` before the
 * store call, which may last as long as a download. The raw and archive forms of a download differ
 * only in the BinarySource they pass, so one helper per store serves both. Calls on an extension's
 * binaries also carry the caller's identity, which the shared store does not ask for.
 */
#include "src/ipc/internal/binary_commands.hpp"

#include <nlohmann/json.hpp>

#include "src/ipc/internal/app_dirs.hpp"
#include "host/core/paths.hpp"
#include "src/extensions/binaries.hpp"
#include "src/ipc/internal/records.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {
namespace {

namespace ext = extensions;

// Events of a download go to the interface.
ext::BinaryEnvironment app_environment(const host::AppHandle& app) {
  ext::BinaryEnvironment env;
  // The handle is captured by copy, so the callback keeps its own and does not depend on `args`,
  // which is released before the download starts to emit.
  env.emit = [app](std::string_view event, const OrderedJson& payload) { app.emit(event, payload); };
  return env;
}

host::IpcReply shared_download(Args& args, ext::BinarySource source) {
  auto dir = app_data_dir(args.app());
  std::string binary_id = args.text("binaryId");
  std::string url = args.text("downloadUrl");
  std::string executable = args.text("executableName");
  auto options = read_record(args, "options", ArgKind::kRecord, records::shared_binary_download_options());
  // Built before release(), because it still needs args.app().
  ext::BinaryEnvironment env = app_environment(args.app());
  args.release();
  return to_reply(ext::download_shared_binary(dir, source, binary_id, url, executable, options, env));
}

// Leaves `caller` unset. Each user fills it from callerExtensionId after its other arguments; a
// new command must do the same, since a download without a caller is refused.
ext::ExtensionBinaryRef extension_ref(Args& args) {
  ext::ExtensionBinaryRef ref;
  ref.extension_id = args.text("extensionId");
  ref.binary_id = args.text("binaryId");
  return ref;
}

host::IpcReply extension_download(Args& args, ext::BinarySource source) {
  auto dir = app_data_dir(args.app());
  ext::ExtensionBinaryRef ref = extension_ref(args);
  std::string url = args.text("downloadUrl");
  std::string executable = args.text("executableName");
  auto options = read_record(args, "options", ArgKind::kRecord, records::binary_download_options());
  ref.caller = args.optional_text("callerExtensionId");
  args.release();
  // The empty braces give an environment in which no emit callback is set here, so unlike shared
  // downloads these hand no events to the app.
  return to_reply(ext::download_extension_binary(dir, source, ref, url, executable, options, {}));
}

}  // namespace

host::IpcReply get_shared_binaries_base_dir_command(Args& args) {
  return to_reply(ext::shared_binaries_base_dir(app_data_dir(args.app())));
}

host::IpcReply shared_binary_exists_command(Args& args) {
  auto dir = app_data_dir(args.app());
  std::string binary_id = args.text("binaryId");
  std::string executable = args.text("executableName");
  std::optional<std::string> version = args.optional_text("version");
  args.release();
  return to_reply(ext::shared_binary_exists(dir, binary_id, executable, version));
}

host::IpcReply get_shared_binary_path_command(Args& args) {
  auto dir = app_data_dir(args.app());
  std::string binary_id = args.text("binaryId");
  std::string executable = args.text("executableName");
  std::optional<std::string> version = args.optional_text("version");
  args.release();
  auto path = ext::get_shared_binary_path(dir, binary_id, executable, version);
  // Two layers are unpacked: a failed lookup becomes an error reply, while a lookup that worked
  // but found no program holds an empty optional and becomes null.
  if (!path) return fail(std::move(path.error().message));
  return *path ? OrderedJson(**path) : OrderedJson(nullptr);
}

host::IpcReply remove_shared_binary_command(Args& args) {
  auto dir = app_data_dir(args.app());
  std::string binary_id = args.text("binaryId");
  // An absent version stays an empty optional and is passed on as such; it is not the same as a
  // blank one, which the store refuses.
  std::optional<std::string> version = args.optional_text("version");
  args.release();
  return to_reply(ext::remove_shared_binary(dir, binary_id, version));
}

host::IpcReply download_shared_binary_command(Args& args) {
  return shared_download(args, ext::BinarySource::Raw);
}

host::IpcReply download_and_extract_shared_binary_command(Args& args) {
  return shared_download(args, ext::BinarySource::Archive);
}

host::IpcReply download_extension_binary_command(Args& args) {
  return extension_download(args, ext::BinarySource::Raw);
}

host::IpcReply download_and_extract_extension_binary_command(Args& args) {
  return extension_download(args, ext::BinarySource::Archive);
}

host::IpcReply extension_binary_exists_command(Args& args) {
  auto dir = app_data_dir(args.app());
  ext::ExtensionBinaryRef ref = extension_ref(args);
  std::string executable = args.text("executableName");
  ref.caller = args.optional_text("callerExtensionId");
  args.release();
  return to_reply(ext::extension_binary_exists(dir, ref, executable));
}

host::IpcReply get_extension_binary_path_command(Args& args) {
  auto dir = app_data_dir(args.app());
  ext::ExtensionBinaryRef ref = extension_ref(args);
  std::string executable = args.text("executableName");
  ref.caller = args.optional_text("callerExtensionId");
  args.release();
  auto path = ext::get_extension_binary_path(dir, ref, executable);
  if (!path) return fail(std::move(path.error().message));
  // The first star opens the Result, the second the optional inside it. Both branches are
  // OrderedJson so that the conditional has one type.
  return *path ? OrderedJson(**path) : OrderedJson(nullptr);
}

host::IpcReply remove_extension_binary_command(Args& args) {
  auto dir = app_data_dir(args.app());
  ext::ExtensionBinaryRef ref = extension_ref(args);
  ref.caller = args.optional_text("callerExtensionId");
  args.release();
  return to_reply(ext::remove_extension_binary(dir, ref));
}

}  // namespace nolvo::ipc
