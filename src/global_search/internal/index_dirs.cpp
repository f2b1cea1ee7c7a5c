/*
 * Creates, checks, swaps and clears away the folders that hold the search index on disk. A new
 * index is built in a staging folder, checked by verify_staged_search_index and brought in by
 * activate_staged_search_index; the caller has to commit its documents and verify before
 * activating, since activation itself checks just that the folder exists. Unwanted folders go
 * through move_index_dir_to_trash, which deletes at once or renames aside and hands the rest to a
 * background job. Work folder names end in the process id, which lets the start-up sweep tell
 * leftovers of earlier runs from work of this process.
 */
#include "src/global_search/internal/index_dirs.hpp"

#include <array>
#include <system_error>
#include <thread>

#include "obrinda/obrinda.hpp"
#include "platform/fs.hpp"
#include "platform/path_policy.hpp"

namespace nolvo::global_search {
namespace {

namespace ob = obrinda;

// These must match what unique_search_index_dir and trash_dir_for produce, or the sweep would miss
// their folders. The live folder, named plain "index", begins with none of them.
constexpr std::array<std::string_view, 3> kWorkDirPrefixes = {".index.staging.", ".index.backup.", ".index.trash."};

std::string dirs_engine_text(const ob::core::IndexEngineError& error) { return ob::core::format_index_error(error); }

// The folder holding `path`; none for a root or a bare name.
std::optional<std::string> parent_dir(std::string_view path) {
  // Without the trim, "/x/" would not be treated like "/x", whose parent is "/".
  path = platform::trim_trailing_slashes(path);
  if (path == "/") return std::nullopt;
  std::string_view parent = platform::parent_of(path);
  if (parent.empty()) return std::nullopt;
  return std::string(parent);
}

// Looks at the entry itself, so a link whose target is gone still counts as present. A failed
// metadata call reads as absent.
bool exists(std::string_view path) { return platform::fs().metadata(path, platform::Follow::kNo).has_value(); }

std::string own_pid_text() { return std::to_string(platform::current_process_id()); }

// The process id has to stay last: clear_leftover_index_dirs takes the text after the final dot as
// the owner's id. At 1700 ms in process 42 the suffix is ".1700.42".
std::string work_dir_suffix() { return "." + std::to_string(unix_time_ms()) + "." + own_pid_text(); }

void start_detached(const Timing& timing, std::function<void()> job) {
  if (timing.start_detached) {
    timing.start_detached(std::move(job));
    return;
  }
  try {
    // Detached: deleting a large index folder takes a while and nothing waits for it; a process
    // that ends first leaves it to the next start-up's leftover clearing.
    std::thread(std::move(job)).detach();
  } catch (const std::system_error&) {
    // No thread: the next start-up's leftover clearing removes the folder.
  }
}

Result<void> make_dirs(std::string_view folder) {
  if (auto made = platform::create_dir_all(platform::fs(), folder); !made) return fail(platform::to_error(made.error()));
  return {};
}

Result<std::shared_ptr<ob::index::Index>> create_index_in(std::string_view folder) {
  auto index = ob::index::create_index_with_schema(folder, search_index_schema().schema);
  if (!index) return fail(dirs_engine_text(index.error()));
  return std::make_shared<ob::index::Index>(std::move(*index));
}

// The earlier live index is worth keeping: it opens, a reader builds and it holds documents.
bool live_index_usable(std::string_view live) {
  // The index and reader opened here are local and released on return, so the caller can remove
  // the folder afterwards.
  if (!exists(live)) return false;
  auto index = ob::index::open_index_in_directory(live);
  if (!index) return false;
  auto reader = build_search_index_reader(*index);
  return reader && count_live_documents(**reader) > 0;
}

}  // namespace

const Timing& Timing::standard() {
  static const Timing timing;
  return timing;
}

uint64_t unix_time_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : static_cast<uint64_t>(ms.count());
}

std::string unique_search_index_dir(std::string_view base, std::string_view label) {
  return std::string(base) + "/global-search/.index." + std::string(label) + work_dir_suffix();
}

std::optional<std::string> trash_dir_for(std::string_view folder) {
  auto parent = parent_dir(folder);
  if (!parent) return std::nullopt;
  std::string_view trimmed = platform::trim_trailing_slashes(folder);
  std::string_view name = trimmed.substr(trimmed.rfind('/') + 1);
  // A path ending in "." or ".." gives no usable folder name, so the fixed word stands in.
  if (name.empty() || name == "." || name == "..") name = "index";
  // The parent "/" already ends in a slash: "/x" becomes "/.index.trash.x...." and not
  // "//.index.trash.x....".
  std::string sep = *parent == "/" ? "" : "/";
  return *parent + sep + ".index.trash." + std::string(name) + work_dir_suffix();
}

Result<void> rename_with_retries(std::string_view from, std::string_view to, std::string_view label,
                                 const Timing& timing) {
  platform::SysError last;
  for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
    auto renamed = platform::fs().rename(from, to, platform::RenameMode::Replace);
    if (renamed) return {};
    last = renamed.error();
    // No pause follows the last attempt, so the standard timing blocks the calling thread for at
    // most 99 pauses of 100 ms, about 9.9 s, plus the renames themselves.
    if (attempt < kRenameAttempts) std::this_thread::sleep_for(timing.rename_pause);
  }
  return fail("Failed to " + std::string(label) + " from " + std::string(from) + " to " + std::string(to) + ": " +
              last.to_string());
}

Result<void> move_index_dir_to_trash(std::string_view folder, const Timing& timing) {
  if (!exists(folder)) return {};
  if (platform::fs().remove_tree(folder)) return {};
  auto trash = trash_dir_for(folder);
  if (!trash) return fail("Cannot determine directory parent");
  if (auto renamed = platform::fs().rename(folder, *trash, platform::RenameMode::Replace); !renamed) {
    return fail(platform::to_error(renamed.error(), "Failed to remove directory " + std::string(folder)));
  }
  // The job owns its path and a copy of the timing, because it can outlive both the caller's
  // arguments and this call.
  start_detached(timing, [trash = std::move(*trash), timing] { delete_trash_dir_in_background(trash, timing); });
  return {};
}

// Pauses before each attempt, since a removal has just failed when the job starts; 30 rounds of 2
// s make about a minute. A folder that still resists keeps its trash name and is left to the sweep
// of a later process, as this one skips names with its own id.
void delete_trash_dir_in_background(const std::string& folder, const Timing& timing) {
  for (int round = 0; round < kTrashDeletionRounds; ++round) {
    std::this_thread::sleep_for(timing.trash_pause);
    if (!exists(folder)) return;
    if (platform::fs().remove_tree(folder)) return;
  }
}

uint64_t measure_dir_size_bytes(std::string_view folder) {
  uint64_t total = 0;
  const std::string base(folder);
  (void)platform::fs().list_dir_kinds(folder, [&](std::string_view name, platform::ItemKind kind) {
    const std::string path = base + "/" + std::string(name);
    // A listing that cannot tell the kind is settled by the entry's own metadata, without
    // following, so that a link to a folder is not taken for a folder and entered.
    if (kind == platform::ItemKind::kUnknown) {
      auto own = platform::fs().metadata(path, platform::Follow::kNo);
      if (!own) return;
      kind = own->is_link() ? platform::ItemKind::kLink
             : own->is_dir() ? platform::ItemKind::kFolder
                             : platform::ItemKind::kFile;
    }
    if (kind == platform::ItemKind::kFolder) {
      total += measure_dir_size_bytes(path);
      return;
    }
    // Following gives a linked file its target's size. A link to a folder shows up as a folder
    // here and adds nothing, so a link back to a parent cannot cause endless recursion.
    auto meta = platform::fs().metadata(path, platform::Follow::kYes);
    if (meta && !meta->is_dir()) total += meta->size;
  });
  return total;
}

Result<std::shared_ptr<ob::index::Index>> create_staging_search_index(std::string_view folder, const Timing& timing) {
  // The old content goes first, so that the new index starts in an empty folder.
  if (auto trashed = move_index_dir_to_trash(folder, timing); !trashed) return std::unexpected(trashed.error());
  if (auto made = make_dirs(folder); !made) return std::unexpected(made.error());
  return create_index_in(folder);
}

Result<SearchIndexHandles> open_or_create_search_index(std::string_view folder, const Timing& timing) {
  if (auto made = make_dirs(folder); !made) return std::unexpected(made.error());
  std::shared_ptr<ob::index::Index> index;
  if (auto opened = ob::index::open_index_in_directory(folder)) {
    index = std::make_shared<ob::index::Index>(std::move(*opened));
    if (!has_search_index_schema(*index)) {
      // Releases the opened index before its folder is removed.
      index.reset();
      if (auto trashed = move_index_dir_to_trash(folder, timing); !trashed) return std::unexpected(trashed.error());
      if (auto made = make_dirs(folder); !made) return std::unexpected(made.error());
    }
  }
  if (!index) {
    auto created = create_index_in(folder);
    if (!created) return std::unexpected(created.error());
    index = std::move(*created);
  }
  auto reader = build_search_index_reader(*index);
  if (!reader) return std::unexpected(reader.error());
  return SearchIndexHandles{std::move(index), std::move(*reader), search_index_schema().fields};
}

Result<uint64_t> verify_staged_search_index(std::string_view folder, uint64_t expected) {
  // Opens the folder anew, so the count comes from what was stored there and not from a handle the
  // caller still holds.
  auto index = ob::index::open_index_in_directory(folder);
  if (!index) return fail(dirs_engine_text(index.error()));
  if (!has_search_index_schema(*index)) return fail("Staged search index schema does not match current schema");
  auto reader = build_search_index_reader(*index);
  if (!reader) return std::unexpected(reader.error());
  const uint64_t count = count_live_documents(**reader);
  if (count != expected) {
    return fail("Staged search index document count mismatch: expected " + std::to_string(expected) + ", got " +
                std::to_string(count));
  }
  return count;
}

Result<void> activate_staged_search_index(std::string_view staged, std::string_view live, const Timing& timing) {
  if (!exists(staged)) return fail("Staged search index directory does not exist: " + std::string(staged));
  auto live_parent = parent_dir(live);
  if (live_parent) {
    if (auto made = make_dirs(*live_parent); !made) return made;
  }
  // The backup name is rebuilt from the folder two levels above live, and unique_search_index_dir
  // puts "global-search" back in. For "/data/global-search/index" the base is "/data" and the
  // backup lies beside live, as "/data/global-search/.index.backup.{ms}.{pid}".
  auto base = live_parent ? parent_dir(*live_parent) : std::nullopt;
  if (!base) return fail("Cannot determine search index base directory");
  const std::string backup = unique_search_index_dir(*base, "backup");

  // Noted before the renames, because afterwards the live name no longer tells whether there was
  // an earlier index to delete or restore.
  const bool had_live = exists(live);
  if (had_live) {
    if (exists(backup)) {
      if (auto trashed = move_index_dir_to_trash(backup, timing); !trashed) return trashed;
    }
    if (auto saved = rename_with_retries(live, backup, "back up current search index", timing); !saved) return saved;
  }
  // The live name is free at this point: either nothing was there or it has become the backup.
  // When the backup rename fails, the function has already returned with live still in place.
  auto activated = rename_with_retries(staged, live, "activate staged search index", timing);
  if (activated) {
    // The swap is done, so trouble with deleting the backup does not turn it into a failure.
    if (had_live && exists(backup)) (void)move_index_dir_to_trash(backup, timing);
    return {};
  }
  // Restores just when the live name is still free, so the backup cannot replace something that
  // arrived there. The restore's own result is dropped and the caller gets the activation error.
  if (had_live && exists(backup) && !exists(live)) {
    (void)rename_with_retries(backup, live, "restore previous search index", timing);
  }
  return fail("Failed to replace search index directory: " + activated.error().message);
}

void clear_leftover_index_dirs(std::string_view search_dir, const Timing& timing) {
  const std::string base(search_dir);
  const std::string own_pid = own_pid_text();
  // Collected first and handled after the listing, because removing or renaming entries would
  // change the folder while it is being listed.
  std::vector<std::string> leftovers;
  (void)platform::fs().list_dir(search_dir, [&](std::string_view name) {
    bool work_dir = false;
    for (auto prefix : kWorkDirPrefixes) work_dir = work_dir || name.starts_with(prefix);
    if (!work_dir) return;
    // A folder named with our own id belongs to work running in this process.
    if (name.substr(name.rfind('.') + 1) == own_pid) return;
    leftovers.push_back(base + "/" + std::string(name));
  });
  for (const auto& path : leftovers) {
    auto meta = platform::fs().metadata(path, platform::Follow::kNo);
    // Plain files with a matching name stay. A folder that cannot be deleted gets a new trash name
    // ending in our id, so its deletion job is not disturbed by another sweep in this process.
    if (meta && meta->is_dir()) (void)move_index_dir_to_trash(path, timing);
  }
}

Result<OpenedLiveIndex> open_live_search_index(std::string_view app_data_dir, const Timing& timing) {
  const std::string search_dir = global_search_dir(app_data_dir);
  const std::string live = search_dir + "/index";
  clear_leftover_index_dirs(search_dir, timing);

  auto first_meta = read_search_status_file(app_data_dir);
  // The cheap status checks run first; the index is opened just when they pass.
  const bool keep = first_meta && first_meta->schema_version == kSearchSchemaVersion && live_index_usable(live);
  if (!keep) (void)move_index_dir_to_trash(live, timing);

  auto handles = open_or_create_search_index(live, timing);
  if (!handles) return std::unexpected(handles.error());
  OpenedLiveIndex out;
  // Counted before the handles are moved into the result, which leaves the source without its
  // reader.
  out.document_count = count_live_documents(*handles->reader);
  out.handles = std::move(*handles);
  out.size_bytes = measure_dir_size_bytes(live);
  out.kept_previous = keep;
  // The status can be present although the index was replaced by an empty one, so kept_previous,
  // not meta, tells whether the old documents are still there.
  out.meta = read_search_status_file(app_data_dir);
  return out;
}

}  // namespace nolvo::global_search
