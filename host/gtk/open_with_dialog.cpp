/*
 * Shows the application chooser without blocking and finishes the work in its response handler,
 * which finds the file as data on the dialog. Success means only that the dialog was created: a
 * failed launch comes later and goes to stderr.
 */
#include "host/gtk/open_with_dialog.hpp"

namespace nolvo::host::gtk {
namespace {

constexpr const char* kFileKey = "nolvo-file";

void on_response(GtkDialog* dialog, gint response, gpointer) {
  if (response == GTK_RESPONSE_OK) {
    GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog));
    auto* file = static_cast<GFile*>(g_object_get_data(G_OBJECT(dialog), kFileKey));
    if (app && file) {
      GList files{file, nullptr, nullptr};
      GError* error = nullptr;
      if (!g_app_info_launch(app, &files, nullptr, &error)) {
        g_printerr("gtk: open with %s failed: %s\n", g_app_info_get_name(app), error ? error->message : "");
        if (error) g_error_free(error);
      }
    }
    if (app) g_object_unref(app);
  }
  // Each response ends here, cancel included; destroying the dialog also lets go of the file
  // attached to it.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

platform::ComResult<void> show_open_with_dialog(GtkWindow* parent, const std::string& file) {
  GFile* target = g_file_new_for_path(file.c_str());
  GtkWidget* dialog = gtk_app_chooser_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, target);
  if (!dialog) {
    g_object_unref(target);
    return std::unexpected(platform::ComError{platform::hresult::kFail, "Cannot create the open-with dialog"});
  }
  // From here the dialog owns the file reference; the failure path above has to drop it by hand.
  g_object_set_data_full(G_OBJECT(dialog), kFileKey, target, g_object_unref);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  gtk_widget_show(dialog);
  return {};
}

}  // namespace nolvo::host::gtk
