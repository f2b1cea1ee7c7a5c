/*
 * Lists which entries of an archive would clash with items already on disk if it were extracted.
 * It settles the destination, reads the entry list, compares the two and turns each clash into a
 * transfer conflict record. The command around it unpacks the arguments and answers the records as
 * a JSON array, or the error text.
 */
#include "src/ipc/internal/archive_extract_commands.hpp"

#include "src/archive/extract.hpp"
#include "src/archive/jobs.hpp"
#include "src/archive/zip_entries.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::ipc {
namespace {

namespace fo = nolvo::file_operations;

}  // namespace

Result<std::vector<fo::TransferConflict>> check_extract_conflicts(std::string archive_path,
                                                                  std::optional<std::string> destination_dir,
                                                                  const std::optional<std::string>& encoding) {
  archive_path = archive::native_separators(std::move(archive_path));
  std::string destination;
  // For photos.zip holding photos/a.jpg, stripping gives a.jpg, which is then looked up in the
  // folder named after the archive; unstripped it would be looked up one level too deep.
  bool strip_single_root = !destination_dir;
  if (destination_dir) {
    destination = archive::native_separators(std::move(*destination_dir));
  } else {
    // On success this call also yields the folder to extract into.
    auto folder = archive::validate_archive_path(archive_path);
    if (!folder) return forward_error(std::move(folder));
    destination = std::move(*folder);
  }
  std::vector<archive::SafeZipEntry> entries;
  {
    // The opened archive lives only in this block, so it is gone before the destination is
    // compared.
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

host::IpcReply check_extract_conflicts_command(Args& args) {
  std::string archive_path = args.text("archivePath");
  std::optional<std::string> destination_dir = args.optional_text("destinationDir");
  std::optional<std::string> encoding = args.optional_text("encoding");
  args.release();
  auto conflicts = check_extract_conflicts(std::move(archive_path), std::move(destination_dir), encoding);
  if (!conflicts) return fail(std::move(conflicts.error().message));
  // Created as an array so that no clashes answers [] and not null.
  OrderedJson list = OrderedJson::array();
  for (const fo::TransferConflict& c : *conflicts) list.push_back(c);
  return list;
}

}  // namespace nolvo::ipc
