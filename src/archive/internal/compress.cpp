/*
 * Builds the archive in two stages. compress_to_zip resolves and checks the paths and gets a flat,
 * ordered plan from collect_zip_entries; write_zip_entries then works through that plan entry by
 * entry. A trailing '/' in a planned name marks a folder from then on, and an item is looked up
 * again when its turn comes, so the plan fixes names and order but not sizes. While writing,
 * deflate_batch compresses a run of small files in parallel into a DeflatedBatch, and the loop
 * appends those results in plan order, streaming files whose slot is empty. Cancellation travels
 * back through the same returns as a failure, as the job_cancelled error.
 */
#include "src/archive/internal/compress.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/sys_error.hpp"
#include "src/archive/internal/zip_writer.hpp"
#include "runtime/parallel_for.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::archive {
namespace {

namespace pf = nolvo::platform;

// Given both to ZipWriter and to deflate_entry, so streamed entries and entries deflated ahead are
// compressed at the same level.
constexpr int kCompressionLevel = 6;
// Read size of the cancellable copy: the cancel flag is tested before each read.
constexpr size_t kCopyBufferSize = 262144;
// Files up to this size are deflated ahead, in parallel, a batch of up to kBatchBytes of input
// (or kBatchEntries entries) at a time; larger ones are streamed.
constexpr uint64_t kParallelFileLimit = 4u << 20;
// Compared with the sum before a file is added, so the last file picked can carry a batch past
// this by less than 4 MiB.
constexpr uint64_t kBatchBytes = 64u << 20;
// Bounds the slots of a batch when the byte sum hardly grows, as with a long run of folders or
// empty files.
constexpr size_t kBatchEntries = 4096;

// Relaxed order is enough because the flag only asks for a stop and no other data is published
// through it.
bool cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// "/a/b" gives "b", while "/" gives an empty name, which collect_zip_entries refuses.
std::string_view file_name_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// True for a regular file (not a pipe, socket or device); `follow` follows a final link.
bool is_regular_file(const std::string& path, bool follow) {
  auto meta = pf::fs().metadata(path, follow ? pf::Follow::kYes : pf::Follow::kNo);
  return meta && meta->is_regular();
}

// Plans the items below `dir` (depth first, folders before their contents, listing order).
Result<void> walk_folder(const std::string& dir, const std::string& name_prefix,
                         std::vector<ZipEntryPlan>& out) {
  std::vector<std::string> names;
  // The names are gathered first, so the listing is over before any recursive call starts its own.
  auto listed = pf::fs().list_dir(dir, [&](std::string_view name) { names.emplace_back(name); });
  if (!listed) return fail(platform::to_error(listed.error(), dir));
  for (const std::string& item : names) {
    std::string path = dir == "/" ? "/" + item : dir + "/" + item;
    // Links are not followed here: a link to a folder becomes one entry and is never descended
    // into, so a link that points back up the tree cannot cause endless recursion.
    auto meta = pf::fs().metadata(path, pf::Follow::kNo);
    if (!meta) return fail(platform::to_error(meta.error(), path));
    std::string name = name_prefix + unicode::lossy_utf8(item);
    // Pipes, sockets and devices would block or never end; they are left out like at the top.
    if (!meta->is_dir() && !meta->is_link() && !is_regular_file(path, false)) continue;
    if (!meta->is_dir()) {
      out.push_back({std::move(path), std::move(name)});
      continue;
    }
    name += '/';
    // Copied, not moved, since both strings are still needed for the recursive call; the name with
    // its '/' becomes the prefix of the items below.
    out.push_back({path, name});
    if (auto walked = walk_folder(path, name, out); !walked) return walked;
  }
  return {};
}

// Writes an entry whose data is `data`: a link's target text, or nothing for a folder.
Result<void> add_whole_entry(ZipWriter& writer, const ZipEntryHeader& header, std::string_view data) {
  if (auto started = writer.start_entry(header); !started) return started;
  if (auto written = writer.write(data); !written) return written;
  return writer.finish_entry();
}

// Copies the file at `path` into the writer's current entry, testing `cancel` before each read.
Result<void> copy_file_into(ZipWriter& writer, const std::string& path, char* buffer,
                            const std::atomic<bool>* cancel) {
  auto file = pf::fs().open_file(path, pf::OpenMode::kReadNoBlock);
  if (!file) return fail(platform::to_error(file.error()));
  for (;;) {
    if (cancelled(cancel)) return std::unexpected(job_cancelled());
    auto got = (*file)->read({buffer, kCopyBufferSize});
    if (!got) return fail(fmt::format("Failed to read data: {}", got.error().message()));
    if (*got == 0) return {};
    auto written = writer.write(std::string_view(buffer, *got));
    if (!written) return fail(fmt::format("Failed to write data: {}", written.error().message));
  }
}

// Reads a regular file of at most kParallelFileLimit bytes whole; nullopt if it cannot or grew.
std::optional<std::string> read_small_file(const std::string& path, uint64_t expected) {
  auto file = pf::fs().open_file(path, pf::OpenMode::kReadNoBlock);
  if (!file) return std::nullopt;
  // The extra byte leaves room for the read that reports the end of the file. A 10-byte file gets
  // an 11-byte buffer: the first read can fill 10 bytes, and the next, with 1 byte free, returns
  // 0. A read into a full buffer would also return 0 and look like the end, so the buffer must
  // grow whenever it is full.
  std::string data(expected + 1, '\0');
  size_t filled = 0;
  for (;;) {
    auto got = (*file)->read({data.data() + filled, data.size() - filled});
    if (!got) return std::nullopt;
    if (*got == 0) break;
    filled += *got;
    if (filled > kParallelFileLimit) return std::nullopt;
    if (filled == data.size()) data.resize(std::min<uint64_t>(data.size() * 2, kParallelFileLimit + 1));
  }
  data.resize(filled);
  return data;
}

// Entries [first, end) deflated ahead; a slot stays empty where the entry is streamed instead.
struct DeflatedBatch {
  size_t first = 0;
  size_t end = 0;
  std::vector<std::optional<DeflatedData>> slots;
};

// Deflates the plain small files among the entries from `first` on, in parallel on the pool.
void deflate_batch(const std::vector<ZipEntryPlan>& entries, size_t first, DeflatedBatch& batch,
                   const std::atomic<bool>* cancel) {
  batch.first = first;
  batch.slots.clear();
  std::vector<size_t> picked;
  uint64_t bytes = 0;
  size_t i = first;
  for (; i < entries.size() && bytes < kBatchBytes && i - first < kBatchEntries; ++i) {
    if (entries[i].name.ends_with('/')) continue;
    // Not following links means a link to a file is never picked; its slot stays empty and
    // write_zip_entries streams the target.
    auto meta = pf::fs().metadata(entries[i].source, pf::Follow::kNo);
    if (!meta || !meta->is_regular() || meta->size > kParallelFileLimit) continue;
    picked.push_back(i);
    bytes += meta->size;
  }
  batch.end = i;
  batch.slots.resize(batch.end - first);
  runtime::parallel_for(picked.size(), [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      if (cancelled(cancel)) return;
      size_t index = picked[k];
      // The size is taken afresh because the file may have changed since it was picked. Any
      // failure in this loop only leaves the slot empty; the streaming path then meets the problem
      // and reports it.
      auto meta = pf::fs().metadata(entries[index].source, pf::Follow::kNo);
      if (!meta) continue;
      auto data = read_small_file(entries[index].source, meta->size);
      if (!data) continue;
      auto deflated = deflate_entry(*data, kCompressionLevel);
      // Each picked index occurs once, so no two workers touch the same slot and no lock is
      // needed.
      if (deflated) batch.slots[index - first] = std::move(*deflated);
    }
  });
}

// MS-DOS date and time of `t` in UTC; 1980-01-01 00:00:00 outside the MS-DOS range.
void dos_time_utc(std::time_t t, uint16_t& dos_time, uint16_t& dos_date) {
  std::tm tm{};
  // tm_year counts from 1900, so 80 to 207 means 1980 to 2107, the years that fit the seven-bit
  // year field.
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year < 80 || tm.tm_year > 207) {
    dos_time = 0;
    dos_date = (1 << 5) | 1;
    return;
  }
  // 13:45:30 on 15 March 2024 gives (13 << 11) | (45 << 5) | 15 = 28079 for the time and (44 << 9)
  // | (3 << 5) | 15 = 22639 for the date. Seconds are halved to fit five bits, so odd ones round
  // down.
  dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  dos_date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

// A source that has vanished, or is neither a regular file nor a folder, is skipped without an
// error, so the plan can come back empty. Top-level names must be valid UTF-8, whereas names found
// by walk_folder are converted instead.
Result<std::vector<ZipEntryPlan>> collect_zip_entries(const std::vector<std::string>& sources) {
  std::vector<ZipEntryPlan> plan;
  for (const std::string& source : sources) {
    auto meta = pf::fs().metadata(source, pf::Follow::kYes);
    if (!meta) continue;
    std::string_view own_name = file_name_of(source);
    if (meta->is_file() && is_regular_file(source, true)) {
      if (own_name.empty() || !unicode::is_valid_utf8(own_name)) return fail("Invalid file name");
      plan.push_back({source, std::string(own_name)});
      continue;
    }
    if (!meta->is_dir()) continue;  // neither a regular file nor a folder
    if (own_name.empty() || !unicode::is_valid_utf8(own_name)) return fail("Invalid directory name");
    std::string base = std::string(own_name) + "/";
    plan.push_back({source, base});
    if (auto walked = walk_folder(source, base, plan); !walked) return forward_error(walked);
  }
  // The set holds views into the plan's own strings, so the plan must not change while it is in
  // use.
  std::unordered_set<std::string_view> seen;
  for (const ZipEntryPlan& entry : plan) {
    if (!seen.insert(entry.name).second) return fail("Duplicate entry name in archive: " + entry.name);
  }
  return plan;
}

// On failure the partial file stays on disk; removing it is the caller's part, guided by
// `created`. `total` must not be 0 when there are entries, since it divides the progress value.
Result<void> write_zip_entries(const std::string& destination, const std::vector<ZipEntryPlan>& entries,
                               uint32_t total, bool& created, const CompressProgress& progress,
                               const std::atomic<bool>* cancel, uint64_t size_limit) {
  auto file = pf::fs().open_file(destination, pf::OpenMode::kReplace);
  if (!file) return fail(platform::to_error(file.error()));
  created = true;
  ZipWriter writer(std::move(*file), kCompressionLevel, size_limit);
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  dos_time_utc(std::time(nullptr), dos_time, dos_date);
  auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  DeflatedBatch batch;

  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntryPlan& entry = entries[i];
    if (cancelled(cancel)) return std::unexpected(job_cancelled());
    // batch.end starts at 0, so the first entry triggers the first batch. Each batch covers at
    // least one entry, which keeps i - batch.first within the slots below.
    if (i >= batch.end) deflate_batch(entries, i, batch, cancel);
    // Three entries report 33, 66 and 100; the cap holds if `total` is smaller than the number of
    // entries.
    if (progress) progress(std::min<uint32_t>(100, (static_cast<uint32_t>(i) * 100 + 100) / total), entry.name);

    ZipEntryHeader header{entry.name, dos_time, dos_date, kZipFileAttributes};
    auto meta = pf::fs().metadata(entry.source, pf::Follow::kNo);
    auto followed = pf::fs().metadata(entry.source, pf::Follow::kYes);
    // A link is stored as a link when its target is missing or is not a regular file. A link to a
    // regular file falls through and is stored as a copy of the target's data.
    if (meta && meta->is_link() && !(followed && is_regular_file(entry.source, true))) {
      auto target = pf::fs().read_link(entry.source);
      if (!target) return fail(platform::to_error(target.error(), "Failed to read link"));
      *target = file_operations::relative_path_text(*target);
      header.external_attributes = kZipLinkAttributes;
      auto added = add_whole_entry(writer, header, *target);
      if (!added) return fail("Failed to add link to zip: " + added.error().message);
      continue;
    }
    if (entry.name.ends_with('/')) {
      header.external_attributes = kZipDirAttributes;
      auto added = add_whole_entry(writer, header, {});
      if (!added) return fail("Failed to add directory to zip: " + added.error().message);
      continue;
    }
    if (!followed) return fail(platform::to_error(followed.error()));
    // Refused before reading: the data alone would reach the limit.
    if (followed->size >= size_limit) {
      return fail("Failed to write data: " + zip_entry_too_large(size_limit));
    }
    // A deflated form that reaches the limit is not used; the entry is streamed instead, and the
    // writer refuses it there.
    if (std::optional<DeflatedData>& ready = batch.slots[i - batch.first]; ready && ready->bytes.size() < size_limit) {
      // As the streamed copy, which tests the flag before its first read.
      if (cancelled(cancel)) return std::unexpected(job_cancelled());
      auto added = writer.add_deflated_entry(header, *ready);
      if (!added) return fail("Failed to write data: " + added.error().message);
      // Frees the compressed bytes at once, so the batch shrinks as it is written out.
      ready.reset();
      continue;
    }
    if (auto started = writer.start_entry(header); !started) {
      return fail("Failed to start zip entry: " + started.error().message);
    }
    // Returned without a prefix so that a cancellation keeps its exact text and kind.
    if (auto copied = copy_file_into(writer, entry.source, buffer.get(), cancel); !copied) return copied;
    if (auto finished = writer.finish_entry(); !finished) {
      return fail("Failed to write data: " + finished.error().message);
    }
  }
  if (auto finished = writer.finish(); !finished) return fail("Failed to finalize zip: " + finished.error().message);
  return {};
}

Result<void> compress_to_zip(const CompressRequest& request, const CompressProgress& progress,
                             const std::atomic<bool>* cancel) {
  if (request.source_paths.empty()) return fail("No sources to compress");
  std::vector<std::string> sources;
  sources.reserve(request.source_paths.size());
  for (const std::string& path : request.source_paths) {
    auto canonical = pf::fs().canonical_path(path);
    if (!canonical) return fail(platform::to_error(canonical.error(), "Failed to resolve path"));
    if (!pf::fs().metadata(*canonical, pf::Follow::kYes)) return fail("Path does not exist: " + *canonical);
    sources.push_back(std::move(*canonical));
  }

  std::filesystem::path destination(request.destination_zip_path);
  if (destination.empty() || destination == destination.root_path()) return fail("Invalid destination path");
  std::string parent = destination.parent_path().string();
  if (parent.empty()) parent = ".";
  // The parent must exist before it can be resolved. Folders made here remain if a later step
  // fails.
  if (auto made = pf::create_dir_all(pf::fs(), parent); !made) return fail(platform::to_error(made.error()));
  auto canonical_parent = pf::fs().canonical_path(parent);
  if (!canonical_parent) {
    return fail(platform::to_error(canonical_parent.error(), "Failed to resolve destination folder"));
  }
  std::string file_name = destination.filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") return fail("Invalid destination file name");
  // The archive itself need not exist yet, so only its parent is resolved and the name appended.
  // This form serves the comparisons below; the file is opened under the path as requested.
  std::string canonical_destination =
      *canonical_parent == "/" ? "/" + file_name : *canonical_parent + "/" + file_name;

  for (const std::string& source : sources) {
    if (source == canonical_destination) return fail("Cannot compress the archive into itself");
    auto meta = pf::fs().metadata(source, pf::Follow::kYes);
    if (meta && meta->is_dir() && file_operations::path_is_below(canonical_destination, source)) {
      return fail(std::string(kDestinationInsideSelectedFolder));
    }
  }

  auto plan = collect_zip_entries(sources);
  if (!plan) return forward_error(plan);
  uint32_t total = plan->empty() ? 1 : static_cast<uint32_t>(plan->size());

  bool created = false;
  auto written = write_zip_entries(request.destination_zip_path, *plan, total, created, progress, cancel);
  // Without `created`, a failed open would lead to deleting a file this job never opened.
  if (!written && created) (void)pf::fs().remove_file(request.destination_zip_path);
  return written;
}

}  // namespace nolvo::archive
