/*
 * Turns a path into RGBA pixels at the asked size. A request goes from the file's metadata to a
 * list of candidate icon names, then to a PNG in the icon theme, which is decoded and scaled; a
 * step that fails ends it with a FileIconFailure. The theme lookup is built once and shared by
 * later requests, while the GIO calls take turns under one lock. The fake provider answers from
 * preset results instead and touches no files.
 */
#include "platform/file_icons.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <memory>

#include "base/mutex.hpp"
#include "imaging/png.hpp"
#include "imaging/scale.hpp"
#include "platform/associations.hpp"
#include "platform/fs.hpp"
#include "platform/internal/glib_deleters.hpp"
#include "platform/internal/icon_theme.hpp"

namespace nolvo::platform {
namespace {

// Theme icons are at most 512 pixels wide in practice; these bound a damaged or hostile file.
constexpr size_t kMaxIconFileBytes = 16 << 20;
constexpr uint32_t kMaxIconSide = 2048;


// Trailing slashes are dropped first, so "/usr/share/" gives "share". "/" gives an empty name,
// which does no harm for a folder because icon_names_for answers before it reads the name.
std::string_view base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

class ThemedFileIconProvider final : public FileIconProvider {
 public:
  ThemedFileIconProvider() = default;
  ThemedFileIconProvider(std::vector<std::string> roots, std::string theme) {
    // Using up once_ here makes the call_once in theme() a no-op, so the given roots and theme are
    // not replaced by the configured ones.
    std::call_once(once_, [&] { theme_.emplace(std::move(roots), std::move(theme)); });
  }

  FileIconResult get_file_icon(std::string_view path, uint16_t size) override {
    if (size == 0) return std::unexpected(FileIconFailure::kInvalidSize);
    SysResult<FileMetadata> meta = fs().metadata(path, Follow::kYes);
    if (!meta) {
      return std::unexpected(is_not_found(meta.error()) ? FileIconFailure::kNotFound : FileIconFailure::kFailed);
    }
    std::string owned(path);
    // The execute bit on a folder means permission to enter it, so only regular files count as
    // programs.
    bool executable = meta->is_regular() && ::access(owned.c_str(), X_OK) == 0;
    std::vector<std::string> names = icon_names_for(base_name(path), meta->is_dir(), executable);
    // A program that an application runs shows that application's icon.
    if (executable) {
      std::vector<std::string> app_names = application_icon_names(owned);
      names.insert(names.begin(), app_names.begin(), app_names.end());
    }
    std::optional<std::string> file = theme().find_png(names, size);
    if (!file) return std::unexpected(FileIconFailure::kFailed);
    // The one extra byte tells a file of exactly 16 MiB, which is accepted, from a longer one,
    // which would otherwise be cut off and pass as whole.
    SysResult<std::string> png = fs().read_file_prefix(*file, kMaxIconFileBytes + 1);
    if (!png || png->size() > kMaxIconFileBytes) return std::unexpected(FileIconFailure::kFailed);
    Result<imaging::RgbaImage> image = imaging::decode_png_rgba(*png, kMaxIconSide);
    if (!image) return std::unexpected(FileIconFailure::kFailed);
    return imaging::scale_box(*image, size, size);
  }

 private:
  const IconThemeLookup& theme() {
    std::call_once(once_, [this] { theme_.emplace(icon_search_roots(), configured_icon_theme()); });
    return *theme_;
  }

  std::once_flag once_;
  std::optional<IconThemeLookup> theme_;  // set once, read-only afterwards
};

}  // namespace

std::vector<std::string> icon_names_for(std::string_view name, bool is_folder, bool executable) {
  if (is_folder) return {"folder"};
  // GIO guards its content-type tables with GLib's own futex locks, which thread checkers cannot
  // see; these calls take microseconds, so one lock of ours keeps them serial and checkable.
  static Mutex gio_mu;  // guards the GIO content-type calls below
  MutexLock lock(&gio_mu);
  std::string file_name(name);
  gboolean uncertain = FALSE;
  // With no data passed, the guess rests on the name alone and the file is not opened.
  std::unique_ptr<gchar, GFreeDeleter> type(g_content_type_guess(file_name.c_str(), nullptr, 0, &uncertain));
  // An executable of known type keeps that type's icons; only an unknown one gets the generic
  // program icon. An unknown file that is not executable goes on with the icons of the unknown
  // type.
  if (!type || g_content_type_is_unknown(type.get())) {
    if (executable) return {"application-x-executable"};
    if (!type) return {};
  }
  std::vector<std::string> names;
  std::unique_ptr<GIcon, GObjectDeleter> icon(g_content_type_get_icon(type.get()));
  if (icon && G_IS_THEMED_ICON(icon.get())) {
    // The array ends with a null pointer and belongs to the icon, so the names are copied before
    // the icon is released.
    for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon.get())); n && *n; ++n) {
      names.emplace_back(*n);
    }
  }
  return names;
}

FileIconProvider& real_file_icon_provider() {
  static ThemedFileIconProvider provider;
  return provider;
}

std::unique_ptr<FileIconProvider> make_themed_file_icon_provider(std::vector<std::string> roots, std::string theme) {
  return std::make_unique<ThemedFileIconProvider>(std::move(roots), std::move(theme));
}

void FakeFileIconProvider::set(std::string path, FileIconResult result) {
  MutexLock lock(&mu_);
  results_.insert_or_assign(std::move(path), std::move(result));
}

void FakeFileIconProvider::set_default(FileIconResult result) {
  MutexLock lock(&mu_);
  default_ = std::move(result);
}

// The size is ignored, and paths without a preset result count as calls too.
FileIconResult FakeFileIconProvider::get_file_icon(std::string_view path, uint16_t) {
  MutexLock lock(&mu_);
  ++calls_;
  auto it = results_.find(path);
  return it == results_.end() ? default_ : it->second;
}

int FakeFileIconProvider::calls() const {
  MutexLock lock(&mu_);
  return calls_;
}

}  // namespace nolvo::platform
