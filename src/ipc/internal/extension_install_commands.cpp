/*
 * Runs extension installs, removal and listing against the app's data folder, and reads the
 * manifest of a package that is not installed. Commands that change something copy their arguments
 * first, release Args and then do the work. A failed call gives an error reply carrying its
 * message, and a success gives a JSON record.
 */
#include "src/ipc/internal/extension_install_commands.hpp"

#include <nlohmann/json.hpp>

#include "src/ipc/internal/app_dirs.hpp"
#include "host/core/paths.hpp"
#include "src/extensions/install.hpp"
#include "src/extensions/records.hpp"

namespace nolvo::ipc {
namespace {

namespace ext = extensions;

}  // namespace

host::IpcReply delete_extension_command(Args& args) {
  auto dir = app_data_dir(args.app());
  std::string id = args.text("extensionId");
  args.release();
  if (auto removed = ext::delete_extension(dir, id); !removed) return fail(std::move(removed.error().message));
  // `success` can be a constant true, since a failure has already returned through fail().
  return ext::to_json(ext::ExtensionOperationResult{.success = true, .error = std::nullopt});
}

host::IpcReply download_extension_command(Args& args) {
  auto dir = app_data_dir(args.app());
  // Braced initialisers run in the order written, so with several bad arguments the first one
  // listed is the one reported.
  ext::ExtensionArchiveRequest request{.extension_id = args.text("extensionId"),
                                       .download_url = args.text("downloadUrl"),
                                       .version = args.text("version"),
                                       .integrity = args.optional_text("integrity"),
                                       .cancellation_id = args.optional_text("cancellationId")};
  args.release();
  if (auto installed = ext::download_extension(dir, request); !installed) return fail(std::move(installed.error().message));
  return ext::to_json(ext::ExtensionOperationResult{.success = true, .error = std::nullopt});
}

host::IpcReply get_installed_extensions_command(Args& args) {
  auto installed = ext::get_installed_extensions(app_data_dir(args.app()));
  if (!installed) return fail(std::move(installed.error().message));
  // Starts as an array so that no extensions gives [] and not null.
  OrderedJson all = OrderedJson::array();
  for (const ext::InstalledExtension& e : *installed) all.push_back(ext::to_json(e));
  return all;
}

host::IpcReply install_local_extension_command(Args& args) {
  auto dir = app_data_dir(args.app());
  std::string source = args.text("sourcePath");
  std::optional<std::string> expected = args.optional_text("expectedExtensionId");
  std::optional<std::string> cancellation = args.optional_text("cancellationId");
  args.release();
  // An install can go wrong in two ways: as an error here, or as a result whose own `success` is
  // false, which is sent on as an ordinary value.
  auto result = ext::install_local_extension(dir, source, expected, cancellation);
  if (!result) return fail(std::move(result.error().message));
  return ext::to_json(*result);
}

host::IpcReply read_local_extension_manifest_command(Args& args) {
  std::string source = args.text("sourcePath");
  args.release();
  // Needs no data folder, because it looks at the source alone and installs nothing.
  auto package = ext::read_local_extension_package(source);
  if (!package) return fail(std::move(package.error().message));
  return ext::to_manifest_json(*package);
}

}  // namespace nolvo::ipc
