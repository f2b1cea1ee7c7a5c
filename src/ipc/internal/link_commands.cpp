/*
 * Reads the arguments of `create_links`, maps the kind's name to its enum value and passes both to
 * the link creation, whose result record or error becomes the reply.
 */
#include "src/ipc/internal/link_commands.hpp"

#include "src/file_operations/links.hpp"
#include "src/ipc/internal/records.hpp"

namespace nolvo::ipc {

host::IpcReply create_links_command(Args& args) {
  std::vector<std::string> sources = args.texts("sourcePaths");
  std::string destination = args.text("destinationPath");
  OrderedJson kind_name =
      args.value(ArgSpec{"linkKind", ArgKind::kVariant, nullptr, records::link_creation_kinds()});
  args.release();
  // A value that is not a string never reaches the parser; it becomes nullopt and fails like an
  // unknown name.
  auto kind = kind_name.is_string() ? file_operations::parse_link_creation_kind(kind_name.get<std::string>())
                                    : std::nullopt;
  if (!kind) return fail("invalid args `linkKind` for command `create_links`");
  auto created = file_operations::create_links(sources, destination, *kind);
  if (!created) return std::unexpected(created.error());
  return OrderedJson(*created);
}

}  // namespace nolvo::ipc
