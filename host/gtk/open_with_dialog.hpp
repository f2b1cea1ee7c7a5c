#pragma once
// The desktop's open-with dialog (GtkAppChooserDialog) for the shell's "openas" verb: shown over
// the main window, the chosen application launched with the file when the user confirms.

#include <gtk/gtk.h>

#include <string>

#include "platform/com_error.hpp"

namespace nolvo::host::gtk {

// Shows the dialog for `file` over `parent` (may be null) and returns at once.
platform::ComResult<void> show_open_with_dialog(GtkWindow* parent, const std::string& file);

}  // namespace nolvo::host::gtk
