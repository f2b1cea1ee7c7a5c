#pragma once
// Extension identity checks, name checks and the managed folders under the application data
// folder. Names are read with Windows path rules on every system ('\', drives and UNC prefixes
// count), so a name that is safe here is safe wherever the folder is copied.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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

// Canonical paths: absolute, every link and "."/".." resolved. Containment compares them
// component by component, never as plain prefixes.

// The canonical path of an existing item; "Failed to canonicalize {label}: {e}".
Result<std::string> canonicalize_existing_path(std::string_view path, std::string_view label);

// The canonical path of `path` when it exists; else the canonical parent ("." when there is
// none) joined with the final name. Fails with the parent's error, or "Invalid file name" when
// the path has no final name, both as "Failed to canonicalize {label}: {e}".
Result<std::string> canonicalize_target_path(std::string_view path, std::string_view label);

// True when the canonical `path` is `root` or lies below it.
bool is_within_root(std::string_view path, std::string_view root);

// Succeeds when the canonical `path` lies within one of `roots`; else fails with `refusal`.
Result<void> ensure_within_roots(std::string_view path, std::span<const std::string> roots, std::string_view refusal);

// False when nothing is at `path`; true when its canonical form lies within the canonical `root`;
// else "Access denied: path traversal detected" (or the canonicalisation error, "file path").
Result<bool> check_path_traversal(std::string_view root, std::string_view path);

// The manifest gates. Both read "{extension folder}/package.json"; their refusals begin with
// "Access denied: ".

// Succeeds when the manifest's "permissions" array holds `permission` as a string or as an
// object whose "name" is that string. Reads the manifest on every call.
Result<void> require_extension_permission(const Result<std::string>& app_data_dir, std::string_view id,
                                          std::string_view permission);

// The trimmed host patterns of the manifest's one "http" permission object, in order. Kept in a
// process-wide cache while the manifest's modification time, size and file number are unchanged.
Result<std::vector<std::string>> check_extension_http_permission(const Result<std::string>& app_data_dir,
                                                                 std::string_view id);

// The host patterns of a parsed manifest, by the rules of check_extension_http_permission.
Result<std::vector<std::string>> http_permission_hosts(const nlohmann::json& manifest);

// The whole text of the extension's "package.json", unparsed: "{} not found for extension: {}"
// when it cannot be stat'ed, "Failed to read {}: {}" when it cannot be read or is not UTF-8.
Result<std::string> read_extension_manifest(const Result<std::string>& app_data_dir, std::string_view id);

}  // namespace nolvo::extensions
