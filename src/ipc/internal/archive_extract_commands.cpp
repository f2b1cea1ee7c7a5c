#include "src/ipc/internal/archive_extract_commands.hpp"

#include <fmt/format.h>

#include "runtime/run_blocking.hpp"
#include "src/archive/extract.hpp"
#include "src/archive/jobs.hpp"
#include "src/archive/zip_entries.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::ipc {
namespace {

namespace fo = nolvo::file_operations;

struct ConflictJob {
  std::string archive_path;
  std::optional<std::string> destination_dir;
  std::optional<std::string> encoding;
  Result<std::vector<fo::TransferConflict>> operator()() {
    return check_extract_conflicts(std::move(archive_path), std::move(destination_dir), encoding);
  }
};

}  // namespace

Result<std::vector<fo::TransferConflict>> check_extract_conflicts(std::string archive_path,
                                                                  std::optional<std::string> destination_dir,
                                                                  const std::optional<std::string>& encoding) {
  archive_path = archive::native_separators(std::move(archive_path));
  std::string destination;
  bool strip_single_root = !destination_dir;
  if (destination_dir) {
    destination = archive::native_separators(std::move(*destination_dir));
  } else {
    auto folder = archive::validate_archive_path(archive_path);
    if (!folder) return forward_error(std::move(folder));
    destination = std::move(*folder);
  }
  std::vector<archive::SafeZipEntry> entries;
  {
    auto opened = archive::open_zip_archive(archive_path);
    if (!opened) return forward_error(std::move(opened));
    auto listed = archive::list_safe_zip_entries(*opened, encoding, strip_single_root);
    if (!listed) return forward_error(std::move(listed));
    entries = std::move(*listed);
  }
  std::vector<fo::TransferConflict> out;
  for (const archive::ExtractConflict& clash : archive::collect_extract_conflicts(entries, destination)) {
    out.push_back(fo::archive_entry_conflict(archive_path, clash.relative_path, clash.is_dir, clash.size,
                                             fo::join_name(destination, clash.relative_path)));
  }
  return out;
}

runtime::Task<host::IpcReply> check_extract_conflicts_command(Args args) {
  ConflictJob job{args.text("archivePath"), args.optional_text("destinationDir"), args.optional_text("encoding")};
  args.release();
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return host::IpcReply(fail(fmt::format("Conflict check failed: {}", outcome.error().message)));
  if (!*outcome) co_return host::IpcReply(fail(std::move(outcome->error().message)));
  OrderedJson list = OrderedJson::array();
  for (const fo::TransferConflict& c : **outcome) list.push_back(c);
  co_return list;
}

}  // namespace nolvo::ipc
