#include "src/archive/extract.hpp"

#include <deque>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "src/archive/internal/compress.hpp"
#include "src/archive/internal/entry_writers.hpp"
#include "src/archive/internal/extract_output.hpp"
#include "src/file_operations/partial_file.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::archive {
namespace {

namespace pf = nolvo::platform;

bool extract_cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

// Something is at `path`, the path itself examined (a dangling link counts).
bool exists_no_follow(const std::string& path) {
  auto meta = pf::fs().metadata(path, pf::Follow::kNo);
  return meta || !pf::is_not_found(meta.error());
}

bool is_dir_follow(const std::string& path) {
  auto meta = pf::fs().metadata(path, pf::Follow::kYes);
  return meta && meta->is_dir();
}

// Entries prepared ahead of the one reported next, at most: output folders and files are made in
// archive order while earlier entries are still being written.
constexpr size_t kMaxPreparedAhead = 64;

// One entry prepared on the calling thread, waiting to be reported in archive order.
struct Prepared {
  enum class Kind : uint8_t {
    kDone,          // nothing to write (a folder, a skipped file) or failed: `result`
    kWriting,       // its data is being written by the entry writers
    kCreateFailed,  // its output file could not be made: `result`, unless opening the entry fails
    kCancelled,     // the cancel flag was set before it
  };
  uint64_t position = 0;
  Kind kind = Kind::kDone;
  Result<void> result;
  // A file's data is written under `temporary`, which takes the name `path` once complete.
  std::string temporary;
  std::string path;
};

bool name_taken(const pf::SysError& e) {
  return e.code == pf::win32::kFileExists || e.code == pf::win32::kAlreadyExists;
}

auto create_failed(const pf::SysError& e) {
  return fail(fmt::format("Failed to create file: {}", e.to_string()));
}

struct OutputFile {
  std::string temporary;
  std::unique_ptr<pf::WritableFile> file;
};

// Creates the hidden temporary file beside `path` that the entry's data goes to: a crash leaves
// it, never a part under the entry's name.
Result<OutputFile> create_output_file(const std::string& path) {
  for (;;) {
    std::string temporary = file_operations::partial_path_beside(path);
    auto file = pf::fs().create_new_file(temporary);
    if (file) return OutputFile{std::move(temporary), std::move(*file)};
    if (!name_taken(file.error())) return create_failed(file.error());
  }
}

// Gives the complete file `temporary` its name `path`, never over an item there. One that came
// after the path was settled (an earlier entry of the same name, or from elsewhere) is settled
// now as it would have been then.
Result<void> place_output_file(ExtractContext& context, ExtractOutput& output, const std::string& temporary,
                               const std::string& path) {
  pf::FileSystem& fs = pf::fs();
  auto placed = fs.rename(temporary, path, pf::RenameMode::NoReplace);
  if (placed) {
    output.rename_created_file(temporary, path);
    return {};
  }
  if (!name_taken(placed.error())) return create_failed(placed.error());
  auto settled = resolve_existing_extract_target(context, path, output);
  if (!settled) return forward_error(std::move(settled));
  // Its record goes after what settling did, so that a roll-back undoes the two in turn.
  output.forget_created_file(temporary);
  if (!*settled) {
    (void)fs.remove_file(temporary);  // skipped
    return {};
  }
  output.add_created_file(temporary);
  placed = fs.rename(temporary, **settled, pf::RenameMode::NoReplace);
  if (!placed) return name_taken(placed.error()) ? fail(std::string(kOutputAlreadyExists)) : create_failed(placed.error());
  output.rename_created_file(temporary, **settled);
  return {};
}

// Makes the output of entry `position`: its folder, or its file, whose data `writers` then write
// (a small one at once, here).
Prepared prepare_entry(const SafeZipEntry& entry, uint64_t position, ExtractContext& context, ExtractOutput& output,
                       EntryWriters& writers, const std::atomic<bool>* cancel) {
  using Kind = Prepared::Kind;
  if (extract_cancelled(cancel)) return {position, Kind::kCancelled, {}, {}, {}};
  if (entry.is_dir) {
    auto dir = prepare_extract_output_path(context, entry.relative_path, output);
    return {position, Kind::kDone, dir ? Result<void>() : forward_error(std::move(dir)), {}, {}};
  }
  auto path = prepare_extract_file_path(context, entry.relative_path, output);
  if (!path) return {position, Kind::kDone, forward_error(std::move(path)), {}, {}};
  if (!*path) return {position, Kind::kDone, {}, {}, {}};  // skipped
  auto made = create_output_file(**path);
  if (!made) return {position, Kind::kCreateFailed, forward_error(std::move(made)), {}, {}};
  output.add_created_file(made->temporary);
  if (entry.size < kSmallEntrySize) {
    Result<void> written = writers.write_here(entry.index, std::move(made->file));
    return {position, Kind::kDone, std::move(written), std::move(made->temporary), std::move(**path)};
  }
  writers.start(entry.index, std::move(made->file));
  return {position, Kind::kWriting, {}, std::move(made->temporary), std::move(**path)};
}

// Extracts the entries as if one after the other: each is reported (cancel check, progress, then
// its outcome) in archive order, and the first failure in that order is returned. Later entries
// may be made and written already by then; the caller's roll-back removes them too.
Result<void> extract_entries(ZipArchive& archive, const std::vector<SafeZipEntry>& entries,
                             std::string_view archive_path, std::string_view destination,
                             const ExtractOptions& options, ExtractOutput& output) {
  const size_t made_before = output.created_dirs().size();
  if (auto made = create_dirs_tracked(output, destination); !made) return made;
  const bool destination_made = output.created_dirs().size() > made_before && output.created_dirs().back() == destination;
  auto canonical = pf::fs().canonical_path(destination);
  if (!canonical) return fail(platform::to_error(canonical.error(), "Failed to resolve destination"));

  ExtractContext context;
  context.archive_path = std::string(archive_path);
  context.destination = std::string(destination);
  context.canonical_destination = std::move(*canonical);
  if (options.resolutions) context.resolutions = &*options.resolutions;
  if (destination_made) context.fresh_dirs.insert(context.destination);

  const ArchiveJobContext* job = options.context;
  const std::atomic<bool>* cancel = job ? job->cancel.get() : nullptr;
  const uint64_t n = entries.size();
  // On every return its end stops the writes left and waits for them, before the caller rolls
  // back.
  EntryWriters writers(archive, options.password, cancel,
                       options.writer_threads.value_or(entry_writer_threads(archive)));
  std::deque<Prepared> ahead;
  uint64_t next = 0;
  bool stopped = false;  // an entry prepared ahead ends the extraction
  for (;;) {
    while (!stopped && next < n && ahead.size() < kMaxPreparedAhead && !writers.full()) {
      ahead.push_back(prepare_entry(entries[next], next, context, output, writers, cancel));
      const Prepared& p = ahead.back();
      stopped = p.kind == Prepared::Kind::kCancelled || p.kind == Prepared::Kind::kCreateFailed || !p.result;
      ++next;
    }
    if (ahead.empty()) return {};
    Prepared p = std::move(ahead.front());
    ahead.pop_front();
    // Tested again here as before each entry; the test while preparing only stops early.
    if (p.kind == Prepared::Kind::kCancelled || extract_cancelled(cancel)) return std::unexpected(job_cancelled());
    if (job && job->progress) {
      uint32_t percent = static_cast<uint32_t>(std::min<uint64_t>(100, (p.position * 100 + 100) / std::max<uint64_t>(n, 1)));
      job->progress(percent, entries[p.position].relative_path);
    }
    switch (p.kind) {
      case Prepared::Kind::kWriting:
        if (auto written = writers.take_oldest(); !written) return written;
        if (auto placed = place_output_file(context, output, p.temporary, p.path); !placed) return placed;
        break;
      case Prepared::Kind::kCreateFailed: {
        // The entry is opened before its file is made: its own failure comes first.
        auto reader = open_entry_for_extraction(archive, entries[p.position].index, options.password);
        if (!reader) return forward_error(std::move(reader));
        return p.result;
      }
      case Prepared::Kind::kDone:
      case Prepared::Kind::kCancelled:
        if (!p.result) return p.result;
        if (!p.temporary.empty()) {
          if (auto placed = place_output_file(context, output, p.temporary, p.path); !placed) return placed;
        }
        break;
    }
  }
}

// The nearest of `path` and its parents that exists; "" when none does.
std::string nearest_existing(std::string_view path) {
  std::string p(path);
  while (!p.empty()) {
    if (exists_no_follow(p)) return p;
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    p.resize(slash == 0 ? 1 : slash);
    if (p == "/") return exists_no_follow(p) ? p : "";
  }
  return "";
}

// Refuses an archive whose entries, by their recorded sizes, cannot fit into the free space of
// the destination's file system, before a small archive fills a disk with gigabytes. Entries
// that write more than they record are stopped by the reader's size check.
Result<void> check_free_space(std::span<const SafeZipEntry> entries, std::string_view destination) {
  uint64_t needed = 0;
  for (const SafeZipEntry& entry : entries) {
    if (!entry.is_dir) needed = entry.size > UINT64_MAX - needed ? UINT64_MAX : needed + entry.size;
  }
  if (needed == 0) return {};
  std::string existing = nearest_existing(destination);
  if (existing.empty()) return {};
  auto free = pf::fs().free_space(existing);
  // When the file system does not tell, the writes will.
  if (!free || needed <= *free) return {};
  return fail(fmt::format("Failed to write data: {}", pf::SysError{pf::win32::kDiskFull}.to_string()));
}

}  // namespace

Result<void> copy_with_cancellation(const CopyReader& read, const CopyWriter& write, const std::atomic<bool>* cancel) {
  // One buffer per thread, kept between files; only the bytes a read reports are written on.
  thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kCopyChunkSize);
  for (;;) {
    if (extract_cancelled(cancel)) return std::unexpected(job_cancelled());
    auto n = read(std::span<char>(buffer.get(), kCopyChunkSize));
    if (!n) return fail(fmt::format("Failed to read data: {}", n.error().message));
    if (*n == 0) return {};
    if (auto written = write(std::string_view(buffer.get(), *n)); !written) {
      return fail(fmt::format("Failed to write data: {}", written.error().message));
    }
  }
}

Result<void> extract_zip_archive(std::string_view archive_path, std::string_view destination,
                                 const ExtractOptions& options) {
  auto archive = open_zip_archive(std::string(archive_path));
  if (!archive) return forward_error(std::move(archive));
  auto entries = list_safe_zip_entries(*archive, options.encoding, options.strip_single_root);
  if (!entries) return forward_error(std::move(entries));
  if (!options.resolutions && !collect_extract_conflicts(*entries, destination).empty()) {
    return fail(std::string(kOutputAlreadyExists));
  }
  if (auto fits = check_free_space(*entries, destination); !fits) return fits;

  ExtractOutput output;
  auto done = extract_entries(*archive, *entries, archive_path, destination, options, output);
  if (!done) {
    rollback_extract_output(output);
    return done;
  }
  remove_replaced_backups(std::move(output));
  return {};
}

std::vector<ExtractConflict> collect_extract_conflicts(std::span<const SafeZipEntry> entries,
                                                       std::string_view destination) {
  std::unordered_set<std::string> merged;
  std::unordered_set<std::string> reported;
  // Parts found missing: nothing below them exists either, so they are looked up once.
  std::unordered_set<std::string> missing;
  std::vector<ExtractConflict> out;
  for (const SafeZipEntry& entry : entries) {
    const std::string& path = entry.relative_path;
    // Leading parts from the first component to the whole path.
    for (size_t end = path.find('/');; end = path.find('/', end + 1)) {
      bool whole = end == std::string::npos;
      std::string part = whole ? path : path.substr(0, end);
      if (missing.contains(part)) break;
      if (!merged.contains(part)) {
        bool item_is_dir = whole ? entry.is_dir : true;
        std::string target = file_operations::join_name(destination, part);
        if (!exists_no_follow(target)) {
          missing.insert(std::move(part));
          break;
        }
        if (item_is_dir && is_dir_follow(target)) {
          merged.insert(std::move(part));
        } else {
          if (reported.insert(part).second) {
            out.push_back({item_is_dir ? std::nullopt : std::optional<uint64_t>(entry.size), std::move(part),
                           item_is_dir});
          }
          break;
        }
      }
      if (whole) break;
    }
  }
  return out;
}

}  // namespace nolvo::archive
