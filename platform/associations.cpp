/*
 * Finds the applications that open a type of file, by way of GIO, and provides a scripted table
 * behind the same interface. An association such as ".txt" is first turned into a content type;
 * GIO then names that type's default application or lists its applications, and each listed one is
 * wrapped in a handler holding its own reference. Calls into GIO's application tables run under
 * one process-wide lock, which content_type_of takes for itself, so the backend converts the type
 * before locking. The scripted table has a lock of its own, and its handlers report their launches
 * back to it.
 */
#include "platform/associations.hpp"

#include <gio/gio.h>

#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "platform/internal/glib_deleters.hpp"
#include "platform/internal/icon_theme.hpp"

namespace nolvo::platform {
namespace {

constexpr uint32_t kAppIconPixels = 32;

using AppInfoPtr = std::unique_ptr<GAppInfo, GObjectDeleter>;

using GString = std::unique_ptr<char, GFreeDeleter>;

// GIO's application tables are guarded by GLib's own locks, invisible to thread checkers; our
// calls are few, so one lock of ours keeps them serial.
Mutex& gio_mu() {
  // Created on first use, so it is ready even for a caller that runs during static initialisation.
  static Mutex mu;
  return mu;
}

// Counts UTF-16 units plus one for the terminator: "Beta" needs a buffer of 5, and a character
// outside the basic plane takes two units.
bool fits(std::string_view text, size_t buffer_units) {
  return unicode::utf8_to_utf16(text).size() + 1 <= buffer_units;
}

// A std::string must not be built from a null pointer, so null becomes nothing, while an empty
// text stays a value.
std::optional<std::string> text_of(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

// The PNG file of an application's icon at 32 px: a themed icon through the icon theme, an icon
// file as it is.
std::optional<std::string> app_icon_file(GAppInfo* app) {
  // The icon is borrowed from the application and is not released here.
  GIcon* icon = g_app_info_get_icon(app);
  if (icon && G_IS_THEMED_ICON(icon)) {
    std::vector<std::string> names;
    for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n) names.emplace_back(*n);
    // Built at the first themed icon and kept for the life of the process, so a later change of
    // the configured theme is not picked up.
    static const IconThemeLookup theme(icon_search_roots(), configured_icon_theme());
    return theme.find_png(names, kAppIconPixels);
  }
  if (icon && G_IS_FILE_ICON(icon)) {
    // The GFile is borrowed but the path is a new string to free. It is null for a file without a
    // local path, and the result is then nothing.
    GString path(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))));
    if (path) return std::string(path.get());
  }
  return std::nullopt;
}

// One application out of enum_handlers, kept alive by its own reference. The methods take gio_mu
// themselves, so a caller must not already hold it.
class GioHandler final : public AssocHandler {
 public:
  explicit GioHandler(AppInfoPtr app) : app_(std::move(app)) {}

  ComResult<std::optional<std::string>> ui_name() override {
    std::lock_guard lock(gio_mu());
    return text_of(g_app_info_get_display_name(app_.get()));
  }
  ComResult<std::optional<std::string>> name() override {
    std::lock_guard lock(gio_mu());
    return text_of(g_app_info_get_id(app_.get()));
  }
  ComResult<std::optional<AssocIconLocation>> icon_location() override {
    std::lock_guard lock(gio_mu());
    std::optional<std::string> file = app_icon_file(app_.get());
    // An application without a usable icon is a success with no value, not an error.
    if (!file) return std::optional<AssocIconLocation>();
    return std::optional<AssocIconLocation>(AssocIconLocation{std::move(*file), 0});
  }
  ComResult<void> invoke(const ItemId& item) override {
    std::lock_guard lock(gio_mu());
    std::unique_ptr<GFile, GObjectDeleter> file(g_file_new_for_path(item.path.c_str()));
    // A one-element list on the stack, with data, next and previous. It only has to last for the
    // launch call and must not go to g_list_free.
    GList files{file.get(), nullptr, nullptr};
    GError* error = nullptr;
    // Returns once the program is started, without waiting for it to end. The error's message is
    // copied before the error is freed.
    if (!g_app_info_launch(app_.get(), &files, nullptr, &error)) {
      ComError failure{hresult::kFail, error ? error->message : ""};
      if (error) g_error_free(error);
      return std::unexpected(std::move(failure));
    }
    return {};
  }

 private:
  AppInfoPtr app_;
};

class GioAssociations final : public Associations {
 public:
  std::optional<std::string> query_string(AssocString what, std::string_view assoc, size_t buffer_units) override {
    // Must come before the lock below, since content_type_of locks the same mutex.
    std::optional<std::string> type = content_type_of(assoc);
    if (!type) return std::nullopt;
    std::lock_guard lock(gio_mu());
    AppInfoPtr app(g_app_info_get_default_for_type(type->c_str(), FALSE));
    if (!app) return std::nullopt;
    std::optional<std::string> text;
    if (what == AssocString::kExecutable) {
      const char* program = g_app_info_get_executable(app.get());
      // Gives a newly allocated full path, or null when the program is not on PATH; the query then
      // finds nothing even though an application is registered.
      GString found(program ? g_find_program_in_path(program) : nullptr);
      if (found) text = std::string(found.get());
    } else if (what == AssocString::kFriendlyAppName) {
      text = text_of(g_app_info_get_display_name(app.get()));
    }
    if (!text || text->empty() || !fits(*text, buffer_units)) return std::nullopt;
    return text;
  }

  ComResult<std::vector<std::unique_ptr<AssocHandler>>> enum_handlers(std::string_view type,
                                                                     AssocFilter filter) override {
    std::optional<std::string> content = content_type_of(type);
    // Only a type that cannot be converted is an error. A known type without applications gives an
    // empty vector, because GLib's empty list is a null pointer.
    if (!content) return std::unexpected(ComError{hresult::kInvalidArg, "The parameter is incorrect."});
    std::lock_guard lock(gio_mu());
    GList* list = filter == AssocFilter::kRecommended ? g_app_info_get_recommended_for_type(content->c_str())
                                                     : g_app_info_get_all_for_type(content->c_str());
    std::vector<std::unique_ptr<AssocHandler>> out;
    for (GList* l = list; l; l = l->next) out.push_back(std::make_unique<GioHandler>(AppInfoPtr(G_APP_INFO(l->data))));
    // Frees the list nodes alone: each handler has taken over the reference its node carried.
    g_list_free(list);
    return out;
  }

  std::optional<std::string> load_indirect_string(std::string_view, size_t) override { return std::nullopt; }
};

// Works on its own copy of the scripted entry, so entries added later do not change it. It keeps a
// reference to the owner, which must outlive it.
class FakeAssocHandler final : public AssocHandler {
 public:
  FakeAssocHandler(FakeAssociations& owner, FakeAssociations::Handler handler)
      : owner_(owner), handler_(std::move(handler)) {}
  ComResult<std::optional<std::string>> ui_name() override { return handler_.ui_name; }
  ComResult<std::optional<std::string>> name() override { return handler_.name; }
  ComResult<std::optional<AssocIconLocation>> icon_location() override { return handler_.icon; }
  ComResult<void> invoke(const ItemId& item) override {
    // Recorded before the scripted result is returned, so failing launches are listed too. Without
    // a name the line begins with the colon.
    owner_.record_invoke(handler_.name.value_or("") + ":" + item.path);
    return handler_.invoke_result;
  }

 private:
  FakeAssociations& owner_;
  FakeAssociations::Handler handler_;
};

}  // namespace

// Goes by the name alone and reads no file. ".nolvo" is asked about as "file.nolvo"; a lone "." or
// a text without the leading dot gives nothing. The folder words must match in case.
std::optional<std::string> content_type_of(std::string_view assoc) {
  if (assoc == "Folder" || assoc == "Directory") return "inode/directory";
  if (assoc.size() < 2 || assoc.front() != '.') return std::nullopt;
  std::string name = "file" + std::string(assoc);
  std::lock_guard lock(gio_mu());
  gboolean uncertain = FALSE;
  // No file data is passed, and the guess is used even when GIO marks it uncertain.
  GString type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
  if (!type) return std::nullopt;
  return std::string(type.get());
}

// Walks GIO's applications and stops at the first one that runs `path` and has a themed icon. One
// with another kind of icon is passed over, so a later entry for the same program can still supply
// the names.
std::vector<std::string> application_icon_names(std::string_view path) {
  std::vector<std::string> names;
  std::lock_guard lock(gio_mu());
  GList* apps = g_app_info_get_all();
  for (GList* l = apps; l && names.empty(); l = l->next) {
    GAppInfo* app = G_APP_INFO(l->data);
    const char* program = g_app_info_get_executable(app);
    GString found(program ? g_find_program_in_path(program) : nullptr);
    GIcon* icon = g_app_info_get_icon(app);
    // Paths are compared as text, so a link to the same program under another path does not match.
    if (!found || path != found.get() || !icon || !G_IS_THEMED_ICON(icon)) continue;
    for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n) names.emplace_back(*n);
  }
  // Nothing took over the references here, so they are released together with the nodes.
  g_list_free_full(apps, g_object_unref);
  return names;
}

Associations& real_associations() {
  static GioAssociations associations;
  return associations;
}

void FakeAssociations::set_string(AssocString what, std::string assoc, std::string value) {
  MutexLock lock(&mu_);
  strings_.insert_or_assign({static_cast<uint32_t>(what), std::move(assoc)}, std::move(value));
}

void FakeAssociations::add_handler(std::string type, AssocFilter filter, Handler handler) {
  MutexLock lock(&mu_);
  handlers_[{std::move(type), static_cast<uint32_t>(filter)}].push_back(std::move(handler));
}

void FakeAssociations::set_indirect(std::string text, std::string value) {
  MutexLock lock(&mu_);
  indirect_.insert_or_assign(std::move(text), std::move(value));
}

std::optional<std::string> FakeAssociations::query_string(AssocString what, std::string_view assoc,
                                                          size_t buffer_units) {
  MutexLock lock(&mu_);
  auto it = strings_.find(std::pair<uint32_t, std::string>{static_cast<uint32_t>(what), std::string(assoc)});
  // The lookup uses the association text exactly as scripted, with no content type in between. An
  // empty scripted text is returned as it is.
  if (it == strings_.end() || !fits(it->second, buffer_units)) return std::nullopt;
  return it->second;
}

ComResult<std::vector<std::unique_ptr<AssocHandler>>> FakeAssociations::enum_handlers(std::string_view type,
                                                                                     AssocFilter filter) {
  MutexLock lock(&mu_);
  auto it = handlers_.find({std::string(type), static_cast<uint32_t>(filter)});
  // A type that was never scripted fails here, unlike in the GIO backend, which lists no handlers
  // for a type without applications.
  if (it == handlers_.end()) return std::unexpected(ComError{hresult::kFail, ""});
  std::vector<std::unique_ptr<AssocHandler>> out;
  for (const Handler& h : it->second) out.push_back(std::make_unique<FakeAssocHandler>(*this, h));
  return out;
}

std::optional<std::string> FakeAssociations::load_indirect_string(std::string_view text, size_t buffer_units) {
  MutexLock lock(&mu_);
  auto it = indirect_.find(text);
  // An empty value counts as a text that does not resolve.
  if (it == indirect_.end() || it->second.empty() || !fits(it->second, buffer_units)) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeAssociations::invoked() const {
  MutexLock lock(&mu_);
  return invoked_;
}

// Takes the lock itself, so a handler calls it without holding mu_.
void FakeAssociations::record_invoke(std::string line) {
  MutexLock lock(&mu_);
  invoked_.push_back(std::move(line));
}

}  // namespace nolvo::platform
