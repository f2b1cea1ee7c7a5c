#pragma once
// The setup hook, run once when the event loop is ready, and the hand-over of a later start.

#include <string>
#include <vector>

#include "base/result.hpp"
#include "host/core/app.hpp"

namespace nolvo {

// Tray, user-data files, launch arguments and the main window, in that order; an error is fatal.
Result<void> setup_app(const host::AppHandle& app);

// A later start's arguments (program path first) and working folder.
void handle_second_instance(const host::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace nolvo
