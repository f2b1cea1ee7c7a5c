/*
 * Decides whether the process runs installed or portable and answers questions that depend on it:
 * identifier, application folders, packaging. At start-up the configured data folder and the
 * executable's folder are turned into an absolute root, which is written back into the
 * configuration and published in a process-wide cell. The folder queries later read that
 * configuration and that cell, so the identity has to be settled before they are called.
 */
#include "src/app_identity.hpp"

#include <atomic>
#include <cstdio>
#include <memory>

#include "base/sha256.hpp"
#include "base/unicode.hpp"
#include "host/core/paths.hpp"
#include "platform/env.hpp"
#include "platform/path_policy.hpp"

namespace nolvo {
namespace {

// Written once before any reader thread exists; readers need no lock.
std::atomic<const PortableCell*> g_cell{nullptr};

}  // namespace

// The acquire load pairs with the release store in `set_portable_cell`: a reader that sees the
// pointer also sees the finished strings behind it.
const PortableCell* portable_cell() { return g_cell.load(std::memory_order_acquire); }

bool set_portable_cell(PortableCell cell) {
  static std::unique_ptr<PortableCell> storage;  // lives for the process, like the cell
  // Tested before `storage` is touched, because replacing it would free the cell that earlier
  // callers still point to.
  if (g_cell.load(std::memory_order_acquire)) return false;
  storage = std::make_unique<PortableCell>(std::move(cell));
  g_cell.store(storage.get(), std::memory_order_release);
  return true;
}

// The old cell stays allocated until the next `set_portable_cell` replaces it; a pointer taken
// before the reset must not be used after that.
void detail::reset_portable_cell_for_tests() { g_cell.store(nullptr, std::memory_order_release); }

bool is_usable_folder_text(platform::PathPolicy policy, std::string_view text) {
  if (text.empty()) return false;
  platform::PathParts parts = platform::split_path(policy, text);
  if (parts.prefix.empty() && !parts.has_root && !parts.parts.empty() && parts.parts[0].starts_with('$')) {
    return false;
  }
  if (platform::is_absolute(policy, text)) return true;
  // What is left is not absolute. "data" passes, while "C:data" (a prefix without a root) and,
  // under the Windows policy, "\data" (a root without a drive) do not name a place relative to the
  // executable.
  return parts.prefix.empty() && !parts.has_root;
}

std::string portable_identifier(std::string_view portable_root) {
  Sha256Digest digest = sha256(unicode::to_lower(portable_root));
  // Eight digest bytes give 16 hex digits, as in "-eebb9b804197a87d".
  return std::string(kPortableIdentifierPrefix) + "-" + to_hex(digest.data(), 8);
}

Result<std::optional<PortableCell>> resolve_portable(platform::PathPolicy policy, config::AppConfiguration& config,
                                                     const std::optional<std::string>& executable_dir) {
  const auto& setting = config.data_directory;
  if (setting.form != config::DataDirectory::Form::OneFolder || !is_usable_folder_text(policy, setting.folder)) {
    return std::optional<PortableCell>();
  }
  // Needed even when the configured folder is absolute, since the cell records the executable's
  // folder too. `config` is still unchanged here.
  if (!executable_dir) return fail(std::string(kPortableRefusal));
  std::string folder = platform::is_absolute(policy, setting.folder)
                           ? setting.folder
                           : platform::join(policy, *executable_dir, setting.folder);
  // Normalised before it is hashed, so that spellings of one folder share an identifier:
  // "/opt/nfm" joined with "./nolvo-file-manager-data" becomes "/opt/nfm/nolvo-file-manager-data".
  std::string root = platform::normalize(policy, folder);
  config.identifier = portable_identifier(root);
  config.data_directory = {config::DataDirectory::Form::OneFolder, root};
  return std::optional<PortableCell>(PortableCell{root, *executable_dir});
}

bool resolve_portable_identity(config::AppContext& context) {
  std::optional<std::string> exe = platform::current_executable_path();
  std::optional<std::string> dir;
  if (exe) {
    std::string_view parent = platform::parent_of(*exe);
    if (!parent.empty()) dir = std::string(parent);
  }
  // An unknown executable folder is passed on as nullopt: an installed configuration still starts,
  // a portable one is refused.
  auto resolved = resolve_portable(platform::kNativePathPolicy, context.config, dir);
  if (!resolved) {
    std::fprintf(stderr, "%s\n", resolved.error().message.c_str());
    return false;
  }
  if (*resolved) set_portable_cell(std::move(**resolved));
  return true;
}

Result<OrderedJson> get_app_dirs_for(const config::AppConfiguration& config) {
  using host::AppDirKind;
  OrderedJson out = OrderedJson::object();
  const std::pair<const char*, AppDirKind> kinds[] = {
      {"appDataDir", AppDirKind::kData},   {"appConfigDir", AppDirKind::kConfig},
      {"appLocalDataDir", AppDirKind::kLocalData}, {"appCacheDir", AppDirKind::kCache},
      {"appLogDir", AppDirKind::kLog},
  };
  // The first kind that fails ends the call, so the caller gets a complete record or an error
  // naming that kind.
  for (const auto& [key, kind] : kinds) {
    auto dir = host::resolve_app_dir(config, kind);
    if (!dir) {
      return fail("Failed to resolve " + std::string(host::app_dir_kind_name(kind)) + " folder: " + dir.error().message);
    }
    out[key] = unicode::lossy_utf8(*dir);
  }
  out["isolatedRoot"] = nullptr;
  const PortableCell* cell = portable_cell();
  out["portableRoot"] = cell ? OrderedJson(unicode::lossy_utf8(cell->portable_root)) : OrderedJson(nullptr);
  return out;
}

Result<OrderedJson> get_app_dirs(const host::AppHandle& app) { return get_app_dirs_for(app.context().config); }

std::optional<std::string> resolve_identifier_local_dir() {
  if (const PortableCell* cell = portable_cell()) return cell->portable_root;
  auto base = platform::user_data_dir();
  if (!base) return std::nullopt;
  return platform::join(platform::PathPolicy::Posix, *base, config::kIdentifier);
}

bool path_looks_packaged(std::string_view executable_path) {
  // The backslashes on both sides make the whole folder name match, not a part of a longer one.
  return unicode::to_lower(executable_path).find("\\windowsapps\\") != std::string::npos;
}

bool is_packaged_install() {
  auto exe = platform::current_executable_path();
  return exe && path_looks_packaged(*exe);
}

OrderedJson get_platform_info() { return OrderedJson{{"os", "windows"}, {"arch", "x64"}}; }

}  // namespace nolvo
