#include "src/ipc/internal/rename_commands.hpp"

#include <fmt/format.h>

#include "runtime/run_blocking.hpp"
#include "src/file_operations/conflicts.hpp"
#include "src/file_operations/rename.hpp"
#include "src/file_operations/restore.hpp"

namespace nolvo::ipc {
namespace {

// The jobs own their arguments.
struct RestoreJob {
  std::vector<std::string> paths;
  Result<void> operator()() const { return file_operations::restore_trashed_paths(paths); }
};

struct RenameConflictJob {
  std::vector<std::string> sources;
  std::string destination;
  std::vector<file_operations::TransferConflict> operator()() const {
    return file_operations::find_conflicts_job(sources, destination);
  }
};

}  // namespace

host::IpcReply rename_item_command(Args& args) {
  std::string source_path = args.text("sourcePath");
  std::string new_name = args.text("newName");
  return OrderedJson(file_operations::rename_item(source_path, new_name));
}

runtime::Task<host::IpcReply> restore_trashed_items_command(Args args) {
  RestoreJob job{args.texts("paths")};
  args.release();
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return fail(fmt::format("Restore task failed: {}", outcome.error().message));
  if (!*outcome) co_return std::unexpected(outcome->error());
  co_return OrderedJson(nullptr);
}

runtime::Task<host::IpcReply> check_conflicts_command(Args args) {
  std::vector<std::string> sources = args.texts("sourcePaths");
  std::string destination = args.text("destinationPath");
  args.release();
  RenameConflictJob job{std::move(sources), std::move(destination)};
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return fail("Conflict check task failed");
  OrderedJson out = OrderedJson::array();
  for (const file_operations::TransferConflict& c : *outcome) out.push_back(c);
  co_return out;
}

}  // namespace nolvo::ipc
