#include "src/app_updater/internal/installer_download.hpp"

#include <memory>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/mutex.hpp"
#include "base/no_destructor.hpp"
#include "base/thread_annotations.hpp"
#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/app_updater/internal/release_check.hpp"
#include "src/app_updater/internal/release_guard.hpp"
#include "src/extensions/records.hpp"
#include "src/file_operations/free_name.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::app_updater {
namespace {

using platform::HttpError;

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kPortableSuffix = "-windows-portable.zip";
constexpr uint32_t kFirstCounter = 2;
constexpr uint32_t kCounterBound = 1000;

bool exists(std::string_view path) { return platform::fs().metadata(path, platform::Follow::kNo).has_value(); }

std::string pick_free_path(std::string_view candidate, const std::function<bool(std::string_view)>& taken) {
  return file_operations::next_available_path(candidate, kFirstCounter, "download", std::nullopt, true, kCounterBound,
                                              taken);
}

// The targets of the downloads in progress in this process. A target T also holds its partial
// file T".part", so no download picks a name another one writes or will rename onto.
class HeldTargets {
 public:
  static HeldTargets& get() {
    static NoDestructor<HeldTargets> instance;
    return instance.get();
  }

  // Holds the first name from `candidate` on that nothing exists and no download holds; when
  // all are taken, `candidate` itself, held only when no other download holds it.
  struct Pick {
    std::string path;
    bool held = false;
  };
  Pick pick(std::string_view candidate) {
    MutexLock lock(&mutex_);
    // Called by pick_free_path while `lock` is held.
    auto taken = [this](std::string_view path) {
      mutex_.assert_held();
      return clashes(path) || exists(path);
    };
    std::string path = pick_free_path(candidate, taken);
    bool held = !clashes(path);
    if (held) held_.insert(path);
    return {std::move(path), held};
  }

  void release(const std::string& path) {
    MutexLock lock(&mutex_);
    held_.erase(path);
  }

 private:
  // `path` is a held target, the partial of one, or has a held target as its partial.
  bool clashes(std::string_view path) const NOLVO_REQUIRES(mutex_) {
    if (held_.contains(path) || held_.contains(std::string(path) + std::string(kPartSuffix))) return true;
    return path.ends_with(kPartSuffix) && held_.contains(path.substr(0, path.size() - kPartSuffix.size()));
  }

  Mutex mutex_;  // guards held_
  std::set<std::string, std::less<>> held_ NOLVO_GUARDED_BY(mutex_);
};

// The names one download holds, let go when it ends.
class TargetHold {
 public:
  TargetHold() = default;
  TargetHold(const TargetHold&) = delete;
  TargetHold& operator=(const TargetHold&) = delete;
  ~TargetHold() {
    for (const std::string& path : held_) HeldTargets::get().release(path);
  }

  // A free target for `candidate`; `held` tells whether this download holds it.
  HeldTargets::Pick take(std::string_view candidate) {
    HeldTargets::Pick pick = HeldTargets::get().pick(candidate);
    if (pick.held) held_.push_back(pick.path);
    return pick;
  }

 private:
  std::vector<std::string> held_;
};

// The partial file: closed and removed unless it was renamed into place.
class PartialFile {
 public:
  explicit PartialFile(std::string path) : path_(std::move(path)) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() { discard(); }

  const std::string& path() const { return path_; }

  // Creates the file exclusively; a leftover of an earlier run is removed first. Without
  // `owned` another download of this process holds the name, and nothing is touched.
  Result<void> create(bool owned) {
    if (!owned) return create_failure(platform::SysError{platform::win32::kFileExists});
    (void)platform::fs().remove_file(path_);
    auto file = platform::fs().create_new_file(path_);
    if (!file) return create_failure(file.error());
    file_ = std::move(*file);
    created_ = true;
    return {};
  }

  Result<void> write(std::string_view bytes) {
    if (auto written = file_->write(bytes); !written) return write_failure(written.error());
    return {};
  }

  // Flushes and closes the file; it stays until renamed or discarded.
  Result<void> finish() {
    auto synced = file_->sync();
    auto closed = file_->close();
    file_.reset();
    if (!synced) return write_failure(synced.error());
    if (!closed) return write_failure(closed.error());
    return {};
  }

  // Renames the file onto `target` unless something is there.
  platform::SysResult<void> rename_to(const std::string& target) {
    auto renamed = platform::fs().rename(path_, target, platform::RenameMode::NoReplace);
    if (renamed) created_ = false;
    return renamed;
  }

  // Closes the file and deletes it; a failed delete is ignored.
  void discard() {
    file_.reset();
    if (created_) (void)platform::fs().remove_file(path_);
    created_ = false;
  }

 private:
  Result<void> create_failure(const platform::SysError& error) const {
    return fail(fmt::format("Failed to create {}: {}", path_, error.to_string()));
  }
  Result<void> write_failure(const platform::SysError& error) const {
    return fail(fmt::format("Failed to write {}: {}", path_, error.to_string()));
  }

  std::string path_;
  std::unique_ptr<platform::WritableFile> file_;
  bool created_ = false;
};

Result<void> too_big(uint64_t limit) { return fail(fmt::format("Download exceeds size limit of {} bytes", limit)); }

// Renames the partial onto `target`, moving on to the next free name while something appears
// at the one tried. Answers the final target.
Result<std::string> finalize(PartialFile& partial, TargetHold& hold, std::string target, std::string_view candidate) {
  for (;;) {
    auto renamed = partial.rename_to(target);
    if (renamed) return target;
    if (renamed.error().code != platform::win32::kAlreadyExists) {
      return fail(platform::to_error(renamed.error(), fmt::format("Failed to finalize {}", target)));
    }
    HeldTargets::Pick next = hold.take(candidate);
    if (!next.held || next.path == target) {
      return fail(platform::to_error(renamed.error(), fmt::format("Failed to finalize {}", target)));
    }
    target = std::move(next.path);
  }
}

}  // namespace

Result<std::string> validate_installer_file_name(std::string_view name, bool portable) {
  std::string_view trimmed = unicode::trim(name);
  if (trimmed.empty() || trimmed.find_first_of("/\\:") != std::string_view::npos ||
      trimmed.find("..") != std::string_view::npos) {
    return fail("Invalid file name");
  }
  if (portable && !unicode::ascii_lower(trimmed).ends_with(kPortableSuffix)) {
    return fail("Invalid portable update file name");
  }
  return std::string(trimmed);
}

Result<std::string> resolve_downloads_folder(const std::optional<std::string>& portable_folder,
                                             const std::optional<std::string>& downloads_folder) {
  if (portable_folder) return *portable_folder;
  if (downloads_folder) return *downloads_folder;
  return fail("Could not resolve Downloads folder");
}

std::string unique_download_path(std::string_view folder, std::string_view name) {
  return pick_free_path(file_operations::join_name(folder, name), exists);
}

Result<std::string> download_release_installer(const InstallerDownloadRequest& request,
                                               const InstallerDownloadEnvironment& env) {
  if (env.managed_externally()) return fail("Installer download is not available for this distribution.");
  Result<url::Url> url = validate_release_download_url(request.download_url);
  if (!url) return forward_error(url);
  const bool portable = env.portable_folder.has_value();
  Result<std::string> name = validate_installer_file_name(request.file_name, portable);
  if (!name) return forward_error(name);
  std::optional<std::string> downloads = portable ? std::nullopt : env.downloads_folder();
  Result<std::string> folder = resolve_downloads_folder(env.portable_folder, downloads);
  if (!folder) return forward_error(folder);
  if (!platform::fs().metadata(*folder, platform::Follow::kYes)) {
    if (auto made = platform::create_dir_all(platform::fs(), *folder); !made) {
      return fail(platform::to_error(made.error(), fmt::format("Failed to create download folder {}", *folder)));
    }
  }

  const std::string candidate = file_operations::join_name(*folder, *name);
  TargetHold hold;
  HeldTargets::Pick target = hold.take(candidate);

  HttpClientHandle client = env.build_client(kInstallerTimeout);
  platform::HttpRequest get;
  get.url = std::move(*url);
  get.headers.push_back({"User-Agent", std::string(kInstallerUserAgent)});
  auto response = client->send(std::move(get));
  if (!response) return fail(fmt::format("Failed to download installer: {}", response.error().message));
  if (response->status() < 200 || response->status() > 299) {
    return fail(fmt::format("Download failed with status: {}", status_text(response->status())));
  }
  const std::optional<uint64_t> total = response->content_length();
  if (total && *total > env.size_limit) return forward_error(too_big(env.size_limit));

  auto report = extensions::binary_download_progress_hook(env.emit, request.progress_event_id);
  report(0, total);

  PartialFile partial(target.path + std::string(kPartSuffix));
  if (auto created = partial.create(target.held); !created) return forward_error(created);

  uint64_t downloaded = 0;
  ProgressMark mark;
  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk) return fail(fmt::format("Failed to read download stream: {}", chunk.error().message));
    if (!*chunk) break;
    std::string_view bytes = **chunk;
    if (bytes.size() > env.size_limit - downloaded) return forward_error(too_big(env.size_limit));
    downloaded += bytes.size();
    if (auto written = partial.write(bytes); !written) return forward_error(written);
    if (mark.due(downloaded)) report(downloaded, total);
  }
  if (total && *total != downloaded) {
    return fail(fmt::format("Incomplete download: expected {} bytes, got {} bytes", *total, downloaded));
  }
  if (auto finished = partial.finish(); !finished) return forward_error(finished);
  Result<std::string> saved = finalize(partial, hold, target.path, candidate);
  if (!saved) return forward_error(saved);
  report(downloaded, total);
  return unicode::lossy_utf8(*saved);
}

}  // namespace nolvo::app_updater
