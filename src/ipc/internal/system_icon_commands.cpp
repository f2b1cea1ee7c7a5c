/*
 * Looks up an icon through the shared icon service and answers with its URL text, or null when
 * there is none.
 */
#include "src/ipc/internal/system_icon_commands.hpp"

#include "src/system_icons/shared_system_icons.hpp"

namespace nolvo::ipc {

host::IpcReply get_system_icon_command(Args& args) {
  std::string path = args.text("path");
  bool is_dir = args.boolean("isDir");
  std::optional<std::string> extension = args.optional_text("extension");
  std::optional<uint16_t> size = args.optional_u16("size");
  // The extension is passed as a view into the local string, which must outlive this call.
  std::optional<std::string> url = system_icons::shared_system_icons().get_system_icon(
      path, is_dir, extension ? std::optional<std::string_view>(*extension) : std::nullopt, size);
  return url ? OrderedJson(std::move(*url)) : OrderedJson(nullptr);
}

}  // namespace nolvo::ipc
