#pragma once
// The file-icon provider: the icon the desktop shows for a path, as RGBA pixels at a pixel size.
// The real one names the icon from the content type GIO guesses from the file name and finds it
// in the icon theme (PNG only); the fake is scriptable.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "imaging/rgba_image.hpp"

namespace nolvo::platform {

enum class FileIconFailure {
  kNotFound,     // the path does not exist
  kInvalidSize,  // size 0
  kFailed,       // no icon could be made
};

using FileIconResult = std::expected<imaging::RgbaImage, FileIconFailure>;

class FileIconProvider {
 public:
  virtual ~FileIconProvider() = default;
  // The icon of `path` (links followed) as `size` x `size` RGBA pixels. Callable from any thread.
  virtual FileIconResult get_file_icon(std::string_view path, uint16_t size) = 0;
};

// Themed icon names for an item, most specific first: "folder" for a folder; else the names of
// the icon of the content type guessed from `name`, or "application-x-executable" when the type
// is unknown and `executable` holds.
std::vector<std::string> icon_names_for(std::string_view name, bool is_folder, bool executable);

// The provider on GIO and the configured icon theme under icon_search_roots() (read once, on
// first use).
FileIconProvider& real_file_icon_provider();

// The same provider on the theme `theme` under `roots`, read at once.
std::unique_ptr<FileIconProvider> make_themed_file_icon_provider(std::vector<std::string> roots, std::string theme);

// A scripted provider for tests: answers what was set for a path, else the default (Failed).
class FakeFileIconProvider : public FileIconProvider {
 public:
  void set(std::string path, FileIconResult result);
  void set_default(FileIconResult result);
  FileIconResult get_file_icon(std::string_view path, uint16_t size) override;
  int calls() const;

 private:
  mutable Mutex mu_;  // guards both members
  std::map<std::string, FileIconResult, std::less<>> results_ NOLVO_GUARDED_BY(mu_);
  FileIconResult default_ NOLVO_GUARDED_BY(mu_) = std::unexpected(FileIconFailure::kFailed);
  int calls_ NOLVO_GUARDED_BY(mu_) = 0;
};

}  // namespace nolvo::platform
