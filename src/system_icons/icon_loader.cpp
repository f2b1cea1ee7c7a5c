/*
 * Turns the icon a provider gives for a path into a PNG data URL. The path is normalised, checked
 * and looked up among remembered failures before the provider is asked, and the returned pixels
 * are checked before encoding. The lock covers only the set of failures, so it is not held during
 * provider calls or encoding.
 */
#include "src/system_icons/icon_loader.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "imaging/data_url.hpp"
#include "imaging/png.hpp"
#include "src/system_icons/icon_paths.hpp"

namespace nolvo::system_icons {
namespace {

constexpr std::string_view kTarget = "nolvo_file_manager_lib::system_icons";
constexpr std::string_view kUnsupported = "Unsupported shell icon path";
// At four bytes a pixel this gives 0xFFFFFFFC bytes, which still fits in 32 bits.
constexpr uint64_t kMaxPixels = 0x3FFFFFFF;

}  // namespace

std::string failed_path_key(platform::PathPolicy policy, std::string_view text) {
  // Under Windows "C:\Dir" and "c:\dir" share a key; letters outside ASCII keep their case.
  return policy == platform::PathPolicy::Windows ? unicode::ascii_lower(text) : std::string(text);
}

Result<std::string> IconLoader::load_icon_data_url(std::string_view path, uint16_t size) {
  // `text` names the path in keys and logs; `target` is what the file system is asked about,
  // which keeps a POSIX name's bytes.
  std::string text = unicode::lossy_utf8(path);
  std::string target(path);
  if (policy_ == platform::PathPolicy::Windows) {
    // Done before the key is made, so "C:/a" and "C:\a" find the same entry.
    std::replace(text.begin(), text.end(), '/', '\\');
    target = text;
  }
  if (!is_usable_icon_source(policy_, target)) return fail(std::string(kUnsupported));
  std::string key = failed_path_key(policy_, text);
  if (remembered(key)) return fail(std::string(kUnsupported));
  // The shell-parse test of Windows: no shell namespace here, so a usable source parses.
  if (!is_usable_icon_source(policy_, target)) {
    remember(std::move(key));
    log::debug(kTarget, "[shell-icon] path is not shell-parsable path={}", text);
    return fail(std::string(kUnsupported));
  }
  platform::FileIconResult icon = provider_.get_file_icon(target, size);
  if (!icon) {
    switch (icon.error()) {
      // This case and the next return without remembering the path, so it can still succeed once
      // the file exists or another size is asked for.
      case platform::FileIconFailure::kNotFound: return fail("Path does not exist");
      case platform::FileIconFailure::kInvalidSize: return fail("Invalid icon size");
      case platform::FileIconFailure::kFailed: break;
    }
    // The key leaves out the size, so one failure refuses the path at every size, and later calls
    // report it as unsupported.
    remember(std::move(key));
    log::debug(kTarget, "[shell-icon] get_file_icon failed path={} size={}", text, size);
    return fail("Failed to get icon");
  }
  if (icon->width == 0 || icon->height == 0) return fail("Invalid icon dimensions");
  // Widened before multiplying: 65536 by 65536 would wrap to zero in 32 bits and slip past the
  // limit.
  uint64_t pixels = uint64_t{icon->width} * icon->height;
  if (pixels > kMaxPixels) return fail("Icon dimensions overflow");
  // A 16 by 16 icon must bring exactly 1024 bytes.
  if (icon->rgba.size() != pixels * 4) return fail("Unexpected icon pixel buffer length");
  Result<std::string> png = imaging::encode_png_rgba(*icon);
  if (!png) return std::unexpected(std::move(png.error()));
  return imaging::png_data_url(*png);
}

std::optional<std::string> IconLoader::load_icon_data_url_or_none(std::string_view path, uint16_t size) {
  Result<std::string> url = load_icon_data_url(path, size);
  if (!url) return std::nullopt;
  return std::move(*url);
}

bool IconLoader::remembered(const std::string& key) {
  MutexLock lock(&failed_mu_);
  return failed_.contains(key);
}

void IconLoader::remember(std::string key) {
  MutexLock lock(&failed_mu_);
  // Two threads may both miss the lookup and fail on the same path; the second insert changes
  // nothing.
  failed_.insert(std::move(key));
}

}  // namespace nolvo::system_icons
