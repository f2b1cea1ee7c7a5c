#pragma once
// Logos of packaged applications, found from a handler's name (an application user model ID:
// package family and application joined by "!"). Linux has no Apps folder to ask for a picture,
// so only the package folders are searched: "Packages/{entry}/LocalState" under LOCALAPPDATA,
// then "WindowsApps/{entry}/Assets" under ProgramFiles.

#include <optional>
#include <string>
#include <string_view>

namespace nolvo::open_with {

// The logo of `name` as a data URL, from the environment's folders; nothing when no place holds
// one. A first found file that is not a PNG ends the search with nothing.
std::optional<std::string> load_appx_logo_data_url(std::string_view name);

// The same with the two environment values given (nothing: the variable is not set).
std::optional<std::string> load_appx_logo_data_url(std::string_view name,
                                                   const std::optional<std::string>& local_app_data,
                                                   const std::optional<std::string>& program_files);

}  // namespace nolvo::open_with
