/*
 * Works out which items a transfer would find already present at its destination, reading the disk
 * without changing it. The job checks the destination folder, pairs each source with its joined
 * target and hands the pair to a recursive walk, which goes down only where both sides are real
 * folders and appends a record for any other clash to one shared vector. Whether an item is a
 * folder is judged without following links, while sizes and times are read through them. An
 * archive entry fills the same kind of record directly, with no walk.
 */
#include "src/file_operations/conflicts.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/file_operations/containment.hpp"
#include "src/file_operations/rename.hpp"

namespace nolvo::file_operations {
namespace {

using platform::FileMetadata;
using platform::Follow;

enum class Kind { kMissing, kFolder, kOther };

// The link itself is examined, so a link to a folder gives kOther and stops the descent, and a
// dangling link still counts as present. A metadata call that fails for whatever reason reads as
// kMissing.
Kind classify(std::string_view path) {
  auto meta = platform::fs().metadata(path, Follow::kNo);
  if (!meta) return Kind::kMissing;
  return meta->is_dir() ? Kind::kFolder : Kind::kOther;
}

// Rounds down to whole milliseconds: 1'700'000'000 s with 123'456'789 ns gives 1'700'000'000'123.
// The sign test must precede the cast, which would turn a negative second count into a huge
// unsigned one.
std::optional<uint64_t> modified_ms(const FileMetadata& meta) {
  if (meta.modified.seconds < 0) return std::nullopt;
  return static_cast<uint64_t>(meta.modified.seconds) * 1000 + meta.modified.nanoseconds / 1'000'000;
}

// A folder's size reads 0, as on Windows, not the size of its entry table.
uint64_t item_size(const FileMetadata& meta) { return meta.is_dir() ? 0 : meta.size; }

OrderedJson optional_number(const std::optional<uint64_t>& n) { return n ? OrderedJson(*n) : OrderedJson(nullptr); }

}  // namespace

void to_json(OrderedJson& j, const TransferConflict& c) {
  j = OrderedJson::object();
  j["source_path"] = unicode::lossy_utf8(c.source_path);
  j["source_name"] = unicode::lossy_utf8(c.source_name);
  j["source_is_dir"] = c.source_is_dir;
  j["source_size"] = optional_number(c.source_size);
  j["source_modified_ms"] = optional_number(c.source_modified_ms);
  j["destination_path"] = unicode::lossy_utf8(c.destination_path);
  j["destination_is_dir"] = c.destination_is_dir;
  j["destination_size"] = optional_number(c.destination_size);
  j["destination_modified_ms"] = optional_number(c.destination_modified_ms);
  j["relative_path"] = unicode::lossy_utf8(c.relative_path);
  j["replace_removes_source"] = c.replace_removes_source;
}

void find_conflicts(std::string_view source, std::string_view destination_item, std::string_view relative_path,
                    std::vector<TransferConflict>& out) {
  const Kind source_kind = classify(source);
  if (source_kind == Kind::kMissing) return;
  const Kind destination_kind = classify(destination_item);
  if (destination_kind == Kind::kMissing) return;
  platform::FileSystem& fs = platform::fs();

  if (source_kind == Kind::kFolder && destination_kind == Kind::kFolder) {
    // Collect first: the recursion lists other folders while this listing would be open.
    auto names = list_directory_names(source);
    // A source folder that cannot be listed adds no records, and the walk goes on with its
    // siblings.
    if (!names) return;
    for (const std::string& name : *names) {
      // An empty prefix adds no leading '/'. With the prefix "photos/sub" and the name "y.jpg" the
      // result is "photos/sub/y.jpg".
      std::string entry_relative = relative_path.empty()
                                       ? relative_path_text(name)
                                       : relative_path_text(relative_path) + "/" + relative_path_text(name);
      find_conflicts(join_name(source, name), join_name(destination_item, name), entry_relative, out);
    }
    return;
  }

  TransferConflict c;
  c.source_path = std::string(source);
  c.source_name = std::string(file_name(source).value_or(std::string_view()));
  c.source_is_dir = source_kind == Kind::kFolder;
  c.destination_path = std::string(destination_item);
  c.destination_is_dir = destination_kind == Kind::kFolder;
  c.relative_path = std::string(relative_path);
  if (source_kind == Kind::kOther && destination_kind == Kind::kOther) {
    // Each side is read on its own, so a dangling link on one side leaves only that side's fields
    // null.
    if (auto meta = fs.metadata(source, Follow::kYes)) {
      c.source_size = item_size(*meta);
      c.source_modified_ms = modified_ms(*meta);
    }
    if (auto meta = fs.metadata(destination_item, Follow::kYes)) {
      c.destination_size = item_size(*meta);
      c.destination_modified_ms = modified_ms(*meta);
    }
  } else {
    // A folder against a file: only the file side's size is told, no times.
    auto file_size = [&fs](std::string_view path) -> std::optional<uint64_t> {
      auto meta = fs.metadata(path, Follow::kYes);
      if (meta && meta->is_file()) return meta->size;
      return std::nullopt;
    };
    if (source_kind == Kind::kOther) c.source_size = file_size(source);
    if (destination_kind == Kind::kOther) c.destination_size = file_size(destination_item);
  }
  // The order of the arguments matters: the source is the inner path, because deleting a
  // destination that holds it would delete the source too.
  c.replace_removes_source = path_contains(source, destination_item);
  out.push_back(std::move(c));
}

std::vector<TransferConflict> find_conflicts_job(const std::vector<std::string>& source_paths,
                                                 std::string_view destination) {
  std::vector<TransferConflict> out;
  auto meta = platform::fs().metadata(destination, Follow::kYes);
  if (!meta || !meta->is_dir()) return out;
  for (const std::string& source : source_paths) {
    std::optional<std::string_view> name = file_name(source);
    // A root such as "/" has no final name to join to the destination, so it is passed over.
    if (!name) continue;
    find_conflicts(source, join_name(destination, *name), relative_path_text(*name), out);
  }
  return out;
}

TransferConflict archive_entry_conflict(std::string_view archive_path, std::string_view entry_path, bool entry_is_dir,
                                        std::optional<uint64_t> entry_size, std::string_view output_path) {
  TransferConflict c;
  // Joined for display, as in a.zip/docs/readme.txt; it does not name an item on disk. The source
  // time stays null, since the caller passes none.
  c.source_path = join_name(archive_path, entry_path);
  c.source_name = std::string(file_name(entry_path).value_or(std::string_view()));
  c.source_is_dir = entry_is_dir;
  c.source_size = entry_size;
  c.destination_path = std::string(output_path);
  platform::FileSystem& fs = platform::fs();
  auto own = fs.metadata(output_path, Follow::kNo);
  c.destination_is_dir = own && own->is_dir();
  if (auto meta = fs.metadata(output_path, Follow::kYes)) {
    c.destination_modified_ms = modified_ms(*meta);
    if (!c.destination_is_dir) c.destination_size = item_size(*meta);
  }
  c.relative_path = relative_path_text(entry_path);
  // The archive file is the inner path here, not the entry, as it is the archive that must survive
  // the replacement.
  c.replace_removes_source = path_contains(archive_path, output_path);
  return c;
}

}  // namespace nolvo::file_operations
