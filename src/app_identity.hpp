#pragma once
// Installed or portable identity, and the answers about the installation: application folders,
// the installed identifier's folder, packaging and the platform record.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "config/app_context.hpp"
#include "host/core/app.hpp"
#include "platform/path_policy.hpp"

namespace nolvo {

inline constexpr std::string_view kPortableIdentifierPrefix = "com.nolvo-file-manager.portable";
inline constexpr std::string_view kPortableRefusal =
    "Failed to resolve the portable application folder; refusing to start with the installed app identity";

// Set at most once, at start-up, when the process runs portable.
struct PortableCell {
  std::string portable_root;   // absolute, normalised data folder
  std::string executable_dir;  // folder of the running executable
};

// The portable cell; nullptr while the process runs installed.
const PortableCell* portable_cell();
// Sets the cell; a second call is ignored. Returns whether this call set it.
bool set_portable_cell(PortableCell cell);

namespace detail {
// Unsets the cell. Tests only: the process-wide cell is otherwise set at most once.
void reset_portable_cell_for_tests();
}  // namespace detail

// Whether a configured data-folder text can name a portable folder: not empty, no leading
// "$VARIABLE", and either absolute or free of a root or prefix (.\data, data, ..\data).
bool is_usable_folder_text(platform::PathPolicy policy, std::string_view text);

// "com.nolvo-file-manager.portable-" + the first 8 bytes of SHA-256 over the lower-cased root, in hex.
std::string portable_identifier(std::string_view portable_root);

// The pure core of `resolve_portable_identity`: the cell to set (nothing when the process stays
// installed) or the refusal when the executable's folder is unknown. Rewrites `config` on success.
Result<std::optional<PortableCell>> resolve_portable(platform::PathPolicy policy, config::AppConfiguration& config,
                                                     const std::optional<std::string>& executable_dir);

// Settles the identity of this process from its executable's folder. On refusal writes the
// message and a line break to standard error and returns false (the caller ends with code 1).
bool resolve_portable_identity(config::AppContext& context);

// `get_app_dirs`: the AppDirs record, or "Failed to resolve {kind} folder: {error}".
Result<OrderedJson> get_app_dirs(const host::AppHandle& app);
Result<OrderedJson> get_app_dirs_for(const config::AppConfiguration& config);

// The installed identifier's local data folder, or the portable root when portable.
std::optional<std::string> resolve_identifier_local_dir();

// True when the executable path lies under a "\windowsapps\" folder (any letter case).
bool path_looks_packaged(std::string_view executable_path);
// No packaging system on this platform: only the path test can answer true.
bool is_packaged_install();

// {"os":"windows","arch":"x64"}: the interface's contract is the Windows one.
OrderedJson get_platform_info();

}  // namespace nolvo
