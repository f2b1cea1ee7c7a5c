#pragma once
// Downloads the release installer into the user's Downloads folder (the portable data folder in
// a portable build): the body streams into "{target}.part" under a size cap, with progress
// events, and is renamed to a free name only when complete. Targets in progress are held
// process-wide, so two downloads of one name never share a partial file or a target, and the
// rename never replaces a file.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "src/app_updater/http_clients.hpp"

namespace nolvo::app_updater {

inline constexpr uint64_t kInstallerSizeLimit = 536'870'912;
inline constexpr uint64_t kInstallerProgressStep = 262'144;
inline constexpr std::chrono::seconds kInstallerTimeout{900};
inline constexpr std::string_view kInstallerUserAgent = "nolvo-file-manager";

// The name trimmed of Unicode white space; "Invalid file name" when empty or holding "/", "\",
// ":" or ".."; in a portable build "Invalid portable update file name" unless it ends with
// "-windows-portable.zip" in ASCII letters of any case.
Result<std::string> validate_installer_file_name(std::string_view name, bool portable);

// The portable folder when given, else the Downloads folder, else "Could not resolve Downloads folder".
Result<std::string> resolve_downloads_folder(const std::optional<std::string>& portable_folder,
                                             const std::optional<std::string>& downloads_folder);

// `folder`/`name` when nothing is there, else the first free "{stem} ({n}){.ext}" for n from 2 to
// 999 ("download" as the stem of a name that is not valid text), else `folder`/`name` itself.
std::string unique_download_path(std::string_view folder, std::string_view name);

// The body loop's report rule: the first chunk reports, later chunks once 256 KiB or more came
// since the last report.
class ProgressMark {
 public:
  // True when a record for `downloaded` is due; it then becomes the mark.
  bool due(uint64_t downloaded) {
    if (mark_ != 0 && downloaded - mark_ < kInstallerProgressStep) return false;
    mark_ = downloaded;
    return true;
  }

 private:
  uint64_t mark_ = 0;
};

struct InstallerDownloadRequest {
  std::string download_url;
  std::string file_name;
  std::optional<std::string> progress_event_id;  // no events without one
};

// What the download reads from the process and the shell.
struct InstallerDownloadEnvironment {
  std::function<bool()> managed_externally;
  std::optional<std::string> portable_folder;  // set exactly in a portable build
  std::function<std::optional<std::string>()> downloads_folder;
  std::function<HttpClientHandle(std::chrono::seconds total)> build_client;
  // Sends an event to every window; must not fail.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  uint64_t size_limit = kInstallerSizeLimit;
};

// The saved file's path, or the failing step's text. Blocks; nothing but the chosen folder
// (created when missing) is left behind by a failure.
Result<std::string> download_release_installer(const InstallerDownloadRequest& request,
                                               const InstallerDownloadEnvironment& env);

}  // namespace nolvo::app_updater
