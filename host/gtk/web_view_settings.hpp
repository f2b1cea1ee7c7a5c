#pragma once
// What the web views are made with: the engine's features the interface never uses are off, and
// the web process keeps its caches as a single-page program needs them.

#include <webkit2/webkit2.h>

namespace nolvo::host::gtk {

// Sets the environment the web processes start with. Requires: called before any thread starts.
void prepare_web_process_environment();

// A context for the windows' web views; `data` may be null (the engine's default storage).
// The caller owns the result.
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data);

// Turns off in `settings` the features the interface does not use.
void apply_web_view_settings(WebKitSettings* settings);

}  // namespace nolvo::host::gtk
