/*
 * Answers questions about paths: whether they exist, what they are, their parent, entry, item
 * counts and link metadata. The plain handlers call the directory reader and wrap its answer at
 * once. The coroutine handlers first copy what they need out of the arguments, release them, and
 * only then await the reader. An empty optional becomes JSON null, while results that can fail go
 * through `to_reply`.
 */
#include "src/ipc/internal/probe_commands.hpp"

#include "src/dir_reader/probes.hpp"
#include "src/ipc/internal/dir_reader_commands.hpp"
#include "src/ipc/internal/records.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {
namespace {

// When the optional record is absent, the struct comes back with its defaults.
dir_reader::DirItemCountOptions dir_item_count_options(Args& args) {
  return read_record(args, "options", ArgKind::kOptRecord, records::dir_item_count_options());
}

}  // namespace

host::IpcReply path_exists_command(Args& args) { return OrderedJson(dir_reader::path_exists(args.text("path"))); }

host::IpcReply path_is_regular_file_command(Args& args) {
  return OrderedJson(dir_reader::path_is_regular_file(args.text("path")));
}

host::IpcReply paths_are_directories_command(Args& args) {
  std::vector<bool> answers = dir_reader::paths_are_directories(args.texts("paths"));
  // Starting from an explicit array makes an empty request answer `[]` rather than null.
  OrderedJson out = OrderedJson::array();
  for (bool answer : answers) out.push_back(answer);
  return out;
}

// Null and the empty string are different answers: `/` has no parent and gives null, while `docs`
// gives an empty parent.
host::IpcReply get_parent_dir_command(Args& args) {
  std::optional<std::string> parent = dir_reader::parent_dir(args.text("path"));
  return parent ? OrderedJson(std::move(*parent)) : OrderedJson(nullptr);
}

runtime::Task<host::IpcReply> path_exists_with_timeout_command(Args args) {
  std::string path = args.text("path");
  std::optional<uint64_t> timeout_ms = args.optional_u64("timeoutMs");
  args.release();
  // The path is moved into the call, so it must not be used after this line.
  std::optional<bool> exists = co_await dir_reader::path_exists_with_timeout(std::move(path), timeout_ms);
  co_return exists ? OrderedJson(*exists) : OrderedJson(nullptr);
}

runtime::Task<host::IpcReply> get_dir_entry_with_timeout_command(Args args) {
  std::string path = args.text("path");
  std::optional<uint64_t> timeout_ms = args.optional_u64("timeoutMs");
  args.release();
  co_return to_reply(co_await dir_reader::get_dir_entry_with_timeout(std::move(path), timeout_ms));
}

runtime::Task<host::IpcReply> get_dir_item_counts_batch_command(Args args) {
  std::vector<std::string> paths = args.texts("paths");
  // The options must be decoded before the release, as they are read from the same arguments.
  dir_reader::DirItemCountOptions options = dir_item_count_options(args);
  args.release();
  co_return to_reply(co_await dir_reader::get_dir_item_counts_batch(std::move(paths), options));
}

runtime::Task<host::IpcReply> get_link_metadata_batch_command(Args args) {
  std::vector<std::string> paths = args.texts("paths");
  dir_reader::ReadDirOptions options = read_dir_options(args);
  args.release();
  co_return to_reply(co_await dir_reader::get_link_metadata_batch(std::move(paths), options));
}

}  // namespace nolvo::ipc
