#pragma once
// The single record start-up hands to the shell: configuration, interface assets, access
// control, package identity and default window icon.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/access_control.hpp"
#include "config/app_config.hpp"
#include "config/default_icon.hpp"
#include "config/embedded_assets.hpp"

namespace nolvo::config {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;  // empty when absent
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Nothing when `text` is not "MAJOR.MINOR.PATCH[-pre][+build]" with plain decimal numbers.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
  friend bool operator==(const PackageIdentity&, const PackageIdentity&) = default;
};

struct AppContext {
  AppConfiguration config;
  EmbeddedAssetTable assets;
  DefaultIcon default_icon;  // decoded on first use; absent when it could not be
  PackageIdentity package;
  AccessTables access;

  friend bool operator==(const AppContext&, const AppContext&) = default;
};

// Builds the context around `assets` (a handle; the data stays where it is). The same every
// time. Throws std::runtime_error only if a built-in constant does not parse; start-up runs it
// on a thread of its own and treats that as a failed context.
AppContext build_app_context(EmbeddedAssetTable assets);

// The same with the interface's own table.
AppContext build_app_context();

}  // namespace nolvo::config
