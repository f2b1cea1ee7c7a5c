#include "src/ipc/internal/link_commands.hpp"

#include <fmt/format.h>

#include "runtime/run_blocking.hpp"
#include "src/file_operations/links.hpp"
#include "src/ipc/internal/records.hpp"

namespace nolvo::ipc {

namespace {

// The job owns its arguments.
struct LinkJob {
  std::vector<std::string> sources;
  std::string destination;
  file_operations::LinkCreationKind kind;

  Result<file_operations::LinkCreationResult> operator()() const {
    return file_operations::create_links(sources, destination, kind);
  }
};

}  // namespace

runtime::Task<host::IpcReply> create_links_command(Args args) {
  std::vector<std::string> sources = args.texts("sourcePaths");
  std::string destination = args.text("destinationPath");
  OrderedJson kind_name =
      args.value(ArgSpec{"linkKind", ArgKind::kVariant, nullptr, records::link_creation_kinds()});
  args.release();
  auto kind = kind_name.is_string() ? file_operations::parse_link_creation_kind(kind_name.get<std::string>())
                                    : std::nullopt;
  if (!kind) co_return fail("invalid args `linkKind` for command `create_links`");
  LinkJob job{std::move(sources), std::move(destination), *kind};
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return fail(fmt::format("Failed to create links: {}", outcome.error().message));
  if (!*outcome) co_return std::unexpected(outcome->error());
  co_return OrderedJson(**outcome);
}

}  // namespace nolvo::ipc
