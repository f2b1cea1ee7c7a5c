#include "src/ipc/internal/dir_reader_commands.hpp"

#include "src/dir_reader/commands.hpp"
#include "src/dir_reader/read.hpp"
#include "src/ipc/internal/records.hpp"

namespace nolvo::ipc {
namespace {

// A listing answers with the text of its direct writer, the same bytes as its tree.
host::IpcReply listing_reply(Result<std::string> text) {
  if (!text) return forward_error(std::move(text));
  return host::RawJson{std::move(*text)};
}

}  // namespace

dir_reader::ReadDirOptions read_dir_options(Args& args) {
  return read_record(args, "options", ArgKind::kOptRecord, records::read_dir_options());
}

runtime::Task<host::IpcReply> read_dir_command(Args args) {
  std::string path = args.text("path");
  dir_reader::ReadDirOptions options = read_dir_options(args);
  args.release();
  co_return listing_reply(co_await dir_reader::read_dir_text(std::move(path), options));
}

runtime::Task<host::IpcReply> read_dir_with_timeout_command(Args args) {
  std::string path = args.text("path");
  std::optional<uint64_t> timeout_ms = args.optional_u64("timeoutMs");
  dir_reader::ReadDirOptions options = read_dir_options(args);
  args.release();
  co_return listing_reply(co_await dir_reader::read_dir_text_with_timeout(std::move(path), timeout_ms, options));
}

host::IpcReply resolve_windows_directory_shortcut_command(Args& args) {
  std::optional<std::string> target = dir_reader::resolve_windows_directory_shortcut(args.text("path"));
  return target ? OrderedJson(*target) : OrderedJson(nullptr);
}

}  // namespace nolvo::ipc
