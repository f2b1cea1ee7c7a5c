/*
 * Copies or moves a list of paths into a destination and answers with the result record. Both
 * commands read the same arguments through read_transfer_args and differ only in the
 * file_operations call they make.
 */
#include "src/ipc/internal/copy_move_commands.hpp"

#include "src/file_operations/copy_move.hpp"
#include "src/ipc/internal/records.hpp"

namespace nolvo::ipc {

namespace {

namespace fo = file_operations;

struct TransferArgs {
  std::vector<std::string> sources;
  std::string destination;
  // Matters only while per_path is unset: with "skip" and an empty per-path list, a clashing file
  // is still copied under a free name.
  std::optional<fo::ConflictChoice> choice;
  std::optional<std::vector<fo::PathResolution>> per_path;
};

TransferArgs read_transfer_args(Args& args) {
  TransferArgs t;
  t.sources = args.texts("sourcePaths");
  t.destination = args.text("destinationPath");
  t.choice = fo::general_conflict_choice(args.optional_text("conflictResolution"));
  // An empty list is kept: it switches the general choice off.
  t.per_path = read_records(args, "perPathResolutions", ArgKind::kOptRecords, records::path_resolution());
  return t;
}

}  // namespace

host::IpcReply copy_items_command(Args& args) {
  TransferArgs t = read_transfer_args(args);
  return OrderedJson(fo::copy_items(t.sources, t.destination, t.choice, t.per_path));
}

host::IpcReply move_items_command(Args& args) {
  TransferArgs t = read_transfer_args(args);
  return OrderedJson(fo::move_items(t.sources, t.destination, t.choice, t.per_path));
}

}  // namespace nolvo::ipc
