#include "src/archive/extract.hpp"

#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "src/archive/internal/compress.hpp"
#include "src/archive/internal/extract_output.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::archive {
namespace {

namespace pf = nolvo::platform;

bool extract_cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

// Something is at `path`, the path itself examined (a dangling link counts).
bool exists_no_follow(const std::string& path) {
  auto meta = pf::fs().metadata(path, pf::Follow::No);
  return meta || !pf::is_not_found(meta.error());
}

bool is_dir_follow(const std::string& path) {
  auto meta = pf::fs().metadata(path, pf::Follow::Yes);
  return meta && meta->is_dir();
}

// The reading side of one entry: its decoded stream, which the reader checks against the
// recorded size and checksum.
class EntrySource {
 public:
  explicit EntrySource(ZipEntryReader& reader) : reader_(reader) {}

  Result<size_t> operator()(std::span<char> buffer) {
    auto n = reader_.read(buffer);
    if (!n) {
      failed_ = true;
      return fail(std::move(n.error().message));
    }
    return *n;
  }

  // Whether reading the entry's data failed (as opposed to writing it or a cancel).
  bool failed() const { return failed_; }

 private:
  ZipEntryReader& reader_;
  bool failed_ = false;
};

// Writes one entry's data into the new file at `path` and closes it. `read_failed` tells whether
// the failure, if any, came from reading the entry.
Result<void> write_entry(ZipEntryReader& reader, pf::WritableFile& file,
                         const std::atomic<bool>* cancel, bool& read_failed) {
  EntrySource source(reader);
  auto write = [&file](std::string_view bytes) -> Result<void> {
    auto written = file.write(bytes);
    if (!written) return fail(written.error().to_string());
    return {};
  };
  if (auto copied = copy_with_cancellation(std::ref(source), write, cancel); !copied) {
    read_failed = source.failed();
    return copied;
  }
  if (auto closed = file.close(); !closed) return fail(fmt::format("Failed to write data: {}", closed.error().to_string()));
  return {};
}

// Extracts one file entry whose output path is `path`.
Result<void> extract_file(ZipArchive& archive, const SafeZipEntry& entry, const std::string& path,
                          const ExtractOptions& options, ExtractOutput& output) {
  const std::atomic<bool>* cancel = options.context ? options.context->cancel.get() : nullptr;
  std::optional<std::string_view> password;
  if (options.password) password = *options.password;

  auto reader = archive.open_entry(entry.index, password);
  if (!reader) {
    const ZipError& e = reader.error();
    if (password && (e.kind == ZipErrorKind::WrongPassword || e.kind == ZipErrorKind::PasswordRequired)) {
      return fail(std::string(kWrongPassword), ErrorKind::kWrongPassword);
    }
    return fail(fmt::format("Failed to read zip entry: {}", e.message));
  }
  auto info = archive.entry(entry.index);
  bool encrypted = info && info->encrypted();

  auto file = pf::fs().create_new_file(path);
  if (!file) {
    uint32_t code = file.error().code;
    if (code == pf::win32::kFileExists || code == pf::win32::kAlreadyExists) {
      return fail(std::string(kOutputAlreadyExists));
    }
    return fail(fmt::format("Failed to create file: {}", file.error().to_string()));
  }
  output.add_created_file(path);

  // Data of an encrypted entry that fails to read means the password was wrong; a failure to
  // write it (a full disk) or a cancel says nothing about the password.
  bool read_failed = false;
  auto written = write_entry(*reader, **file, cancel, read_failed);
  if (!written && encrypted && password && read_failed) {
    return fail(std::string(kWrongPassword), ErrorKind::kWrongPassword);
  }
  return written;
}

Result<void> extract_entries(ZipArchive& archive, const std::vector<SafeZipEntry>& entries,
                             std::string_view archive_path, std::string_view destination,
                             const ExtractOptions& options, ExtractOutput& output) {
  const size_t made_before = output.created_dirs().size();
  if (auto made = create_dirs_tracked(output, destination); !made) return made;
  const bool destination_made = output.created_dirs().size() > made_before && output.created_dirs().back() == destination;
  auto canonical = pf::fs().canonical_path(destination);
  if (!canonical) return fail(fmt::format("Failed to resolve destination: {}", canonical.error().to_string()));

  ExtractContext context;
  context.archive_path = std::string(archive_path);
  context.destination = std::string(destination);
  context.canonical_destination = std::move(*canonical);
  if (options.resolutions) context.resolutions = &*options.resolutions;
  if (destination_made) context.fresh_dirs.insert(context.destination);

  const ArchiveJobContext* job = options.context;
  const std::atomic<bool>* cancel = job ? job->cancel.get() : nullptr;
  const uint64_t n = entries.size();
  for (uint64_t i = 0; i < n; ++i) {
    const SafeZipEntry& entry = entries[i];
    if (extract_cancelled(cancel)) return std::unexpected(job_cancelled());
    if (job && job->progress) {
      uint32_t percent = static_cast<uint32_t>(std::min<uint64_t>(100, (i * 100 + 100) / std::max<uint64_t>(n, 1)));
      job->progress(percent, entry.relative_path);
    }
    if (entry.is_dir) {
      auto dir = prepare_extract_output_path(context, entry.relative_path, output);
      if (!dir) return forward_error(std::move(dir));
      continue;
    }
    auto path = prepare_extract_file_path(context, entry.relative_path, output);
    if (!path) return forward_error(std::move(path));
    if (!*path) continue;  // skipped
    if (auto done = extract_file(archive, entry, **path, options, output); !done) return done;
  }
  return {};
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
