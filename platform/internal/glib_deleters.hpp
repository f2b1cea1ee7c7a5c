#pragma once
// Deleters for GLib-owned pointers held in std::unique_ptr (GIO/GLib users inside platform/).

#include <glib-object.h>

namespace nolvo::platform {

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace nolvo::platform
