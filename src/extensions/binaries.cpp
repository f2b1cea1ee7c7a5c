/*
 * Fetches helper programs, as a bare executable or inside an archive, into a store shared between
 * extensions or into one extension's own folder, and looks them up and removes them there. A
 * download checks its names and URL, sweeps work files of ended processes, gathers its settings in
 * a BinaryFetch and hands that to fetch. Shared downloads first pass through
 * SharedBinaryDownloads, where overlapping requests under one key run one task and read one
 * outcome. The sweep recognises leftovers by the pid in their names, so the work name format and
 * work_name_owner have to change together.
 */
#include "src/extensions/binaries.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "src/extensions/internal/archive_extract.hpp"
#include "src/extensions/guard.hpp"
#include "src/extensions/internal/http_download.hpp"
#include "src/extensions/install_cancellation.hpp"
#include "src/extensions/paths.hpp"

namespace nolvo::extensions {
namespace {

constexpr std::string_view kLog = "nolvo_file_manager_lib::extensions::binaries";
constexpr std::string_view kExecutableLabel = "binary executable path";

// Follows links, so a link to a present target counts as existing. A metadata failure of whatever
// kind reads as absent.
bool exists(const std::string& path) { return platform::fs().metadata(path, platform::Follow::kYes).has_value(); }

// Creates `path` with its parents unless something is there; `what` starts the error text.
Result<void> ensure_dir(const std::string& path, std::string_view what) {
  // Presence is the whole test: the entry is not checked to be a folder, so a file of that name
  // also passes here and shows up in a later step.
  if (exists(path)) return {};
  if (auto made = platform::create_dir_all(platform::fs(), path); !made) {
    return fail(platform::to_error(made.error(), what));
  }
  return {};
}

// A binary folder with its executable: the name checked and joined.
struct BinaryTarget {
  std::string dir;
  std::string checked_name;  // trimmed
  std::string executable;    // dir / checked_name
};

// Takes the folder as a Result so that callers can pass a resolver's answer straight in; a folder
// error is returned before the name is looked at. With dir "/d/binaries/rg/latest" and name
// "bin/rg" the executable is "/d/binaries/rg/latest/bin/rg".
Result<BinaryTarget> with_executable(Result<std::string> dir, std::string_view executable_name) {
  if (!dir) return std::unexpected(dir.error());
  auto name = validate_relative_path(executable_name, kExecutableLabel);
  if (!name) return std::unexpected(name.error());
  // Built before the next line moves dir and name away.
  std::string executable = fmt::format("{}/{}", *dir, *name);
  return BinaryTarget{std::move(*dir), std::move(*name), std::move(executable)};
}

// Everything one download of a binary needs, whichever store it fills.
struct BinaryFetch {
  BinaryTarget target;
  // A view into the caller's argument; it stays valid because fetch finishes before the calling
  // download function returns.
  std::string_view executable_name;  // as sent, for the missing-executable text
  // The URL as text, which extract_downloaded_archive takes; the request itself uses the parsed
  // `url`.
  std::string download_url;
  url::Url url;
  std::string response_label;
  std::string what;
  std::string binary_dir_error;  // text of a failure to create the binary folder (raw downloads)
  std::optional<std::string> integrity;
  std::optional<std::string> cancellation_id;
  std::optional<std::string> progress_event_id;  // progress and stage events only with one
};

// Builds the request that raw and archive downloads have in common. They differ in the
// destination, and fetch_raw sets the executable flag afterwards.
DownloadRequest download_request(const BinaryFetch& f, HttpClientHandle client, std::string destination,
                                 const BinaryEnvironment& env) {
  DownloadRequest request;
  request.client = std::move(client);
  request.candidates.primary = f.url;
  request.destination = std::move(destination);
  request.response_label = f.response_label;
  request.what = f.what;
  // Needs both an emitter and an event id; extension downloads carry no id and so report no
  // progress.
  if (env.emit && f.progress_event_id) request.progress = binary_download_progress_hook(env.emit, f.progress_event_id);
  request.limit = kBinaryDownloadLimit;
  request.integrity = f.integrity;
  request.cancel = find_install_cancellation(f.cancellation_id);
  // A program from an unchecked plain-http download would run on this machine.
  request.https_required_without_digest = true;
  return request;
}

Result<HttpClientHandle> build_client(const BinaryEnvironment& env) {
  return env.build_client ? env.build_client() : build_extension_http_client();
}

// Returns a reference, so a RetryEnvironment set by the caller has to outlive the download.
const RetryEnvironment& retry_of(const BinaryEnvironment& env) {
  return env.retry ? *env.retry : real_retry_environment();
}

// The executable downloaded straight to its place (through a temporary sibling, made 0755
// before it is renamed there).
BinaryOutcome fetch_raw(const BinaryFetch& f, const BinaryEnvironment& env) {
  const BinaryTarget& t = f.target;
  if (auto made = ensure_binary_parent_dir(t.dir); !made) return std::unexpected(made.error());
  if (auto made = ensure_dir(t.dir, f.binary_dir_error); !made) return std::unexpected(made.error());
  // The checked name may contain folders: "bin/rg" needs "bin" below the binary folder before the
  // file can be written. The path always holds a slash, because with_executable joins with one.
  const std::string parent = t.executable.substr(0, t.executable.rfind('/'));
  if (auto made = ensure_dir(parent, "Failed to create binary file directory"); !made) {
    return std::unexpected(made.error());
  }
  auto client = build_client(env);
  if (!client) return std::unexpected(client.error());
  DownloadRequest request = download_request(f, std::move(*client), t.executable, env);
  request.executable = true;
  if (auto done = download_with_progress(request, retry_of(env)); !done) return std::unexpected(done.error());
  return t.executable;
}

// The archive downloaded and unpacked in a staging folder beside the binary folder, which is
// then swapped in whole.
BinaryOutcome fetch_archive(const BinaryFetch& f, const BinaryEnvironment& env) {
  const BinaryTarget& t = f.target;
  // Staging lies beside the target, not inside it, so the current binary folder stays untouched
  // until the swap.
  auto staging_base = managed_sibling_path(t.dir, "staging", "binary", "Cannot determine binary parent directory");
  if (!staging_base) return std::unexpected(staging_base.error());
  // Downloads of one binary started in the same millisecond get different folders.
  const std::string staging = *staging_base + work_suffix();
  // The staging folder holds two things: "contents", which becomes the binary folder, and the
  // downloaded archive next to it.
  const std::string contents = staging + "/contents";
  const std::string staged_executable = contents + "/" + t.checked_name;
  if (auto made = ensure_binary_parent_dir(t.dir); !made) return std::unexpected(made.error());
  // Starts from an empty folder, so files of an earlier run under this name cannot end up in the
  // new binary folder.
  if (exists(staging)) {
    if (auto removed = remove_dir_with_fallback(staging, env.timing); !removed) return std::unexpected(removed.error());
  }
  // Creates the staging folder as well, as the parent of "contents"; the archive is written there
  // next.
  if (auto made = platform::create_dir_all(platform::fs(), contents); !made) {
    return fail(platform::to_error(made.error(), "Failed to create staging directory"));
  }
  auto client = build_client(env);
  if (!client) return std::unexpected(client.error());
  // Kept outside "contents", otherwise the archive itself would be swapped into the binary folder.
  const std::string archive = staging + "/download_archive";
  // On failure the staging folder is removed with the result ignored, so that the caller gets the
  // download's error and not one from the clean-up.
  if (auto done = download_with_progress(download_request(f, std::move(*client), archive, env), retry_of(env)); !done) {
    (void)remove_dir_with_fallback(staging, env.timing);
    return std::unexpected(done.error());
  }
  // Sent between download and unpacking, so a listener can tell that the transfer is over while
  // the call still runs.
  if (env.emit && f.progress_event_id) {
    env.emit(kBinaryDownloadStageEvent, to_json(BinaryDownloadStage{*f.progress_event_id, std::string(kStageInstalling)}));
  }
  if (auto done = extract_downloaded_archive(archive, contents, f.download_url); !done) {
    return std::unexpected(done.error());
  }
  // Checked before the swap: an archive without the named program leaves the installed folder as
  // it was. The error quotes the name as the caller sent it.
  if (!exists(staged_executable)) {
    (void)remove_dir_with_fallback(staging, env.timing);
    return fail(fmt::format("Expected binary '{}' not found after extraction", f.executable_name));
  }
  // The named program must run whatever mode the archive gave it.
  if (auto made = platform::make_executable(staged_executable); !made) {
    return fail(platform::to_error(made.error(), "Failed to make binary executable"));
  }
  // Moves "contents" into place, which turns staging/contents/{name} into the returned
  // t.executable. What remains in staging is the archive, and failing to remove it does not fail a
  // finished install.
  if (auto replaced = replace_binary_directory(contents, t.dir, env.timing); !replaced) {
    return std::unexpected(replaced.error());
  }
  (void)remove_dir_with_fallback(staging, env.timing);
  return t.executable;
}

BinaryOutcome fetch(BinarySource source, const BinaryFetch& f, const BinaryEnvironment& env) {
  return source == BinarySource::Raw ? fetch_raw(f, env) : fetch_archive(f, env);
}

// Folders below a store that the sweep looks into: binary id, version, then the executable's
// own folders.
constexpr int kMaxSweepDepth = 16;

// A decimal number of at most 19 digits (milliseconds and pids fit, nothing overflows).
std::optional<uint64_t> decimal(std::string_view text) {
  // The largest 19-digit number, 9,999,999,999,999,999,999, is below the uint64_t maximum of about
  // 1.8e19, while 20 digits could wrap around.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Splits the last dot-separated field off `name`: the field, `name` keeping the rest.
std::optional<uint64_t> pop_number(std::string_view& name) {
  // Without a dot the name stays unchanged. With one, the field is cut off even if it is no
  // number, so a caller must stop at the first empty answer.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto value = decimal(name.substr(dot + 1));
  name = name.substr(0, dot);
  return value;
}

// The pid in a staging folder name ".{version}.staging.{ms}.{pid}.{n}", or in a part file name
// ".{name}.{pid}.{n}.part".
std::optional<uint64_t> work_name_owner(std::string_view name, bool is_dir) {
  // Reads the fields from the right, because a version or file name may itself contain dots. The
  // folder ".1.2.staging.1700000000000.4242.7" gives up 7, 4242 and 1700000000000 in turn, leaving
  // ".1.2.staging", so the owner is 4242. The file ".rg.4242.7.part" loses ".part", 7 and 4242,
  // leaving ".rg".
  if (!name.starts_with('.')) return std::nullopt;
  if (!is_dir) {
    if (!name.ends_with(".part")) return std::nullopt;
    name.remove_suffix(5);
  }
  if (!pop_number(name)) return std::nullopt;  // n
  auto pid = pop_number(name);
  // owner_ended narrows the pid to 32 bits; a larger number would be cut down to the pid of some
  // unrelated process.
  if (!pid || *pid > UINT32_MAX) return std::nullopt;
  if (is_dir && (!pop_number(name) || !name.ends_with(".staging"))) return std::nullopt;  // ms
  // Something must remain after the leading dot. "..4242.7.part" shrinks to "." and is not taken
  // for a work file.
  return name.size() > 1 ? pid : std::nullopt;
}

// Work of this very process is never stale here, since another thread may be downloading right
// now. A pid that the system has given to a new process counts as running, so its leftovers stay
// for a later sweep.
bool owner_ended(uint64_t pid) {
  return pid != platform::current_process_id() && !platform::process_exists(static_cast<uint32_t>(pid));
}

// Walks the tree depth first. `budget` is passed by reference and so is shared by the whole walk,
// not granted per folder; when it reaches zero, the callers up the stack stop too.
void sweep_dead_leftovers(const std::string& folder, int depth, size_t& budget) {
  platform::FileSystem& fs = platform::fs();
  // Names are collected before anything is deleted, so removals do not disturb a listing in
  // progress. A folder that cannot be listed is skipped silently.
  std::vector<std::string> names;
  if (!fs.list_dir(folder, [&](std::string_view name) { names.emplace_back(name); })) return;
  for (const std::string& name : names) {
    if (budget == 0) return;
    --budget;
    const std::string path = folder + "/" + name;
    // Looks at the entry itself, not at a link's target. A link is then neither folder nor file
    // and is passed over, which keeps the walk and the deletions inside `folder`.
    auto meta = fs.metadata(path, platform::Follow::kNo);
    if (!meta || (!meta->is_dir() && !meta->is_file())) continue;
    auto owner = work_name_owner(name, meta->is_dir());
    // A staging folder whose owner still runs falls through to the branch below and is searched
    // like an ordinary folder. A removal that fails is logged and the sweep goes on.
    if (owner && owner_ended(*owner)) {
      log::info(kLog, "Removing leftover download work file of ended process {}: {}", *owner, path);
      auto removed = meta->is_dir() ? fs.remove_tree(path) : fs.remove_file(path);
      if (!removed) log::warn(kLog, "Failed to remove leftover {}: {}", path, removed.error().to_string());
    } else if (meta->is_dir() && depth < kMaxSweepDepth) {
      sweep_dead_leftovers(path, depth + 1, budget);
    }
  }
}

// Text of white space alone counts as missing, so it cannot satisfy the integrity requirement.
bool blank(const std::optional<std::string>& text) { return !text || unicode::trim(*text).empty(); }

// Sends the outcome once; a sender that goes without one sends "Download channel closed".
class OutcomeSender {
 public:
  OutcomeSender() = default;
  OutcomeSender(const OutcomeSender&) = delete;
  OutcomeSender& operator=(const OutcomeSender&) = delete;
  // Covers a task that ended without an outcome. Without this, waiters would get a broken promise
  // exception from the future instead of an error result.
  ~OutcomeSender() {
    if (!sent_) send(fail("Download channel closed"));
  }
  // May be called once per sender, since a promise hands out its future a single time; the shared
  // future can then be copied to each waiter.
  std::shared_future<BinaryOutcome> outcome() { return promise_.get_future().share(); }
  void send(BinaryOutcome outcome) {
    // A second send would throw, because a promise accepts one value; sent_ keeps the destructor
    // from trying.
    promise_.set_value(std::move(outcome));
    sent_ = true;
  }

 private:
  std::promise<BinaryOutcome> promise_;
  bool sent_ = false;
};

}  // namespace

// The first request under a key registers a flight and runs the task on its own thread; later ones
// copy the flight's future and block on it. The mutex guards the table alone and is not held while
// a task runs or a request waits.
BinaryOutcome SharedBinaryDownloads::join_or_run(const std::string& key, const std::function<BinaryOutcome()>& task) {
  std::shared_future<BinaryOutcome> outcome;
  {
    // Lookup and insertion happen under one lock, so two simultaneous requests cannot both become
    // the starter.
    MutexLock lock(&mutex_);
    if (auto it = flights_.find(key); it != flights_.end()) {
      ++it->second->joined;
      outcome = it->second->outcome;
      // Released before blocking; a waiter that kept the lock would hold up requests under other
      // keys until this download ended.
      lock.unlock();
      return outcome.get();
    }
    // Lives in this block, so its destructor has run, and an outcome is set, before the flight is
    // erased and before the final get().
    auto sender = std::make_unique<OutcomeSender>();
    outcome = sender->outcome();
    flights_.emplace(key, std::make_shared<Flight>(Flight{outcome, 0}));
    lock.unlock();
    try {
      sender->send(task());
    } catch (const std::exception& e) {
      sender->send(fail(e.what()));
    } catch (...) {
      // The sender's destructor answers "Download channel closed".
    }
  }
  {
    // Erased after the outcome is set: a request that arrives in between still finds the flight
    // and gets the finished result at once. Later requests start afresh, so a failure is not
    // remembered.
    MutexLock lock(&mutex_);
    flights_.erase(key);
  }
  // The starter reads the same shared outcome as those who joined, including the error made from
  // an exception.
  return outcome.get();
}

size_t SharedBinaryDownloads::joined(std::string_view key) const {
  MutexLock lock(&mutex_);
  // The map's transparent std::less<> lets a string_view be looked up without building a string.
  auto it = flights_.find(key);
  return it == flights_.end() ? 0 : it->second->joined;
}

SharedBinaryDownloads& shared_binary_downloads() {
  // One table for the whole process, created on first use; C++ makes that initialisation
  // thread-safe.
  static SharedBinaryDownloads downloads;
  return downloads;
}

void clean_dead_download_leftovers(std::string_view folder) {
  // A fresh budget for each call, so the entries of one store do not use up the allowance of the
  // next.
  size_t budget = kMaxSweptEntries;
  sweep_dead_leftovers(std::string(folder), 0, budget);
}

void clean_binary_download_leftovers(const Result<std::string>& app_data_dir) {
  // Without a data folder there is nothing to clean, and start-up goes on without an error.
  if (!app_data_dir) return;
  platform::FileSystem& fs = platform::fs();
  if (exists(*app_data_dir + "/binaries")) clean_dead_download_leftovers(*app_data_dir + "/binaries");
  const std::string extensions = *app_data_dir + "/extensions";
  std::vector<std::string> names;
  if (!fs.list_dir(extensions, [&](std::string_view name) { names.emplace_back(name); })) return;
  for (const std::string& name : names) {
    const std::string bin = extensions + "/" + name + "/bin";
    // The "bin" folder must be a real folder: a link is not followed. Names starting with a dot
    // are not taken for extensions.
    auto meta = fs.metadata(bin, platform::Follow::kNo);
    if (!name.starts_with('.') && meta && meta->is_dir()) clean_dead_download_leftovers(bin);
  }
}

Result<std::string> shared_binaries_base_dir(const Result<std::string>& app_data_dir) {
  return resolve_app_data_subdir(app_data_dir, "binaries", "shared binaries directory");
}

Result<std::string> resolve_shared_binary_dir(const Result<std::string>& app_data_dir, std::string_view binary_id,
                                              const std::optional<std::string>& version) {
  // Names are checked before the base folder is resolved, so a bad id or version fails before
  // "binaries" is created.
  if (auto ok = validate_path_segment(binary_id, "binary id"); !ok) return std::unexpected(ok.error());
  if (version) {
    if (auto ok = validate_path_segment(*version, "binary version"); !ok) return std::unexpected(ok.error());
  }
  auto base = shared_binaries_base_dir(app_data_dir);
  if (!base) return base;
  // Id "rg" without a version gives "{base}/rg/latest"; asking for version "latest" by name leads
  // to the same folder.
  return fmt::format("{}/{}/{}", *base, binary_id, version ? std::string_view(*version) : "latest");
}

Result<std::string> resolve_extension_binary_dir(const Result<std::string>& app_data_dir,
                                                 std::string_view extension_id, std::string_view binary_id) {
  if (auto ok = validate_path_segment(binary_id, "binary id"); !ok) return std::unexpected(ok.error());
  auto extension = resolve_extension_dir(app_data_dir, extension_id);
  if (!extension) return extension;
  // There is no version level here: extension "ext" and binary "rg" give "{ext folder}/bin/rg", so
  // an extension holds one copy per binary id.
  return fmt::format("{}/bin/{}", *extension, binary_id);
}

Result<void> ensure_binary_parent_dir(std::string_view binary_dir) {
  const size_t slash = binary_dir.rfind('/');
  // A path without a slash has no parent to create, and a slash at position 0 means the parent is
  // the root.
  if (slash == std::string_view::npos || slash == 0) return {};
  return ensure_dir(std::string(binary_dir.substr(0, slash)), "Failed to create binary parent directory");
}

// False means that the names are fine and the executable is absent; bad names or an unusable data
// folder give an error. Resolving the path creates "binaries" if needed, even for this query.
Result<bool> shared_binary_exists(const Result<std::string>& app_data_dir, std::string_view binary_id,
                                  std::string_view executable_name, const std::optional<std::string>& version) {
  auto target = with_executable(resolve_shared_binary_dir(app_data_dir, binary_id, version), executable_name);
  if (!target) return std::unexpected(target.error());
  return exists(target->executable);
}

Result<std::optional<std::string>> get_shared_binary_path(const Result<std::string>& app_data_dir,
                                                          std::string_view binary_id, std::string_view executable_name,
                                                          const std::optional<std::string>& version) {
  auto target = with_executable(resolve_shared_binary_dir(app_data_dir, binary_id, version), executable_name);
  if (!target) return std::unexpected(target.error());
  // An absent executable is an empty optional, not an error, so callers can tell "not installed"
  // from "request refused".
  if (!exists(target->executable)) return std::nullopt;
  return target->executable;
}

Result<void> remove_shared_binary(const Result<std::string>& app_data_dir, std::string_view binary_id,
                                  const std::optional<std::string>& version, const FsOpsTiming& timing) {
  auto dir = resolve_shared_binary_dir(app_data_dir, binary_id, version);
  if (!dir) return std::unexpected(dir.error());
  // Makes removal repeatable. The id folder above the version folder stays, along with other
  // versions in it.
  if (!exists(*dir)) return {};
  if (auto removed = remove_dir_with_fallback(*dir, timing); !removed) {
    return fail("Failed to remove shared binary directory: " + removed.error().message);
  }
  return {};
}

// The integrity value is required first, even if the executable turns out to be present already.
// After that a stored executable is answered without looking at the URL, and the rest runs inside
// the shared flight.
BinaryOutcome download_shared_binary(const Result<std::string>& app_data_dir, BinarySource source,
                                     std::string_view binary_id, std::string_view download_url,
                                     std::string_view executable_name, const SharedBinaryDownloadOptions& options,
                                     const BinaryEnvironment& env) {
  if (blank(options.integrity)) return fail("Integrity is required for remote shared binary downloads");
  auto target = with_executable(resolve_shared_binary_dir(app_data_dir, binary_id, options.version), executable_name);
  if (!target) return std::unexpected(target.error());
  if (exists(target->executable)) return target->executable;
  // Raw and archive requests get different keys, for example "raw:rg:1.0" and "extract:rg:1.0". A
  // missing version becomes "latest", matching the folder name from resolve_shared_binary_dir.
  const std::string key = fmt::format("{}:{}:{}", source == BinarySource::Raw ? "raw" : "extract", binary_id,
                                      options.version ? std::string_view(*options.version) : "latest");
  SharedBinaryDownloads& downloads = env.downloads ? *env.downloads : shared_binary_downloads();
  // Capturing by reference works because join_or_run runs the task before it returns. A joined
  // request does not run its own task, so the progress and cancellation ids in use are those of
  // the starter.
  return downloads.join_or_run(key, [&]() -> BinaryOutcome {
    auto url = check_public_download_url(download_url);
    if (!url) return std::unexpected(url.error());
    // Downloads killed before their clean-up left work files in the store.
    if (auto base = shared_binaries_base_dir(app_data_dir)) clean_dead_download_leftovers(*base);
    const bool raw = source == BinarySource::Raw;
    // The target is copied, not moved, because the log line below still reads it.
    BinaryFetch f{.target = *target,
                  .executable_name = executable_name,
                  .download_url = std::string(download_url),
                  .url = std::move(*url),
                  .response_label = raw ? "binary response" : "archive response",
                  .what = raw ? fmt::format("download shared binary '{}'", binary_id)
                              : fmt::format("download shared binary archive '{}'", binary_id),
                  .binary_dir_error = "Failed to create shared binary directory",
                  .integrity = options.integrity,
                  .cancellation_id = options.cancellation_id,
                  .progress_event_id = options.progress_event_id};
    log::info(kLog, "Downloading shared binary '{}' into {}", binary_id, target->dir);
    return fetch(source, f, env);
  });
}

// Unlike the shared variant this neither looks for an installed executable nor joins a running
// download: each accepted call fetches again and replaces what is there.
BinaryOutcome download_extension_binary(const Result<std::string>& app_data_dir, BinarySource source,
                                        const ExtensionBinaryRef& ref, std::string_view download_url,
                                        std::string_view executable_name, const BinaryDownloadOptions& options,
                                        const BinaryEnvironment& env) {
  // Comes before the other checks, so a caller naming another extension is refused before a path
  // is built or a file touched.
  if (auto ok = check_caller_extension(ref.caller, ref.extension_id); !ok) return std::unexpected(ok.error());
  // Only an explicit false demands a digest here. With the option unset the download may go on
  // without one, and the https rule set in download_request then applies.
  if (options.allow_missing_integrity == false && blank(options.integrity)) {
    return fail("Integrity is required for remote extension binary downloads");
  }
  auto url = check_public_download_url(download_url);
  if (!url) return std::unexpected(url.error());
  auto target =
      with_executable(resolve_extension_binary_dir(app_data_dir, ref.extension_id, ref.binary_id), executable_name);
  if (!target) return std::unexpected(target.error());
  // Downloads killed before their clean-up left work files in the extension's "bin" folder.
  clean_dead_download_leftovers(target->dir.substr(0, target->dir.rfind('/')));
  const bool raw = source == BinarySource::Raw;
  // Moves the target away, so the sweep above, which derives the "bin" folder from target->dir,
  // has to come first.
  BinaryFetch f{.target = std::move(*target),
                .executable_name = executable_name,
                .download_url = std::string(download_url),
                .url = std::move(*url),
                .response_label = raw ? "binary response" : "binary archive response",
                .what = raw ? fmt::format("download extension binary '{}' for '{}'", ref.binary_id, ref.extension_id)
                            : fmt::format("download extension binary archive '{}' for '{}'", ref.binary_id,
                                          ref.extension_id),
                .binary_dir_error = "Failed to create binary directory",
                .integrity = options.integrity,
                .cancellation_id = options.cancellation_id,
                .progress_event_id = std::nullopt};
  return fetch(source, f, env);
}

Result<bool> extension_binary_exists(const Result<std::string>& app_data_dir, const ExtensionBinaryRef& ref,
                                     std::string_view executable_name) {
  // Goes through the path lookup so that the same caller and name checks apply to both queries.
  auto path = get_extension_binary_path(app_data_dir, ref, executable_name);
  if (!path) return std::unexpected(path.error());
  return path->has_value();
}

Result<std::optional<std::string>> get_extension_binary_path(const Result<std::string>& app_data_dir,
                                                             const ExtensionBinaryRef& ref,
                                                             std::string_view executable_name) {
  if (auto ok = check_caller_extension(ref.caller, ref.extension_id); !ok) return std::unexpected(ok.error());
  auto target =
      with_executable(resolve_extension_binary_dir(app_data_dir, ref.extension_id, ref.binary_id), executable_name);
  if (!target) return std::unexpected(target.error());
  if (!exists(target->executable)) return std::nullopt;
  return target->executable;
}

Result<void> remove_extension_binary(const Result<std::string>& app_data_dir, const ExtensionBinaryRef& ref) {
  // The ownership check precedes the existence check, so a foreign caller gets an error and does
  // not learn whether the binary is there.
  if (auto ok = check_caller_extension(ref.caller, ref.extension_id); !ok) return std::unexpected(ok.error());
  auto dir = resolve_extension_binary_dir(app_data_dir, ref.extension_id, ref.binary_id);
  if (!dir) return std::unexpected(dir.error());
  if (!exists(*dir)) return {};
  if (auto removed = platform::fs().remove_tree(*dir); !removed) {
    return fail(platform::to_error(removed.error(), "Failed to remove binary directory"));
  }
  return {};
}

}  // namespace nolvo::extensions
