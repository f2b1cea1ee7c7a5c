#include "src/dir_reader/read.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include <fmt/format.h>

#include "runtime/runtime.hpp"
#include "src/dir_reader/entry.hpp"
#include "src/dir_reader/json_text.hpp"
#include "runtime/parallel_for.hpp"
#include "src/dir_reader/path_text.hpp"

namespace nolvo::dir_reader {
namespace {

using platform::Follow;
using platform::fs;

// The item names of a folder in enumeration order, in one buffer.
struct Names {
  std::string bytes;
  std::vector<size_t> ends;  // name i is bytes[ends[i - 1], ends[i])

  size_t size() const { return ends.size(); }
  std::string_view operator[](size_t i) const {
    size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(bytes).substr(begin, ends[i] - begin);
  }
};

// The entries of a listing in enumeration order.
struct Built {
  std::vector<DirEntry> entries;
  std::vector<std::string> keys;  // lower-cased names, the sort key
  std::vector<uint8_t> kept;      // 1 where an entry was built and passes the filter
};

Built build_all(std::string_view dir, const Names& names, platform::OpenFolder& folder, const DirEntryOptions& options,
                bool directories_only) {
  const size_t n = names.size();
  Built b{std::vector<DirEntry>(n), std::vector<std::string>(n), std::vector<uint8_t>(n, 0)};
  auto build = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      std::string_view name = names[i];
      auto read_own = [&](const std::string&) { return folder.item_metadata(name); };
      auto entry = build_dir_entry(platform::join(kPolicy, dir, name), options, read_own);
      if (!entry || (directories_only && !entry->is_dir)) continue;
      b.keys[i] = lower_text(entry->name);
      b.entries[i] = std::move(*entry);
      b.kept[i] = 1;
    }
  };
  if (n < kParallelBuildThreshold) {
    build(0, n);
  } else {
    runtime::parallel_for(n, build);
  }
  return b;
}

// Groups this large are sorted in slices on the parallel pool.
constexpr size_t kParallelSortThreshold = 8192;
constexpr size_t kSortSlices = 8;

// A sort key small enough to sort 100,000 of them quickly: eight bytes of the lower-cased name
// after the prefix that all names of its group share, then its index.
struct SortKey {
  uint64_t head;
  uint32_t index;
};

// Bytes [from, from + 8) of `key` as a big-endian number, zeros past its end: a smaller head
// means a smaller key; equal heads leave the order to the whole keys.
uint64_t key_head(std::string_view key, size_t from) {
  uint64_t head = 0;
  for (size_t i = 0; i < 8; ++i) {
    head <<= 8;
    if (from + i < key.size()) head |= static_cast<unsigned char>(key[from + i]);
  }
  return head;
}

// Sorts `items` by `less`, a total order: slices sorted on the parallel pool, then merged pairwise.
template <class Less>
void sort_in_parallel(std::vector<SortKey>& items, const Less& less) {
  const size_t n = items.size();
  if (n < kParallelSortThreshold) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  std::vector<size_t> bounds(kSortSlices + 1);
  for (size_t k = 0; k <= kSortSlices; ++k) bounds[k] = k * n / kSortSlices;
  runtime::parallel_for(kSortSlices, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) std::sort(items.begin() + bounds[k], items.begin() + bounds[k + 1], less);
  });
  std::vector<SortKey> merged(n);
  for (size_t width = 1; width < kSortSlices; width *= 2) {
    const size_t pairs = (kSortSlices + 2 * width - 1) / (2 * width);
    runtime::parallel_for(pairs, [&](size_t begin, size_t end) {
      for (size_t p = begin; p < end; ++p) {
        size_t lo = bounds[p * 2 * width];
        size_t mid = bounds[std::min(kSortSlices, p * 2 * width + width)];
        size_t hi = bounds[std::min(kSortSlices, p * 2 * width + 2 * width)];
        std::merge(items.begin() + lo, items.begin() + mid, items.begin() + mid, items.begin() + hi,
                   merged.begin() + lo, less);
      }
    });
    items.swap(merged);
  }
}

// Sorts the indices of one group by key, equal keys in index order (a stable sort by key).
void sort_group(std::vector<uint32_t>& group, const std::vector<std::string>& keys) {
  if (group.size() < 2) return;
  std::string_view first = keys[group[0]];
  size_t shared = first.size();
  for (uint32_t i : group) {
    std::string_view k = keys[i];
    size_t n = std::min(shared, k.size());
    size_t j = 0;
    while (j < n && k[j] == first[j]) ++j;
    shared = j;
  }
  std::vector<SortKey> sorted(group.size());
  for (size_t i = 0; i < group.size(); ++i) sorted[i] = {key_head(keys[group[i]], shared), group[i]};
  sort_in_parallel(sorted, [&](const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head;
    int c = keys[a.index].compare(keys[b.index]);  // byte order of UTF-8 is code-point order
    return c != 0 ? c < 0 : a.index < b.index;
  });
  for (size_t i = 0; i < group.size(); ++i) group[i] = sorted[i].index;
}

// The indices of the kept entries: folders first, then the rest, each by key; equal keys keep
// the enumeration order.
std::vector<uint32_t> sorted_order(const Built& b) {
  std::vector<uint32_t> folders, others;
  others.reserve(b.entries.size());
  for (uint32_t i = 0; i < b.entries.size(); ++i) {
    if (b.kept[i]) (b.entries[i].is_dir ? folders : others).push_back(i);
  }
  sort_group(folders, b.keys);
  sort_group(others, b.keys);
  folders.reserve(folders.size() + others.size() + (b.entries.size() - folders.size() - others.size()));
  folders.insert(folders.end(), others.begin(), others.end());
  return folders;
}

// Reorders `items` so that items[k] is the old items[perm[k]], moving each element once.
// `perm` must be a permutation of [0, items.size()); it is used up.
void permute_in_place(std::vector<DirEntry>& items, std::vector<uint32_t>& perm) {
  for (uint32_t start = 0; start < perm.size(); ++start) {
    if (perm[start] == start) continue;
    DirEntry held = std::move(items[start]);
    uint32_t at = start;
    for (;;) {
      uint32_t from = perm[at];
      perm[at] = at;
      if (from == start) {
        items[at] = std::move(held);
        break;
      }
      items[at] = std::move(items[from]);
      at = from;
    }
  }
}

// Keeps the first occurrence of each normalised path text.
class SeenPaths {
 public:
  bool first_time(const std::string& normalised) { return seen_.insert(normalised).second; }

 private:
  std::unordered_set<std::string> seen_;
};

// A listing before its records are put in order.
struct Listing {
  ReadDirResult head;           // everything but the entries
  Built built;                  // in enumeration order
  std::vector<uint32_t> order;  // the kept entries, sorted
};

Result<Listing> list_sorted(std::string_view path, const ReadDirOptions& options) {
  const DirEntryOptions entry_opts = entry_options(options);
  auto meta = fs().metadata(path, Follow::kYes);
  if (!meta) {
    if (platform::is_not_found(meta.error())) return fail(fmt::format("Path does not exist: {}", path));
    return fail(platform::to_error(meta.error(), fmt::format("Failed to access path: {}", path)));
  }
  if (!meta->is_dir()) return fail(fmt::format("Path is not a directory: {}", path));

  Listing listing;
  ReadDirResult& head = listing.head;
  UnixTimes times = file_times_to_unix_ms(*meta);
  head.opened_directory_times = DirectoryTimes{times.modified, times.accessed, times.created};

  Names names;
  auto listed = fs().list_dir(path, [&](std::string_view name) {
    names.bytes.append(name);
    names.ends.push_back(names.bytes.size());
  });
  if (!listed) return fail(platform::to_error(listed.error()));
  auto folder = fs().open_folder(path);
  if (!folder) return fail(platform::to_error(folder.error()));

  listing.built = build_all(path, names, **folder, entry_opts, options.directories_only);
  listing.order = sorted_order(listing.built);
  for (uint32_t i : listing.order) {
    head.dir_count += listing.built.entries[i].is_dir;
    head.file_count += listing.built.entries[i].is_file;
  }
  head.total_count = head.dir_count + head.file_count;
  head.path = normalize_path_text(path);
  return listing;
}

}  // namespace

Result<ReadDirResult> read_dir_entries_job(std::string_view path, const ReadDirOptions& options) {
  auto listing = list_sorted(path, options);
  if (!listing) return forward_error(std::move(listing));
  ReadDirResult result = std::move(listing->head);
  std::vector<uint32_t>& order = listing->order;
  std::vector<DirEntry>& entries = listing->built.entries;
  // The kept entries in sorted order, then the dropped ones, which are cut off after reordering.
  const size_t kept = order.size();
  for (uint32_t i = 0; i < entries.size(); ++i) {
    if (!listing->built.kept[i]) order.push_back(i);
  }
  permute_in_place(entries, order);
  entries.resize(kept);
  result.entries = std::move(entries);
  return result;
}

Result<std::string> read_dir_text_job(std::string_view path, const ReadDirOptions& options) {
  auto listing = list_sorted(path, options);
  if (!listing) return forward_error(std::move(listing));
  std::string text = to_json_text(listing->head, listing->built.entries, listing->order);
  // Freeing many thousand records takes a while; the answer need not wait for it.
  runtime::runtime().blocking_pool().submit([gone = std::move(*listing)](bool) {});
  return text;
}

Result<SortedListing> read_dir_sorted_job(std::string_view path, const ReadDirOptions& options) {
  auto listing = list_sorted(path, options);
  if (!listing) return forward_error(std::move(listing));
  SortedListing sorted{std::move(listing->head), std::move(listing->built.entries), std::move(listing->order)};
  // The sort keys are done with; the records stay until their text is written.
  runtime::runtime().blocking_pool().submit([gone = std::move(*listing)](bool) {});
  return sorted;
}

Result<DirEntry> read_dir_entry_job(std::string_view path) {
  const DirEntryOptions all{true, true, true, true};
  auto exists = path_exists_following_links(path);
  if (!exists) return fail(platform::to_error(exists.error(), fmt::format("Failed to access path: {}", path)));
  if (*exists) {
    auto entry = build_dir_entry(std::string(path), all);
    if (!entry) return fail(fmt::format("Failed to read path: {}", path));
    return std::move(*entry);
  }
  auto own = fs().metadata(path, Follow::kNo);
  if (!own) return fail(fmt::format("Path does not exist: {}", path));
  if (own->is_link() || read_reparse_tag(path, own->attributes) == platform::reparse_tag::kMountPoint) {
    auto entry = build_dir_entry(std::string(path), all);
    if (!entry) return fail(fmt::format("Failed to read path: {}", path));
    return std::move(*entry);
  }
  return fail(fmt::format("Path does not exist: {}", path));
}

std::vector<LinkMetadata> read_link_metadata_job(std::span<const std::string> paths, const ReadDirOptions& options) {
  const DirEntryOptions entry_opts = entry_options(options);
  std::vector<LinkMetadata> out;
  SeenPaths seen;
  for (const std::string& path : paths) {
    std::string normalised = normalize_path_text(path);
    if (!seen.first_time(normalised) || is_protected_system_item(path)) continue;
    auto own = fs().metadata(path, Follow::kNo);
    if (!own) continue;
    std::optional<uint32_t> exact_tag = read_reparse_tag(path, own->attributes);
    platform::FileMetadata effective = *own;
    if (own->is_reparse_point()) {
      if (auto followed = fs().metadata(path, Follow::kYes)) effective = *followed;
    }
    out.push_back(LinkMetadata{std::move(normalised), compute_link_info(path, *own, effective, entry_opts, exact_tag)});
  }
  return out;
}

std::vector<DirItemCount> count_dir_items_job(std::span<const std::string> paths, const DirItemCountOptions& options) {
  std::vector<DirItemCount> out;
  SeenPaths seen;
  for (const std::string& path : paths) {
    std::string normalised = normalize_path_text(path);
    if (!seen.first_time(normalised) || is_protected_system_item(path)) continue;
    auto meta = fs().metadata(path, Follow::kYes);
    if (!meta || !meta->is_dir()) continue;
    auto count = count_dir_items(path, options.include_hidden);
    if (!count) continue;
    out.push_back(DirItemCount{std::move(normalised), *count});
  }
  return out;
}

std::optional<std::string> resolve_windows_directory_shortcut(std::string_view path) {
  auto meta = fs().metadata(path, Follow::kYes);
  if (!meta || !meta->is_file()) return std::nullopt;
  if (entry_ext(path) != "lnk") return std::nullopt;
  auto target = resolve_shortcut_target(path);
  if (!target) return std::nullopt;
  auto target_meta = fs().metadata(*target, Follow::kYes);
  if (!target_meta || !target_meta->is_dir()) return std::nullopt;
  return normalize_path_text(*target);
}

}  // namespace nolvo::dir_reader
