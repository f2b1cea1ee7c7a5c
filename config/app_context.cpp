/*
 * Gathers what the application needs at start-up into one AppContext: configuration, assets, icon,
 * package identity and access tables. The version text is parsed on the way, and a failure there
 * throws, so no context exists with a bad version.
 */
#include "config/app_context.hpp"

#include <charconv>
#include <stdexcept>

namespace nolvo::config {
namespace {

constexpr const char* kAuthors = "Nolvo";
constexpr const char* kPackageName = "nolvo-file-manager";

// A decimal number without a leading zero (except "0" itself).
bool parse_number(std::string_view text, uint64_t& out) {
  // The length test lets "0" through and refuses "01". A sign or an overflowing value is refused
  // by the conversion below.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Cuts from the right: "1.2.3-rc.1+5" first gives up build "5", then pre-release "rc.1", leaving
// "1.2.3". The build goes first because it may itself contain a dash.
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Removed before the dots are sought, since a pre-release may contain dots.
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t a = text.find('.');
  size_t b = a == std::string_view::npos ? a : text.find('.', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, a), v.major) || !parse_number(text.substr(a + 1, b - a - 1), v.minor) ||
      !parse_number(text.substr(b + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

AppContext build_app_context(EmbeddedAssetTable assets) {
  AppConfiguration config = built_in_configuration();
  DefaultIcon icon = DefaultIcon::embedded();

  auto version = parse_semver(config.version);
  if (!version) throw std::runtime_error("the built-in version does not parse");
  // Copies the product name out of `config`, so it must come before `config` is moved into the
  // result.
  PackageIdentity package{config.product_name, std::move(*version), kAuthors, config.product_name, kPackageName};

  return AppContext{std::move(config), assets, std::move(icon), std::move(package), build_access_tables()};
}

AppContext build_app_context() { return build_app_context(embedded_assets()); }

}  // namespace nolvo::config
