/*
 * Finds the icon of a file or folder and keeps it as a data URL under a key that similar items
 * share. A request is first looked up by key; on a miss the path is checked, turned into a source
 * path that can be used, and handed to the loader. A file that is missing or not regular is
 * replaced by an empty probe file with its extension. Only successful results enter the cache, so
 * a failed request goes through these steps again next time.
 */
#include "src/system_icons/internal/system_icon.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/system_icons/icon_paths.hpp"

namespace nolvo::system_icons {
namespace {

constexpr uint16_t kMinSize = 8, kMaxSize = 256, kDefaultSize = 32;
constexpr size_t kMaxProbeExtension = 16;

// Files of these types carry their own icon, so their icon is kept per path.
constexpr std::array<std::string_view, 9> kOwnIconExtensions = {"exe", "dll", "ico", "lnk", "scr",
                                                                "cpl", "msi", "appx", "msix"};

bool probe_extension_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

uint16_t effective_icon_size(std::optional<uint16_t> size) {
  if (!size) return kDefaultSize;
  return std::clamp(*size, kMinSize, kMaxSize);
}

std::string icon_cache_key(platform::PathPolicy policy, std::string_view path, bool is_dir,
                           std::optional<std::string_view> extension, uint16_t size) {
  auto path_key = [&](std::string_view kind) {
    std::string text =
        policy == platform::PathPolicy::Windows ? unicode::to_lower(path) : unicode::lossy_utf8(path);
    return fmt::format("{}:{}:{}", kind, text, size);
  };
  if (is_dir) return path_key("dir");
  // A missing extension and an empty one become the same text, so both lead to the same key.
  std::string ext = extension ? unicode::to_lower(*extension) : std::string();
  if (std::find(kOwnIconExtensions.begin(), kOwnIconExtensions.end(), ext) != kOwnIconExtensions.end()) {
    return path_key("path");
  }
  // Programs and plain texts alike go without an extension on Linux, so one shared entry would
  // give them all the icon of whichever came first.
  if (ext.empty() && policy == platform::PathPolicy::Posix) return path_key("path");
  return fmt::format("ext:{}:{}", ext, size);
}

std::string probe_file_name(std::optional<std::string_view> extension) {
  std::string cleaned;
  if (extension) {
    // Blanks go before the dots: " ..DOCX " becomes "..DOCX", then "DOCX", then "docx".
    std::string_view ext = unicode::trim(*extension);
    while (ext.starts_with('.')) ext.remove_prefix(1);
    cleaned = unicode::ascii_lower(ext);
  }
  // The check runs after lower-casing, so it need not accept capitals. "../x" loses its dots but
  // keeps the slash, which is not accepted, so no separator can get into the file name.
  if (cleaned.empty() || cleaned.size() > kMaxProbeExtension ||
      !std::all_of(cleaned.begin(), cleaned.end(), probe_extension_char)) {
    return "probe.txt";
  }
  return "probe." + cleaned;
}

std::optional<std::string> SystemIcons::get_system_icon(std::string_view path, bool is_dir,
                                                        std::optional<std::string_view> extension,
                                                        std::optional<uint16_t> size) {
  // The size is clamped before the key is built, so requests for 300 and 256 share one entry.
  uint16_t effective = effective_icon_size(size);
  std::string key = icon_cache_key(policy_, path, is_dir, extension, effective);
  {
    MutexLock lock(&cache_mu_);
    if (std::optional<std::string> hit = cache_.get(key)) return hit;
  }
  // Comes after the lookup, so a cached extension answers even for a path that would be refused
  // here.
  if (!is_file_system_path(path)) return std::nullopt;
  std::string target(path);
  if (policy_ == platform::PathPolicy::Windows) std::replace(target.begin(), target.end(), '/', '\\');

  std::optional<std::string> source;
  if (is_dir) {
    // The caller's is_dir is checked against the disk: a file passed as a folder gets nothing, and
    // a link to a folder counts as one.
    platform::SysResult<platform::FileMetadata> meta = platform::fs().metadata(target, platform::Follow::kYes);
    if (!meta || !meta->is_dir()) return std::nullopt;
    source = resolve_icon_source_path(target);
  } else {
    source = source_for_file(target, extension);
  }
  if (!source) return std::nullopt;

  std::optional<std::string> url = loader_.load_icon_data_url_or_none(*source, effective);
  if (!url) return std::nullopt;
  // The lock was released while the icon was made, so two threads may both have missed the same
  // key. The later put then just replaces the value.
  MutexLock lock(&cache_mu_);
  cache_.put(key, *url);
  return url;
}

std::optional<std::string> SystemIcons::source_for_file(std::string_view path,
                                                        std::optional<std::string_view> extension) {
  platform::FileSystem& fs = platform::fs();
  platform::SysResult<platform::FileMetadata> meta = fs.metadata(path, platform::Follow::kYes);
  if (meta && meta->is_regular()) return resolve_icon_source_path(path);
  // No such file (or a pipe or device): the icon of an empty file of the same extension stands in.
  Result<std::string> dir = ensure_icon_probe_dir();
  if (!dir) return std::nullopt;
  std::string probe = platform::join(policy_, *dir, probe_file_name(extension));
  // Links are not followed, so a name already taken by a link counts as present and nothing is
  // created over it.
  if (!fs.metadata(probe, platform::Follow::kNo)) {
    auto file = fs.create_new_file(probe);
    if (!file && file.error().code != platform::win32::kFileExists) return std::nullopt;  // another caller made it
    if (file && !(*file)->close()) return std::nullopt;
  }
  return resolve_icon_source_path(probe);
}

Result<std::string> SystemIcons::ensure_icon_probe_dir() {
  // Callers that arrive during the first run wait for it to end, so the return below reads
  // probe_dir_ without a lock.
  std::call_once(probe_once_, [this] {
    std::optional<std::string> local = local_dir_();
    if (!local) {
      probe_dir_ = fail("Could not resolve local data directory");
      return;
    }
    std::string dir = platform::join(policy_, *local, "icon-probes");
    platform::SysResult<void> made = platform::create_dir_all(platform::fs(), dir);
    probe_dir_ = made ? Result<std::string>(std::move(dir)) : fail(platform::to_error(made.error()));
  });
  return probe_dir_;
}

std::optional<std::string> SystemIcons::resolve_icon_source_path(std::string_view path) {
  platform::FileSystem& fs = platform::fs();
  if (!fs.metadata(path, platform::Follow::kYes)) return std::nullopt;
  // A relative path resolves against the working folder.
  platform::SysResult<std::string> canonical = fs.canonical_path(path);
  // The canonical form is checked afresh, since following links can lead to a place that is not
  // usable. The path as given is then tried instead, but only if it is absolute.
  if (canonical && is_usable_icon_source(policy_, *canonical)) return std::move(*canonical);
  if (platform::is_absolute(policy_, path) && is_usable_icon_source(policy_, path)) return std::string(path);
  return std::nullopt;
}

}  // namespace nolvo::system_icons
