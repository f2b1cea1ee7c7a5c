#include "src/background_media/background_media.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <fmt/core.h>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "base/url.hpp"
#include "platform/http.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/runtime.hpp"
#include "src/extensions/guard.hpp"
#include "src/extensions/http.hpp"
#include "src/file_operations/free_name.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::background_media {
namespace {

using platform::SysError;

constexpr int kReadableAttempts = 50;
constexpr auto kReadableInterval = std::chrono::milliseconds(10);
// Names taken by others between the free-name search and the exclusive create are skipped this
// many times before the copy gives up.
constexpr int kCopyNameAttempts = 100;

// Makes the folder `path` with its missing parents when its metadata cannot be read. An empty
// path is the working folder.
Result<void> ensure_folder(const std::string& path) {
  if (path.empty()) return {};
  platform::FileSystem& fs = platform::fs();
  if (fs.metadata(path, platform::Follow::kYes)) return {};
  if (auto made = platform::create_dir_all(fs, path); !made) {
    return fail(platform::to_error(made.error(), "Failed to create directory"));
  }
  return {};
}

// Runs `job` on the blocking pool; the runtime's own failure becomes the job's error.
template <class Job>
runtime::Task<std::invoke_result_t<Job&>> blocking(Job job) {
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return forward_error(outcome);
  co_return std::move(*outcome);
}

// Tests `check` until readable; the failure names `shown`.
runtime::Task<Result<void>> wait_readable(std::string check, std::string shown) {
  for (int attempt = 0; attempt < kReadableAttempts; ++attempt) {
    if (is_file_readable(check)) co_return Result<void>();
    co_await runtime::sleep_for(kReadableInterval);
  }
  co_return fail(fmt::format("File not readable after retries: {}", shown));
}

// Copies one source into the folder: the copy's path, or none for a source that is skipped.
struct CopyOneJob {
  std::string source;
  std::string folder;

  Result<std::optional<std::string>> operator()() const {
    platform::FileSystem& fs = platform::fs();
    auto meta = fs.metadata(source, platform::Follow::kYes);
    if (!meta || !meta->is_regular()) return std::nullopt;
    auto name = file_operations::file_name(source);
    if (!name || !unicode::is_valid_utf8(*name)) return fail("Invalid source path");
    const std::string wanted = file_operations::join_name(folder, *name);
    SysError error{};
    for (int attempt = 0; attempt < kCopyNameAttempts; ++attempt) {
      // The name is taken exclusively first, so a file that appeared since the search stays.
      std::string target = file_operations::next_available_path(wanted, 1, "file", std::nullopt, false, 0);
      auto reserved = fs.create_new_file(target);
      if (!reserved) {
        error = reserved.error();
        if (error.code == platform::win32::kFileExists) continue;
        break;
      }
      (void)(*reserved)->close();
      auto copied = fs.copy_file(source, target, {});
      if (!copied) {
        (void)fs.remove_file(target);  // no partial or empty copy stays
        error = copied.error();
        break;
      }
      return target;
    }
    return fail(fmt::format("Failed to copy: {}", error.to_string()));
  }
};

// Names of hidden download files beside their targets, unique within this process.
std::string temporary_sibling(std::string_view folder) {
  static std::atomic<uint64_t> counter{0};
  return file_operations::join_name(
      folder, fmt::format(".nolvo-download-{}-{}.part", platform::current_process_id(), counter.fetch_add(1)));
}

// The client of the background downloads: public targets only (the extension downloads' guard),
// no time-out of its own (curl's 300 s to connect).
DownloadClient guarded_download_client() {
  static const DownloadClient client = [] {
    platform::HttpSettings s;
    s.connect_timeout = std::chrono::seconds(300);
    extensions::guard_public_targets(s);
    return std::make_shared<const platform::HttpClient>(std::move(s));
  }();
  return client;
}

// Makes a new hidden file in `folder`: its path and the open file.
Result<std::pair<std::string, std::unique_ptr<platform::WritableFile>>> create_hidden_file(const std::string& folder) {
  platform::FileSystem& fs = platform::fs();
  for (;;) {
    std::string path = temporary_sibling(folder);
    auto made = fs.create_new_file(path);
    if (made) return std::pair{std::move(path), std::move(*made)};
    if (made.error().code != platform::win32::kFileExists) {
      return fail(platform::to_error(made.error(), "Failed to create file"));
    }
  }
}

// Streams the body of `response` into `file`.
Result<void> write_body(platform::HttpResponse& response, platform::WritableFile& file) {
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) return fail(fmt::format("Failed to read response: {}", chunk.error().message));
    if (!*chunk) break;
    if (auto written = file.write(**chunk); !written) {
      return fail(platform::to_error(written.error(), "Failed to write file"));
    }
  }
  if (auto closed = file.close(); !closed) return fail(platform::to_error(closed.error(), "Failed to write file"));
  return {};
}

// Downloads `url` into a hidden file in `folder`: its path. A failure leaves no file.
struct FetchJob {
  std::string url;
  std::string folder;
  DownloadEnvironment env;

  Result<std::string> operator()() const {
    Result<url::Url> parsed = url::parse(url);
    if (!parsed) return fail(fmt::format("Failed to download: {}", parsed.error().message));
    // Internal hosts and addresses written in the URL are refused before any lookup.
    if (auto public_url = extensions::check_public_download_url(parsed->href()); !public_url) {
      return forward_error(public_url);
    }
    platform::HttpRequest request;
    request.url = std::move(*parsed);
    DownloadClient client = env.client ? env.client() : guarded_download_client();
    auto response = client->send(std::move(request));
    if (!response) {
      const platform::HttpError& error = response.error();
      std::string_view why = error.blocked_target ? extensions::BlockedTargetError::kText : error.message;
      return fail(fmt::format("Failed to download: {}", why));
    }
    if (response->status() < 200 || response->status() > 299) {
      return fail(fmt::format("Download failed with status: {}", response->status()));
    }
    auto created = create_hidden_file(folder);
    if (!created) return forward_error(created);
    auto& [path, file] = *created;
    if (auto written = write_body(*response, *file); !written) {
      file.reset();
      (void)platform::fs().remove_file(path);
      return forward_error(written);
    }
    return std::move(path);
  }
};

// Moves the hidden download to `target` unless something took that name meanwhile (that item
// then answers); the hidden file never stays.
struct PlaceJob {
  std::string temporary;
  std::string target;

  Result<void> operator()() const {
    platform::FileSystem& fs = platform::fs();
    auto renamed = fs.rename(temporary, target, platform::RenameMode::NoReplace);
    if (renamed) return {};
    (void)fs.remove_file(temporary);
    if (renamed.error().code == platform::win32::kAlreadyExists) return {};
    return fail(platform::to_error(renamed.error(), "Failed to create file"));
  }
};

struct RemoveJob {
  std::string path;
  Result<void> operator()() const {
    (void)platform::fs().remove_file(path);
    return {};
  }
};

// The folder checked or made, then whether `path` exists already.
struct PrepareJob {
  std::string folder;
  std::string path;

  Result<bool> operator()() const {
    if (auto ready = ensure_folder(folder); !ready) return forward_error(ready);
    return platform::fs().metadata(path, platform::Follow::kYes).has_value();
  }
};

// The folder made when missing, then checked to be one.
struct DestinationJob {
  std::string folder;

  Result<void> operator()() const {
    if (auto ready = ensure_folder(folder); !ready) return ready;
    auto meta = platform::fs().metadata(folder.empty() ? "." : folder, platform::Follow::kYes);
    if (!meta || !meta->is_dir()) return fail("Destination is not a directory");
    return {};
  }
};

// Waits until the hidden download is readable, then gives it the name `target`. It is checked
// before the rename, so an unreadable download never appears under that name; it never stays.
runtime::Task<Result<void>> place_download(std::string temporary, std::string target) {
  std::string check = temporary;
  auto readable = co_await wait_readable(std::move(check), target);
  if (!readable) {
    RemoveJob remove{std::move(temporary)};
    (void)co_await blocking(std::move(remove));
    co_return readable;
  }
  PlaceJob place{std::move(temporary), std::move(target)};
  co_return co_await blocking(std::move(place));
}

}  // namespace

bool is_file_readable(std::string_view path) {
  auto first = platform::fs().read_file_prefix(path, 1);
  return first && first->size() == 1;
}

runtime::Task<Result<void>> wait_until_file_readable(std::string path) {
  std::string shown = path;
  co_return co_await wait_readable(std::move(path), std::move(shown));
}

runtime::Task<Result<std::vector<std::string>>> copy_files_to_backgrounds(std::vector<std::string> sources,
                                                                          std::string destination) {
  DestinationJob check{destination};
  if (auto ready = co_await blocking(std::move(check)); !ready) co_return forward_error(ready);
  std::vector<std::string> copies;
  for (std::string& source : sources) {
    CopyOneJob job{std::move(source), destination};
    auto copied = co_await blocking(std::move(job));
    if (!copied) co_return forward_error(copied);
    if (!*copied) continue;
    // A copy whose wait fails stays, like the copies made before it.
    std::string copy = **copied;
    if (auto readable = co_await wait_until_file_readable(std::move(copy)); !readable) {
      co_return forward_error(readable);
    }
    copies.push_back(std::move(**copied));
  }
  co_return copies;
}

runtime::Task<Result<std::string>> download_background_source(std::string url, std::string folder,
                                                              std::string file_name, DownloadEnvironment env) {
  if (!(url.starts_with("http://") || url.starts_with("https://"))) co_return fail("URL must be http or https");
  std::string target = file_operations::join_name(folder, file_name);
  PrepareJob prepare{folder, target};
  auto exists = co_await blocking(std::move(prepare));
  if (!exists) co_return forward_error(exists);
  if (*exists) co_return target;

  FetchJob fetch{std::move(url), std::move(folder), std::move(env)};
  auto temporary = co_await blocking(std::move(fetch));
  if (!temporary) co_return forward_error(temporary);
  Result<void> placed = co_await place_download(std::move(*temporary), target);
  if (!placed) co_return forward_error(placed);
  co_return target;
}

runtime::Task<Result<std::string>> download_url_to_path(std::string url, std::string dest_path,
                                                        DownloadEnvironment env) {
  auto parent = file_operations::parent_path(dest_path);
  if (!parent) co_return fail("Invalid destination path");
  auto name = file_operations::file_name(dest_path);
  std::string file_name = name && unicode::is_valid_utf8(*name) ? std::string(*name) : std::string("image.jpg");
  std::string folder(*parent);
  co_return co_await download_background_source(std::move(url), std::move(folder), std::move(file_name),
                                                std::move(env));
}

runtime::Task<Result<std::string>> resolve_background_source_to_cache(std::string url, std::string cache_dir,
                                                                      std::string filename, DownloadEnvironment env) {
  co_return co_await download_background_source(std::move(url), std::move(cache_dir), std::move(filename),
                                                std::move(env));
}

}  // namespace nolvo::background_media
