#include "src/extensions/paths.hpp"

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "src/archive/zip_name_path.hpp"

namespace nolvo::extensions {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

bool all_normal(const std::vector<archive::NamePart>& parts) {
  for (const archive::NamePart& part : parts) {
    if (part.kind != archive::NamePartKind::Normal) return false;
  }
  return true;
}

// Creates `path` with its parents unless something is already there.
Result<void> ensure_dir(const std::string& path, std::string_view what) {
  platform::FileSystem& fs = platform::fs();
  if (fs.metadata(path, platform::Follow::Yes)) return {};
  if (auto created = platform::create_dir_all(fs, path); !created) {
    return fail(fmt::format("Failed to create {}: {}", what, created.error().to_string()));
  }
  return {};
}

}  // namespace

Result<void> check_caller_extension(const std::optional<std::string>& caller, std::string_view target) {
  if (!caller) return fail("Access denied: missing caller extension identity", ErrorKind::kAccessDenied);
  if (*caller != target) {
    return fail("Access denied: caller extension does not match target extension", ErrorKind::kAccessDenied);
  }
  return {};
}

Result<void> validate_path_segment(std::string_view value, std::string_view label) {
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) return fail(fmt::format("{} cannot be empty", label), ErrorKind::kInvalidInput);
  const auto parts = archive::name_parts(trimmed);
  if (parts.size() != 1 || !all_normal(parts)) {
    return fail(fmt::format("Invalid {}: must be a single safe path component", label), ErrorKind::kInvalidInput);
  }
  return {};
}

Result<std::string> validate_relative_path(std::string_view value, std::string_view label) {
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) return fail(fmt::format("{} cannot be empty", label), ErrorKind::kInvalidInput);
  const auto parts = archive::name_parts(trimmed);
  if (parts.empty() || !all_normal(parts)) {
    return fail(fmt::format("Invalid {}: must be a safe relative path", label), ErrorKind::kInvalidInput);
  }
  return std::string(trimmed);
}

Result<std::string> resolve_app_data_subdir(const Result<std::string>& app_data_dir, std::string_view name,
                                            std::string_view label) {
  if (!app_data_dir) return fail(fmt::format("Failed to get app data dir: {}", app_data_dir.error().message));
  std::string dir = fmt::format("{}/{}", *app_data_dir, name);
  if (auto made = ensure_dir(dir, label); !made) return std::unexpected(made.error());
  return dir;
}

Result<std::string> resolve_extension_dir(const Result<std::string>& app_data_dir, std::string_view id) {
  if (auto ok = validate_path_segment(id, "extension id"); !ok) return std::unexpected(ok.error());
  auto root = resolve_app_data_subdir(app_data_dir, "extensions", "extensions directory");
  if (!root) return root;
  return fmt::format("{}/{}", *root, id);
}

Result<std::string> resolve_extension_storage_dir(const Result<std::string>& app_data_dir, std::string_view id) {
  if (auto ok = validate_path_segment(id, "extension id"); !ok) return std::unexpected(ok.error());
  auto root = resolve_app_data_subdir(app_data_dir, "extensions-storage", "extensions storage directory");
  if (!root) return root;
  std::string dir = fmt::format("{}/{}", *root, id);
  if (auto made = ensure_dir(dir, "extension storage directory"); !made) return std::unexpected(made.error());
  return dir;
}

}  // namespace nolvo::extensions
