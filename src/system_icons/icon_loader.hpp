#pragma once
// Icons of paths as PNG data URLs, from the file-icon provider. Paths for which no icon could be
// made are remembered for the life of the loader and refused at once afterwards.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "platform/file_icons.hpp"
#include "platform/path_policy.hpp"

namespace nolvo::system_icons {

// The remembered-path key: ASCII-lower-cased under Windows, the text itself under POSIX.
std::string failed_path_key(platform::PathPolicy policy, std::string_view text);

class IconLoader {
 public:
  explicit IconLoader(platform::FileIconProvider& provider,
                      platform::PathPolicy policy = platform::kNativePathPolicy)
      : provider_(provider), policy_(policy) {}
  IconLoader(const IconLoader&) = delete;
  IconLoader& operator=(const IconLoader&) = delete;

  // "data:image/png;base64,..." of the icon of `path` at `size` pixels, or "Unsupported shell icon
  // path", "Path does not exist", "Invalid icon size", "Failed to get icon", "Invalid icon
  // dimensions", "Icon dimensions overflow", "Unexpected icon pixel buffer length" or the PNG
  // encoder's text. Callable from any thread.
  Result<std::string> load_icon_data_url(std::string_view path, uint16_t size);

  // The same, with the error dropped.
  std::optional<std::string> load_icon_data_url_or_none(std::string_view path, uint16_t size);

 private:
  bool remembered(const std::string& key);
  void remember(std::string key);

  platform::FileIconProvider& provider_;
  platform::PathPolicy policy_;
  Mutex failed_mu_;          // guards failed_; held only to read or extend it
  std::set<std::string> failed_ NOLVO_GUARDED_BY(failed_mu_);  // failed_path_key of every path that gave no icon
};

}  // namespace nolvo::system_icons
