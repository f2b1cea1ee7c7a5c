#include "src/ipc/internal/extension_install_commands.hpp"

#include <nlohmann/json.hpp>

#include "src/ipc/internal/app_dirs.hpp"
#include "host/core/paths.hpp"
#include "src/extensions/install.hpp"
#include "src/extensions/records.hpp"
#include "src/ipc/internal/blocking_reply.hpp"

namespace nolvo::ipc {
namespace {

namespace ext = extensions;

}  // namespace

runtime::Task<host::IpcReply> delete_extension_command(Args args) {
  auto dir = app_data_dir(args.app());
  std::string id = args.text("extensionId");
  args.release();
  return answer_blocking([dir = std::move(dir), id = std::move(id)]() -> Result<OrderedJson> {
    if (auto removed = ext::delete_extension(dir, id); !removed) return std::unexpected(removed.error());
    return ext::to_json(ext::ExtensionOperationResult{.success = true, .error = std::nullopt});
  });
}

runtime::Task<host::IpcReply> download_extension_command(Args args) {
  auto dir = app_data_dir(args.app());
  ext::ExtensionArchiveRequest request{.extension_id = args.text("extensionId"),
                                       .download_url = args.text("downloadUrl"),
                                       .version = args.text("version"),
                                       .integrity = args.optional_text("integrity"),
                                       .cancellation_id = args.optional_text("cancellationId")};
  args.release();
  return answer_blocking([dir = std::move(dir), request = std::move(request)]() -> Result<OrderedJson> {
    if (auto installed = ext::download_extension(dir, request); !installed) return std::unexpected(installed.error());
    return ext::to_json(ext::ExtensionOperationResult{.success = true, .error = std::nullopt});
  });
}

runtime::Task<host::IpcReply> get_installed_extensions_command(Args args) {
  auto dir = app_data_dir(args.app());
  args.release();
  return answer_blocking([dir = std::move(dir)]() -> Result<OrderedJson> {
    auto installed = ext::get_installed_extensions(dir);
    if (!installed) return std::unexpected(installed.error());
    OrderedJson all = OrderedJson::array();
    for (const ext::InstalledExtension& e : *installed) all.push_back(ext::to_json(e));
    return all;
  });
}

runtime::Task<host::IpcReply> install_local_extension_command(Args args) {
  auto dir = app_data_dir(args.app());
  std::string source = args.text("sourcePath");
  std::optional<std::string> expected = args.optional_text("expectedExtensionId");
  std::optional<std::string> cancellation = args.optional_text("cancellationId");
  args.release();
  return answer_blocking([dir = std::move(dir), source = std::move(source), expected = std::move(expected),
                          cancellation = std::move(cancellation)]() -> Result<OrderedJson> {
    auto result = ext::install_local_extension(dir, source, expected, cancellation);
    if (!result) return std::unexpected(result.error());
    return ext::to_json(*result);
  });
}

runtime::Task<host::IpcReply> read_local_extension_manifest_command(Args args) {
  std::string source = args.text("sourcePath");
  args.release();
  return answer_blocking([source = std::move(source)]() -> Result<OrderedJson> {
    auto package = ext::read_local_extension_package(source);
    if (!package) return std::unexpected(package.error());
    return ext::to_manifest_json(*package);
  });
}

}  // namespace nolvo::ipc
