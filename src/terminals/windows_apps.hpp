#pragma once
// Paths inside the per-user folder of app execution aliases (…\Microsoft\WindowsApps\…), whose
// entries are stubs that only the system can start.

#include <string_view>

namespace nolvo::terminals {

// True when `path`, with '/' turned into '\' and ASCII letters lower-cased, contains
// "\microsoft\windowsapps\". A pure text test, so POSIX paths answer the same way.
bool is_windows_apps_path(std::string_view path);

}  // namespace nolvo::terminals
