/*
 * Builds context menus for files out of GIO's registered applications and runs what is chosen from
 * them. GioShellMenus copies the items into a GioContextMenu; its query() looks up the
 * applications, numbers the entries and records one verb per number, and invoke() turns a number
 * back into that verb for invoke_verb(). Offsets therefore mean something only after query(),
 * while verbs given by name also work without it. Property sheets go over D-Bus instead, and
 * shell_backend() decides whether callers get these classes or a scripted fixture.
 */
#include "platform/shell_menus.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <map>

#include <fmt/core.h>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "imaging/png.hpp"
#include "imaging/scale.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/internal/glib_deleters.hpp"
#include "platform/internal/icon_theme.hpp"
#include "platform/shell_fixture.hpp"

namespace nolvo::platform {
namespace {

constexpr uint32_t kClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG
constexpr uint32_t kMenuIconPixels = 16;
constexpr size_t kMaxMenuIconFileBytes = 4u << 20;
constexpr int kDbusTimeoutMs = 5000;

using AppInfoPtr = std::unique_ptr<GAppInfo, GObjectDeleter>;

// Takes ownership of `raw` and frees it once the message is copied, so callers must not free the
// error themselves. A null error gives an empty message.
ComError gio_failure(GError* raw) {
  std::unique_ptr<GError, GErrorDeleter> error(raw);
  return ComError{hresult::kFail, error ? error->message : ""};
}

// GIO's application and content-type tables are guarded by GLib's own locks, which thread
// checkers cannot see; our calls are few and short, so one lock of ours keeps them serial.
Mutex& gio_mu() {
  static Mutex mu;
  return mu;
}

std::string app_id(GAppInfo* app) {
  const char* id = g_app_info_get_id(app);
  return id ? id : "";
}

// An application's menu picture: its themed icon (or icon file) at 16 px, as a top-down bitmap.
std::optional<GdiBitmap> app_bitmap(GAppInfo* app) {
  GIcon* icon = g_app_info_get_icon(app);
  std::optional<std::string> file;
  if (icon && G_IS_THEMED_ICON(icon)) {
    std::vector<std::string> names;
    for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n) names.emplace_back(*n);
    // The search roots and the theme name are read at the first themed icon and then kept, so a
    // later change of theme name goes unnoticed until the process restarts.
    static const IconThemeLookup theme(icon_search_roots(), configured_icon_theme());
    file = theme.find_png(names, kMenuIconPixels);
  } else if (icon && G_IS_FILE_ICON(icon)) {
    std::unique_ptr<char, decltype(&g_free)> path(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))), g_free);
    if (path) file = path.get();
  }
  if (!file) return std::nullopt;
  SysResult<std::string> bytes = fs().read_file_prefix(*file, kMaxMenuIconFileBytes);
  if (!bytes) return std::nullopt;
  Result<imaging::RgbaImage> decoded = imaging::decode_png_rgba(*bytes);
  if (!decoded || decoded->width == 0 || decoded->height == 0) return std::nullopt;
  imaging::RgbaImage image = decoded->width == kMenuIconPixels && decoded->height == kMenuIconPixels
                                 ? std::move(*decoded)
                                 : imaging::scale_box(*decoded, kMenuIconPixels, kMenuIconPixels);
  GdiBitmap bitmap{image.width, -static_cast<int32_t>(image.height), std::move(image.rgba)};
  // RGBA becomes BGRA by swapping bytes 0 and 2 of a pixel: 10, 20, 30, 255 turns into 30, 20, 10,
  // 255.
  for (size_t i = 0; i + 3 < bitmap.bgra.size(); i += 4) std::swap(bitmap.bgra[i], bitmap.bgra[i + 2]);
  return bitmap;
}

// The applications of one item: its content type's default and the others, recommended first.
struct Applications {
  AppInfoPtr default_app;
  std::vector<AppInfoPtr> others;
};

// An item whose content type cannot be queried gives an empty result, not an error. The returned
// pointers own their references, so they stay valid after the lock is released.
Applications applications_for(const std::string& path) {
  Applications apps;
  std::lock_guard lock(gio_mu());
  std::unique_ptr<GFile, GObjectDeleter> file(g_file_new_for_path(path.c_str()));
  std::unique_ptr<GFileInfo, GObjectDeleter> info(
      g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
  if (!type) return apps;
  apps.default_app.reset(g_app_info_get_default_for_type(type, FALSE));
  std::vector<std::string> seen;
  if (apps.default_app) seen.push_back(app_id(apps.default_app.get()));
  auto add = [&](GList* list) {
    for (GList* l = list; l; l = l->next) {
      // Taking the list's reference before the checks means a skipped application is released too;
      // g_list_free() below then frees only the nodes.
      AppInfoPtr app(G_APP_INFO(l->data));
      std::string id = app_id(app.get());
      if (id.empty() || !g_app_info_should_show(app.get()) ||
          std::find(seen.begin(), seen.end(), id) != seen.end()) {
        continue;
      }
      seen.push_back(std::move(id));
      apps.others.push_back(std::move(app));
    }
    g_list_free(list);
  };
  add(g_app_info_get_recommended_for_type(type));
  // The full list also holds the recommended applications. Because those were added first, `seen`
  // drops the repeats and the recommended ones keep their place at the front: recommended A, B and
  // all C, B, A give A, B, C.
  add(g_app_info_get_all_for_type(type));
  return apps;
}

ComResult<void> launch(GAppInfo* app, const std::string& path) {
  std::lock_guard lock(gio_mu());
  std::unique_ptr<GFile, GObjectDeleter> file(g_file_new_for_path(path.c_str()));
  GList files{file.get(), nullptr, nullptr};
  GError* error = nullptr;
  if (!g_app_info_launch(app, &files, nullptr, &error)) return std::unexpected(gio_failure(error));
  return {};
}

// In menu text a single '&' marks the access key, so a literal one is written twice: "R&D" becomes
// "R&&D". Working on bytes is sound because in UTF-8 no byte of a multi-byte character equals '&'.
std::u16string menu_text(std::string_view name) {
  std::string doubled;
  for (char c : name) {
    doubled += c;
    if (c == '&') doubled += '&';
  }
  return unicode::utf8_to_utf16(doubled);
}

class GioContextMenu final : public ContextMenu {
 public:
  explicit GioContextMenu(std::vector<ItemId> items) : items_(std::move(items)) {}

  ComResult<PopupMenu> query(uint32_t first, uint32_t last) override {
    verbs_.clear();
    PopupMenu menu;
    if (items_.size() != 1) return menu;
    apps_ = applications_for(items_.front().path);
    // With `first` 1, a default application and two others, "Open" gets 1 and the others 2 and 3,
    // with their verbs at offsets 0, 1 and 2. Without a default, the first of the others takes
    // offset 0.
    uint32_t id = first;
    if (apps_.default_app && id <= last) {
      verbs_.push_back("open");
      menu.positions.push_back({id++, u"Open", std::nullopt, nullptr});
    }
    auto open_with = std::make_shared<PopupMenu>();
    for (const AppInfoPtr& app : apps_.others) {
      if (id > last) break;
      verbs_.push_back("openwith:" + app_id(app.get()));
      open_with->positions.push_back({id++, menu_text(g_app_info_get_name(app.get())), app_bitmap(app.get()), nullptr});
    }
    if (!open_with->positions.empty()) menu.positions.push_back({0, u"Open With", std::nullopt, std::move(open_with)});
    return menu;
  }

  ComResult<VerbBuffer> command_string(uint32_t offset) override {
    if (offset >= verbs_.size()) return std::unexpected(invalid_arg_error());
    return verb_buffer(verbs_[offset]);
  }

  ComResult<void> invoke(uint16_t offset) override {
    if (offset >= verbs_.size()) return std::unexpected(invalid_arg_error());
    return invoke_verb(verbs_[offset]);
  }

  ComResult<void> invoke_verb(std::string_view verb) override {
    std::vector<std::string> paths;
    for (const ItemId& item : items_) paths.push_back(item.path);
    // Properties work for any number of items, so this comes before the check for a single one.
    if (verb == "properties") return show_item_properties(paths);
    if (items_.size() != 1) return std::unexpected(invalid_arg_error());
    // Lets a verb be invoked without an earlier query(). The lookup is repeated while nothing has
    // been found.
    if (!apps_.default_app && apps_.others.empty()) apps_ = applications_for(items_.front().path);
    if (verb == "open" && apps_.default_app) return launch(apps_.default_app.get(), paths.front());
    // Only applications registered for the item's type run it.
    constexpr std::string_view kOpenWith = "openwith:";
    // The default application is not in `others`, so it is started through "open", and an
    // "openwith:" verb with its id ends in the error below.
    if (verb.starts_with(kOpenWith)) {
      std::string_view id = verb.substr(kOpenWith.size());
      for (const AppInfoPtr& app : apps_.others) {
        if (app_id(app.get()) == id) return launch(app.get(), paths.front());
      }
    }
    return std::unexpected(invalid_arg_error());
  }

 private:
  std::vector<ItemId> items_;
  Applications apps_;
  std::vector<std::string> verbs_;  // by offset from the first identifier
};

class GioShellMenus final : public ShellMenus {
 public:
  ComResult<std::unique_ptr<ContextMenu>> context_menu(std::span<const ItemId> items) override {
    if (items.empty()) return std::unexpected(invalid_arg_error());
    return std::make_unique<GioContextMenu>(std::vector<ItemId>(items.begin(), items.end()));
  }

  ComResult<ItemId> parse_child(const ItemId& folder, std::string_view name) override {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::unexpected(invalid_arg_error());
    // The root is special because its path already ends in a slash: "/" and "etc" give "/etc",
    // where plain joining would give "//etc".
    std::string path = folder.path == "/" ? "/" + std::string(name) : folder.path + "/" + std::string(name);
    SysResult<FileMetadata> meta = fs().metadata(path, Follow::kNo);
    if (!meta) return std::unexpected(com_error_from(meta.error()));
    return ItemId{std::move(path)};
  }

  ComResult<void> show_properties(const ItemId& item) override {
    std::string path = item.path;
    return show_item_properties(std::span<const std::string>(&path, 1));
  }
};

class EmptyCatalog final : public PackagedComCatalog {
 public:
  std::vector<std::string> packages() override { return {}; }
  std::optional<std::string> package_folder(std::string_view) override { return std::nullopt; }
  ComResult<std::unique_ptr<ExplorerCommand>> create(const Clsid&) override {
    return std::unexpected(ComError{kClassNotRegistered, "Class not registered"});
  }
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

VerbBuffer verb_buffer(std::string_view verb) {
  VerbBuffer buffer{};
  // A verb of 256 bytes or more fills the buffer and leaves no NUL, so readers must bound
  // themselves by its size; a shorter one is followed by the zeros set above.
  std::copy_n(verb.begin(), std::min(verb.size(), buffer.size()), buffer.begin());
  return buffer;
}

std::optional<Clsid> Clsid::from_hex(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  uint8_t bytes[16];
  for (size_t i = 0; i < 16; ++i) {
    int hi = hex_digit(digits[2 * i]);
    int lo = hex_digit(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  Clsid id;
  // The first three fields are built most significant byte first, so the result does not depend on
  // the machine's byte order: 01 23 45 67 gives 0x01234567. The last eight bytes are copied as
  // they stand.
  id.data1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  id.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  id.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::copy_n(bytes + 8, 8, id.data4.begin());
  return id;
}

std::string Clsid::text() const {
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", data1, data2, data3,
                     data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
}

ShellMenus& real_shell_menus() {
  static GioShellMenus menus;
  return menus;
}

PackagedComCatalog& real_packaged_com_catalog() {
  static EmptyCatalog catalog;
  return catalog;
}

ComResult<void> show_item_properties(std::span<const std::string> paths) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& path : paths) {
    GError* error = nullptr;
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error), g_free);
    if (!uri) {
      // The builder still owns the URIs added so far, as g_variant_new() has not consumed it yet.
      g_variant_builder_clear(&uris);
      return std::unexpected(gio_failure(error));
    }
    g_variant_builder_add(&uris, "s", uri.get());
  }
  // Consumes the builder and returns a floating reference. The D-Bus call below takes that over,
  // so only the path without a bus has to sink and release it.
  GVariant* parameters = g_variant_new("(ass)", &uris, "");
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectDeleter> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return std::unexpected(gio_failure(error));
  }
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                                "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                                "ShowItemProperties", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kDbusTimeoutMs, nullptr, &error);
  if (!reply) return std::unexpected(gio_failure(error));
  g_variant_unref(reply);
  return {};
}

ShellBackend shell_backend() {
  // Evaluated on the first call and then kept, including a failure: a fixture that does not load
  // is logged once and the real backends serve the rest of the process. The static pointer keeps
  // the fixture alive behind the references handed out.
  static const std::shared_ptr<ShellFixture> fixture = [] {
    std::optional<std::string> path = get_env("NOLVO_SHELL_FIXTURE");
    if (!path || path->empty()) return std::shared_ptr<ShellFixture>();
    Result<std::shared_ptr<ShellFixture>> loaded = load_shell_fixture(*path);
    if (!loaded) {
      log::error("shell", "shell fixture {} not used: {}", *path, loaded.error().message);
      return std::shared_ptr<ShellFixture>();
    }
    return std::move(*loaded);
  }();
  if (fixture) return fixture->backend();
  return {real_shell_namespace(), real_shell_menus(), real_packaged_com_catalog(), real_icon_resources()};
}

}  // namespace nolvo::platform
