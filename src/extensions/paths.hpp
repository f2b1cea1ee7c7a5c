#pragma once
// Extension identity checks, name checks and the managed folders under the application data
// folder. Names are read with Windows path rules on every system ('\', drives and UNC prefixes
// count), so a name that is safe here is safe wherever the folder is copied.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::extensions {

// Succeeds when `caller` is present and equal byte for byte to `target`.
Result<void> check_caller_extension(const std::optional<std::string>& caller, std::string_view target);

// Succeeds when `value`, trimmed, is exactly one ordinary name component. Only checks: callers
// keep using the value untrimmed. `label` names the value in the error texts.
Result<void> validate_path_segment(std::string_view value, std::string_view label);

// The trimmed `value` when it is a relative path made only of ordinary name components.
Result<std::string> validate_relative_path(std::string_view value, std::string_view label);

// `app_data_dir` / `name`, created with its parents when it cannot be stat'ed. `app_data_dir` is
// the shell's answer for the application data folder (its error is wrapped).
Result<std::string> resolve_app_data_subdir(const Result<std::string>& app_data_dir, std::string_view name,
                                            std::string_view label);

// "{app data}/extensions/{id}" after checking the id; the extension's folder itself is not
// created. The id is joined as given.
Result<std::string> resolve_extension_dir(const Result<std::string>& app_data_dir, std::string_view id);

// "{app data}/extensions-storage/{id}" after checking the id, created when missing.
Result<std::string> resolve_extension_storage_dir(const Result<std::string>& app_data_dir, std::string_view id);

}  // namespace nolvo::extensions
