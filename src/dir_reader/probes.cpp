/*
 * Finds the parent folder of a path by text alone, and asks the file system about existence, kind,
 * entries, item counts and links. The plain functions run on the calling thread. The coroutine
 * forms move their arguments into a job struct that owns them, hand it to the blocking runner, and
 * turn the outcome into a value, an absent value or an error message. Existence tests with a
 * time-out first take a permit from a semaphore they share, which bounds how many run at once,
 * hung ones included.
 */
#include "src/dir_reader/probes.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "base/no_destructor.hpp"
#include "platform/fs.hpp"
#include "runtime/blocking_timeout.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/semaphore.hpp"
#include "src/dir_reader/entry.hpp"
#include "src/dir_reader/read.hpp"

namespace nolvo::dir_reader {
namespace {

using platform::Follow;
using platform::fs;

// ---- Path grammar ----

struct Span {
  // Half-open byte range [begin, end) in the path.
  size_t begin;
  size_t end;
};

// Where the prefix ends and what it implies.
struct Prefix {
  size_t length = 0;
  bool verbatim = false;      // "\\?\...": only '\' separates, "." is a name
  bool implied_root = false;  // UNC and device prefixes are rooted by themselves
};

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_any_separator(char c) { return c == '\\' || c == '/'; }

// End of the run of characters from `i` that are not separators by `is_sep`.
template <class IsSep>
size_t skip_name(std::string_view path, size_t i, IsSep is_sep) {
  while (i < path.size() && !is_sep(path[i])) ++i;
  return i;
}

// A name, then optionally a separator and a second name ("server\share").
template <class IsSep>
size_t skip_two_names(std::string_view path, size_t i, IsSep is_sep) {
  // Stops at the end of the path when the second name is missing. In "\\server\share\x", starting
  // at 2, it returns 14, the separator after "share".
  i = skip_name(path, i, is_sep);
  if (i < path.size()) i = skip_name(path, i + 1, is_sep);
  return i;
}

// The order of the tests matters: "\\?\" and "\\.\" paths also fit the looser server and share
// form below, so they must be recognised first.
Prefix windows_prefix(std::string_view path) {
  auto backslash = [](char c) { return c == '\\'; };
  if (path.starts_with("\\\\?\\")) {
    std::string_view rest = path.substr(4);
    // The names begin at 8, after the four characters of "\\?\" and the four of "UNC\".
    if (rest.starts_with("UNC\\")) return {skip_two_names(path, 8, backslash), true, true};
    // Length 6 is "\\?\" plus the letter and colon. The root is not implied; it depends on a
    // separator following.
    if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') return {6, true, false};
    return {skip_name(path, 4, backslash), true, false};
  }
  if (path.size() >= 4 && is_any_separator(path[0]) && is_any_separator(path[1]) && path[2] == '.' &&
      is_any_separator(path[3])) {
    return {skip_name(path, 4, is_any_separator), false, true};
  }
  if (path.size() > 2 && is_any_separator(path[0]) && is_any_separator(path[1]) && !is_any_separator(path[2])) {
    return {skip_two_names(path, 2, is_any_separator), false, true};
  }
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') return {2, false, false};
  return {};
}

}  // namespace

// Cuts the path after its second-to-last component, or after the root when there is only one.
// "/a/b" has the components [1, 2) and [3, 4) and gives "/a"; "/a" gives "/"; "/" has none and
// gives no value. A lone relative name such as "a" gives an empty string, not an absent value.
std::optional<std::string> parent_dir(std::string_view path, PathPolicy policy) {
  Prefix prefix = policy == PathPolicy::Windows ? windows_prefix(path) : Prefix{};
  auto is_sep = [&](char c) { return prefix.verbatim ? c == '\\' : platform::is_separator(policy, c); };

  size_t body = prefix.length;
  bool has_root = prefix.implied_root;
  // The root separator is counted into body, so the parent of "C:\a" is "C:/" and not "C:".
  if (body < path.size() && is_sep(path[body])) {
    has_root = true;
    ++body;
  }

  // Only the last two components matter.
  std::optional<Span> last, before_last;
  bool first = true;
  for (size_t i = body; i < path.size();) {
    size_t end = skip_name(path, i, is_sep);
    std::string_view name = path.substr(i, end - i);
    // Empty pieces from doubled separators are dropped, and so is "." unless it opens a relative
    // path or the prefix is verbatim. "./a" therefore has the parent ".", and "a/./b" has "a".
    // ".." is kept like any other name.
    bool keep = !name.empty() && (name != "." || prefix.verbatim || (first && !has_root));
    if (keep) {
      before_last = last;
      last = Span{i, end};
    }
    if (!name.empty()) first = false;
    // Steps over the separator; after the last name this passes the end of the path and stops the
    // loop.
    i = end + 1;
  }
  if (!last) return std::nullopt;
  size_t end = before_last ? before_last->end : body;
  return normalize_path_text(path.substr(0, end), policy);
}

// ---- Probes ----

bool path_exists(std::string_view path) { return path_exists_following_links(path).value_or(false); }

bool path_is_regular_file(std::string_view path) {
  // Looks at the path itself without following a link, so a symlink to a file is not a regular
  // file here. A failed read also gives false.
  auto meta = fs().metadata(path, Follow::kNo);
  return meta && meta->is_file();
}

std::vector<bool> paths_are_directories(std::span<const std::string> paths) {
  std::vector<bool> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    auto meta = fs().metadata(path, Follow::kNo);
    // A failed read adds false instead of being skipped, so that out[i] still answers for
    // paths[i].
    out.push_back(meta && meta->is_dir());
  }
  return out;
}

// ---- Timed and batched forms ----

namespace {

runtime::Semaphore& path_probe_semaphore() {
  // Never destroyed: a hung test may hold a permit when the process ends.
  static NoDestructor<runtime::Semaphore> semaphore(kPathProbePermits);
  return semaphore.get();
}

// Owns its permit, so a test the caller gave up on still counts until it returns.
struct ExistenceJob {
  std::string path;
  runtime::Semaphore::Permit permit;
  bool operator()() {
    bool exists = path_exists(path);
    // Released on the thread that ran the test, as soon as the answer is known.
    permit.release();
    return exists;
  }
};

struct EntryJob {
  std::string path;
  Result<DirEntry> operator()() const { return read_dir_entry_job(path); }
};

struct ItemCountsJob {
  std::vector<std::string> paths;
  DirItemCountOptions options;
  std::vector<DirItemCount> operator()() const { return count_dir_items_job(paths, options); }
};

struct LinkMetadataJob {
  std::vector<std::string> paths;
  ReadDirOptions options;
  std::vector<LinkMetadata> operator()() const { return read_link_metadata_job(paths, options); }
};

}  // namespace

runtime::Task<std::optional<bool>> path_exists_with_timeout(std::string path, std::optional<uint64_t> timeout_ms) {
  // The wait for a permit comes before the timed run and is not counted in timeout_ms.
  runtime::Semaphore::Permit permit = co_await path_probe_semaphore().acquire();
  ExistenceJob job{std::move(path), std::move(permit)};
  auto outcome = co_await runtime::run_blocking_with_timeout(std::move(job), timeout_ms.value_or(kDefaultProbeTimeoutMs));
  // A failed or timed-out test gives no value, which callers must keep apart from false, the
  // answer of a test that did finish.
  if (outcome.status != runtime::RaceStatus::kFinished) co_return std::nullopt;
  co_return *outcome.value;
}

runtime::Task<Result<DirEntry>> get_dir_entry_with_timeout(std::string path, std::optional<uint64_t> timeout_ms) {
  const uint64_t timeout = timeout_ms.value_or(kDefaultProbeTimeoutMs);
  EntryJob job{std::move(path)};
  auto outcome = co_await runtime::run_blocking_with_timeout(std::move(job), timeout);
  switch (outcome.status) {
    // The value is itself a Result, so an error from reading the entry passes through unchanged;
    // kFailed means that the job itself failed.
    case runtime::RaceStatus::kFinished: co_return std::move(*outcome.value);
    case runtime::RaceStatus::kFailed: co_return fail(fmt::format("Failed to read path: {}", outcome.error));
    case runtime::RaceStatus::kTimedOut: break;
  }
  co_return fail(fmt::format("Reading path timed out after {} ms", timeout));
}

runtime::Task<Result<std::vector<DirItemCount>>> get_dir_item_counts_batch(std::vector<std::string> paths,
                                                                           DirItemCountOptions options) {
  ItemCountsJob job{std::move(paths), options};
  auto outcome = co_await runtime::run_blocking(std::move(job));
  // Only a failure of the whole job ends up here, and it replaces the counts of the entire batch.
  // This form has no time-out.
  if (!outcome) co_return fail(fmt::format("Failed to read directory item counts: {}", outcome.error().message));
  co_return std::move(*outcome);
}

runtime::Task<Result<std::vector<LinkMetadata>>> get_link_metadata_batch(std::vector<std::string> paths,
                                                                         ReadDirOptions options) {
  LinkMetadataJob job{std::move(paths), options};
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return fail(fmt::format("Failed to read link metadata: {}", outcome.error().message));
  co_return std::move(*outcome);
}

}  // namespace nolvo::dir_reader
